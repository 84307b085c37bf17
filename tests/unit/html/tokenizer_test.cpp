#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/char_ref.h"
#include "html/input_stream.h"
#include "html/tokenizer.h"

namespace velarn::html {
namespace {

// A compact text form of one token, for comparisons.
std::string describe(const Token& t) {
  // Appending only: GCC 12 warns falsely about operator+ with a literal on the left.
  std::string s;
  switch (t.type) {
    case TokenType::Character: s.append("#").append(t.data); break;
    case TokenType::Comment: s.append("!").append(t.data); break;
    case TokenType::CodeBlock: s.append("%").append(t.data); break;
    case TokenType::Doctype: s.append("doctype ").append(t.data); break;
    case TokenType::EndOfFile: s.append("EOF"); break;
    case TokenType::EndTag: s.append("</").append(t.tagName.text()).append(">"); break;
    case TokenType::StartTag:
      s.append("<").append(t.tagName.text());
      for (const TokenAttribute& a : t.attributes) s.append(" ").append(a.name.text()).append("=").append(a.value);
      s.append(t.selfClosing ? "/>" : ">");
      break;
  }
  return s;
}

std::vector<std::string> tokenize(std::string_view input) {
  AtomTable atoms;
  Tokenizer tokenizer(input, atoms);
  std::vector<std::string> out;
  for (;;) {
    const Token& t = tokenizer.next();
    out.push_back(describe(t));
    if (t.type == TokenType::EndOfFile) return out;
  }
}

using Tokens = std::vector<std::string>;

TEST(Tokenizer, CharacterRunsBorrowTheInputWhenUntransformed) {
  std::string input = "hello <b>world</b> a&amp;b";
  AtomTable atoms;
  Tokenizer tokenizer(input, atoms);
  const Token& first = tokenizer.next();
  ASSERT_EQ(first.type, TokenType::Character);
  EXPECT_EQ(first.data, "hello ");
  EXPECT_EQ(first.data.data(), input.data());  // a slice, not a copy
  EXPECT_EQ(tokenizer.next().type, TokenType::StartTag);
  const Token& world = tokenizer.next();
  EXPECT_EQ(world.data, "world");
  EXPECT_EQ(world.data.data(), input.data() + 9);
  EXPECT_EQ(tokenizer.next().type, TokenType::EndTag);
  // A reference ends the borrowing: the run becomes one copied token.
  EXPECT_EQ(tokenizer.next().data, " a&b");
  EXPECT_EQ(tokenizer.next().type, TokenType::EndOfFile);
  EXPECT_EQ(tokenizer.next().type, TokenType::EndOfFile);
}

TEST(Tokenizer, AttributeValuesBorrowOrCopyAsNeeded) {
  std::string input = "<a href=\"x.html\" title='a&lt;b' data-x=plain>";
  AtomTable atoms;
  Tokenizer tokenizer(input, atoms);
  const Token& t = tokenizer.next();
  ASSERT_EQ(t.type, TokenType::StartTag);
  ASSERT_EQ(t.attributes.size(), 3u);
  EXPECT_EQ(t.attributes[0].value, "x.html");
  EXPECT_EQ(t.attributes[0].value.data(), input.data() + 9);
  EXPECT_EQ(t.attributes[1].value, "a<b");
  EXPECT_EQ(t.attributes[2].value, "plain");
  EXPECT_EQ(t.attributes[2].value.data(), input.data() + input.find("plain"));
}

TEST(Tokenizer, NamesAreLowerCasedAndInterned) {
  AtomTable atoms;
  std::string input = "<DIV CLASS=a><My-Element Foo=1></my-element><my-element foo=2>";
  Tokenizer tokenizer(input, atoms);
  const Token& div = tokenizer.next();
  EXPECT_EQ(div.tagName, atoms::div);
  EXPECT_EQ(div.attributes[0].name, atoms::class_);
  Atom custom = tokenizer.next().tagName;
  EXPECT_EQ(custom.text(), "my-element");
  Atom foo = tokenizer.next().tagName;  // the end tag
  EXPECT_EQ(foo, custom);
  const Token& again = tokenizer.next();
  EXPECT_EQ(again.tagName, custom);
  EXPECT_EQ(again.attributes[0].name, atoms.intern("foo"));
}

// Names are read one way when 16 bytes of input follow them and another near the end
// of the input: both must give the atom the document's table gives the lower-cased name.
TEST(Tokenizer, NamesInternTheSameWhereverTheyStand) {
  struct Case {
    std::string_view written;
    std::string_view name;
  };
  const Case cases[] = {
      {"a", "a"},
      {"DiV", "div"},
      {"TABLE", "table"},
      {"xmlns:v", "xmlns:v"},
      {"my-element", "my-element"},
      {"animatetransfor", "animatetransfor"},       // 15 bytes, a prefix of a static name
      {"animateTransform", "animatetransform"},     // 16 bytes, static
      {"animatetransformx", "animatetransformx"},   // 17 bytes, a static name and more
      {"fediffuselightin", "fediffuselightin"},     // 16 bytes of a 17-byte static name
      {"feDiffuseLighting", "fediffuselighting"},   // 17 bytes, static
      {"fecomponenttransfer", "fecomponenttransfer"},
      {"a-very-long-custom-element-name", "a-very-long-custom-element-name"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {std::string_view("x\0y", 3), "x\xEF\xBF\xBDy"},
      {"x\x0By", "x\x0By"},  // controls other than whitespace belong to the name
      {"X\x01", "x\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    for (std::string_view after : {std::string_view(""), std::string_view("                                ")}) {
      std::string input = "<" + std::string(c.written) + " " + std::string(c.written) + "=1>" + std::string(after);
      AtomTable atoms;
      Tokenizer tokenizer(input, atoms);
      const Token& t = tokenizer.next();
      ASSERT_EQ(t.type, TokenType::StartTag);
      EXPECT_EQ(t.tagName, atoms.intern(c.name));
      ASSERT_EQ(t.attributes.size(), 1u);
      EXPECT_EQ(t.attributes[0].name, atoms.intern(c.name));
    }
  }
  // More names than any cache holds, each seen again later: still one atom per name.
  std::string input;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) input += "<x" + std::to_string(i) + " Y" + std::to_string(i) + ">";
  }
  AtomTable atoms;
  Tokenizer tokenizer(input, atoms);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      const Token& t = tokenizer.next();
      ASSERT_EQ(t.type, TokenType::StartTag);
      EXPECT_EQ(t.tagName, atoms.intern("x" + std::to_string(i)));
      EXPECT_EQ(t.attributes[0].name, atoms.intern("y" + std::to_string(i)));
    }
  }
}

TEST(Tokenizer, DuplicateAttributesKeepTheFirst) {
  EXPECT_EQ(tokenize("<p a=1 A=2 b a=3 B=4>"), (Tokens{"<p a=1 b=>", "EOF"}));
  // Past the linear-scan limit duplicates are found through a set.
  std::string many = "<p";
  for (int i = 0; i < 40; ++i) many += " n" + std::to_string(i) + "=" + std::to_string(i);
  for (int i = 0; i < 40; ++i) many += " N" + std::to_string(i) + "=dup";
  many += " last=x><q a=1 A=2 b=3>";
  AtomTable atoms;
  Tokenizer tokenizer(many, atoms);
  const Token& t = tokenizer.next();
  ASSERT_EQ(t.attributes.size(), 41u);
  EXPECT_EQ(t.attributes[39].value, "39");
  EXPECT_EQ(t.attributes[40].name.text(), "last");
  // The next tag starts over with the linear scan.
  EXPECT_EQ(describe(tokenizer.next()), "<q a=1 b=3>");
}

TEST(Tokenizer, TreeBuilderSwitchesStatesAfterStartTags) {
  AtomTable atoms;
  // In script data, "<!--" escapes and "<script>" double-escapes, so the first
  // "</script>" only ends the double escape; after "-->" the next one ends the script.
  std::string input = "<title>a<b>&amp;</TITLE ><script>x</title><!--<script></script>--></script>y";
  Tokenizer tokenizer(input, atoms);
  std::vector<std::string> out;
  for (;;) {
    const Token& t = tokenizer.next();
    out.push_back(describe(t));
    if (t.type == TokenType::StartTag && t.tagName == atoms::title) tokenizer.setState(TokenizerState::RCDATA);
    if (t.type == TokenType::StartTag && t.tagName == atoms::script) tokenizer.setState(TokenizerState::ScriptData);
    if (t.type == TokenType::EndOfFile) break;
  }
  EXPECT_EQ(out, (Tokens{"<title>", "#a<b>&", "</title>", "<script>", "#x</title><!--<script></script>-->", "</script>",
                         "#y", "EOF"}));
}

TEST(Tokenizer, CdataSectionsNeedForeignContent) {
  EXPECT_EQ(tokenize("<![CDATA[x]]>"), (Tokens{"![CDATA[x]]", "EOF"}));
  AtomTable atoms;
  std::string input = "<svg>a<![CDATA[<b>&amp;]]]>c";
  Tokenizer tokenizer(input, atoms);
  EXPECT_EQ(describe(tokenizer.next()), "<svg>");
  tokenizer.setForeignContent(true);
  // The text before "<![CDATA[" comes out on its own, so that the tree builder can
  // update the flag before the tokenizer decides.
  EXPECT_EQ(describe(tokenizer.next()), "#a");
  EXPECT_EQ(describe(tokenizer.next()), "#<b>&amp;]c");
  tokenizer.setForeignContent(false);
  EXPECT_EQ(describe(tokenizer.next()), "EOF");

  AtomTable atoms2;
  std::string html = "x<![CDATA[y]]>";
  Tokenizer leaving(html, atoms2);
  leaving.setForeignContent(true);
  EXPECT_EQ(describe(leaving.next()), "#x");
  leaving.setForeignContent(false);  // the text closed the foreign element
  EXPECT_EQ(describe(leaving.next()), "![CDATA[y]]");
}

TEST(Tokenizer, NulHandlingDependsOnTheState) {
  std::string input("a\0b<x\0y z\0=\"\0\">", 15);
  AtomTable atoms;
  Tokenizer tokenizer(input, atoms);
  EXPECT_EQ(tokenizer.next().data, std::string_view("a\0b", 3));  // data state keeps U+0000
  const Token& tag = tokenizer.next();
  EXPECT_EQ(tag.tagName.text(), "x\xEF\xBF\xBDy");
  EXPECT_EQ(tag.attributes[0].name.text(), "z\xEF\xBF\xBD");
  EXPECT_EQ(tag.attributes[0].value, "\xEF\xBF\xBD");

  std::string raw("\0", 1);
  for (TokenizerState s : {TokenizerState::RCDATA, TokenizerState::RAWTEXT, TokenizerState::ScriptData,
                           TokenizerState::PLAINTEXT}) {
    Tokenizer t(raw, atoms);
    t.setState(s);
    EXPECT_EQ(t.next().data, "\xEF\xBF\xBD");
  }
  Tokenizer cdata(raw, atoms);
  cdata.setState(TokenizerState::CDATASection);
  EXPECT_EQ(cdata.next().data, std::string_view("\0", 1));  // the tree builder replaces it
}

TEST(Tokenizer, CharacterReferenceEdges) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&notit; &notin; &not", "#\xC2\xACit; \xE2\x88\x89 \xC2\xAC"},
      {"&#x110000;&#xD800;&#0;&#x80;&#x9F;&#x81;", "#\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC\xC5\xB8\xC2\x81"},
      {"&#99999999999999999999;", "#\xEF\xBF\xBD"},
      {"&#x;&#;&;&", "#&#x;&#;&;&"},
      {"&#x41&#65x", "#AAx"},
      {"&AMP &amp &ampx &lt;", "#& & &x <"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(tokenize(c.in), (Tokens{c.out, "EOF"}));
  }
  // In attributes a legacy name followed by '=' or an alphanumeric stays as it is.
  EXPECT_EQ(tokenize("<a x=\"&notx &not= &not; &not\" y=&amp=1 z='&ampZ&amp!'>"),
            (Tokens{"<a x=&notx &not= \xC2\xAC \xC2\xAC y=&amp=1 z=&ampZ&!>", "EOF"}));
  EXPECT_EQ(namedCharRefCount(), 2231u);
}

// The shortcut for common names answers what the table search answers, for the
// names themselves and for texts that only start like them.
TEST(Tokenizer, CommonNamedReferencesMatchTheTable) {
  const char* texts[] = {"nbsp;", "nbsp;x", "nbsp", "nbs", "amp;", "amp", "ampx", "lt;", "lt", "gt;", "quot;",
                         "copy;", "copy", "reg;", "trade;", "mdash;", "ndash;", "rsquo;", "lsquo;", "ldquo;",
                         "rdquo;", "bull;", "hellip;", "middot;", "middot", "raquo;", "raquo", "laquo;", "zwnj;",
                         "apos;", "shy;", "shy", "euro;", "times;", "times", "notin;", "not", "Amp;", "", "z"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    std::string_view fast, slow;
    size_t a = matchNamedCharRef(t, fast);
    size_t b = matchNamedCharRefInTable(t, slow);
    EXPECT_EQ(a, b);
    if (a != 0) {
      EXPECT_EQ(fast, slow);
    }
  }
}

TEST(Tokenizer, EndOfFileInsideConstructs) {
  struct Case {
    const char* in;
    Tokens out;
  } cases[] = {
      {"a<", {"#a<", "EOF"}},
      {"a</", {"#a</", "EOF"}},
      {"a<b c=\"d", {"#a", "EOF"}},
      {"a<!--x", {"#a", "!x", "EOF"}},
      {"a<!doctype", {"#a", "doctype ", "EOF"}},
      {"a<?x", {"#a", "!?x", "EOF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(tokenize(c.in), c.out);
  }
}

TEST(Tokenizer, PreprocessedInputFeedsTheTokenizer) {
  std::string input = preprocessInput("\xEF\xBB\xBF<p title=\"a\r\nb\">\xFF\r</p>");
  EXPECT_EQ(tokenize(input), (Tokens{"<p title=a\nb>", "#\xEF\xBF\xBD\n", "</p>", "EOF"}));
}

TEST(Tokenizer, ReportsParseErrorCodesOnlyWhenAsked) {
  std::string input = "\x01<a b=1 b=2>&#0;\xEF\xB7\x90</a x>";
  AtomTable atoms;
  Tokenizer quiet(input, atoms);
  while (quiet.next().type != TokenType::EndOfFile) {
  }
  std::vector<std::string> errors;
  Tokenizer tokenizer(input, atoms);
  tokenizer.setParseErrorHandler(
      [](void* context, std::string_view code) { static_cast<std::vector<std::string>*>(context)->emplace_back(code); },
      &errors);
  while (tokenizer.next().type != TokenType::EndOfFile) {
  }
  // Errors of the input itself come first, when the handler is set.
  EXPECT_EQ(errors, (std::vector<std::string>{"control-character-in-input-stream", "noncharacter-in-input-stream",
                                              "duplicate-attribute", "null-character-reference",
                                              "end-tag-with-attributes"}));
}

// Robustness: sizes that would take minutes if any path were quadratic.
TEST(TokenizerRobustness, TenMegabytesOfAttributes) {
  std::string input = "<div";
  size_t i = 0;
  while (input.size() < 10'000'000) {
    input += " a" + std::to_string(i % 50'000) + "=\"v&amp;" + std::to_string(i) + "\"";
    ++i;
  }
  input += ">";
  AtomTable atoms;
  Tokenizer tokenizer(input, atoms);
  const Token& t = tokenizer.next();
  ASSERT_EQ(t.type, TokenType::StartTag);
  ASSERT_EQ(t.attributes.size(), 50'000u);
  EXPECT_EQ(t.attributes[49'999].value, "v&49999");
  EXPECT_EQ(tokenizer.next().type, TokenType::EndOfFile);
}

TEST(TokenizerRobustness, HugeInputsOfEveryKind) {
  const size_t kSize = 4'000'000;
  auto repeat = [&](std::string_view unit) {
    std::string s;
    s.reserve(kSize + unit.size());
    while (s.size() < kSize) s += unit;
    return s;
  };
  const std::string inputs[] = {
      repeat("<b>x&amp;y</b>"),
      repeat("<"),
      repeat("</"),
      repeat("&"),
      repeat("&#"),
      std::string("&#") + repeat("9"),
      std::string("&") + repeat("a"),
      std::string("<!--") + repeat("-!<!-"),
      std::string("<a b=\"") + repeat("&lt;x"),
      std::string("<!DOCTYPE ") + repeat("x"),
      repeat("<a\0b"),
  };
  for (const std::string& input : inputs) {
    AtomTable atoms;
    Tokenizer tokenizer(input, atoms);
    size_t count = 0;
    while (tokenizer.next().type != TokenType::EndOfFile) ++count;
    EXPECT_LE(count, input.size());
  }
  // Script data full of escape and end-tag look-alikes.
  std::string script = repeat("<!--<script></scrip></script-<");
  for (TokenizerState s : {TokenizerState::ScriptData, TokenizerState::RCDATA, TokenizerState::RAWTEXT}) {
    AtomTable atoms;
    Tokenizer tokenizer(script, atoms);
    tokenizer.setState(s);
    tokenizer.setLastStartTag(atoms::script);
    size_t count = 0;
    while (tokenizer.next().type != TokenType::EndOfFile) ++count;
    EXPECT_LE(count, script.size());
  }
}

}  // namespace
}  // namespace velarn::html
