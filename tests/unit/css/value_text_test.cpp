#include "css/value_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/text_arena.h"
#include "css/rule_parser.h"
#include "css/tokenizer.h"
#include "support/css_meaning.h"

namespace velarn::css {
namespace {

TEST(CssValueText, ImportanceAsCssReadsIt) {
  struct Case {
    std::string_view value;
    bool important;
  } cases[] = {
      {"red !important", true},
      {"red!important", true},
      {"red !important  ", true},
      {"red !important\t\n", true},
      {"!important", true},
      {"red !IMPORTANT", true},
      {"red !ImPoRtAnT", true},
      {"red ! important", true},
      {"red !\n\timportant", true},
      {"red !/* c */important", true},
      {"red ! /* c */ IMPORTANT /* d */ ", true},
      {"red !\\69mportant", true},  // the identifier is "important" once escapes are resolved
      {"red !\\49 MPORTANT", true},
      {"1px solid rgb(0, 0, 0)!important", true},
      {"red", false},
      {"", false},
      {"red !important;", false},
      {"red !importantx", false},
      {"red !imp ortant", false},
      {"red important", false},
      {"red !!important", true},  // the last two are "!" and "important"
      {"red ! ! important", true},
      {"red !important !", false},
      {"'!important'", false},
      {"'a' '!important'", false},
      {"\"x !important\"", false},
      {"f(!important)", false},
      {"f(a) [!important]", false},
      {"f(a !important", false},  // inside a block left open
      {"(a) !important", true},
      {"(a]) !important", true},   // "]" does not close "(", ")" does
      {"(a] !important", false},   // still inside the block
      {"red /* !important */", false},
      {"red !-important", false},
      {"red !important\xC2\xA0", false},  // U+00A0 is a name character: "important\u00A0"
      {"red \xEF\xBC\x81important", false},  // U+FF01 is not "!"
  };
  for (const Case& c : cases) EXPECT_EQ(isImportant(c.value), c.important) << c.value;
}

TEST(CssValueText, ValueWithoutItsImportance) {
  struct Case {
    std::string_view value;
    std::string_view without;
  } cases[] = {
      {" red !important ", "red"},
      {"red!important", "red"},
      {"red ! /* c */ IMPORTANT /* ! */ ", "red"},  // a "!" in a comment after the flag
      {"red !!important", "red !"},
      {"url(a!b) f(!x) 'c!' !important", "url(a!b) f(!x) 'c!'"},
      {"!important", ""},
      {"  red  ", "red"},  // not important: trimmed only
      {"red !important !", "red !important !"},
      {"f(a !important", "f(a !important"},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutImportant(c.value), c.without) << c.value;
}

TEST(CssValueText, IdentifiersReadBackAsWritten) {
  struct Case {
    std::string_view name, written;
  } cases[] = {
      {"color", "color"},
      {"-webkit-text-size-adjust", "-webkit-text-size-adjust"},
      {"--main-Colour", "--main-Colour"},
      {"--", "--"},
      {"_x", "_x"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a;background:url(x)", "a\\;background\\:url\\(x\\)"},
      {"a\"b", "a\\\"b"},
      {"a b", "a\\ b"},
      {"a\nb", "a\\a b"},
      {"a\x7F", "a\\7f "},
      {std::string_view("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"1x", "\\31 x"},
      {"-1x", "-\\31 x"},
      {"-", "\\-"},
      {"a\\b", "a\\\\b"},
      {"a}b{", "a\\}b\\{"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendIdentifier(out, c.name);
    EXPECT_EQ(out, c.written) << c.name;
    // The written text tokenizes as one identifier with the name back (NUL aside,
    // which CSS cannot keep).
    if (c.name.find('\0') != std::string_view::npos) continue;
    Tokenizer t(out);
    Token token;
    ASSERT_TRUE(t.next(token)) << out;
    EXPECT_EQ(token.type, TokenType::Ident) << out;
    EXPECT_EQ(token.text, c.name) << out;
    EXPECT_FALSE(t.next(token)) << out;
  }
}

TEST(CssValueText, SelfContainedValues) {
  struct Case {
    std::string_view value, written;
  } cases[] = {
      {" red ", "red"},
      {"\t1px  solid\n", "1px  solid"},
      {"\"Open Sans\", serif", "'Open Sans', serif"},
      {"'Open Sans'", "'Open Sans'"},
      {"\"it's\"", "'it\\'s'"},
      {"'a\";background-image:url(http://x/track);\"'", "'a\\22 ;background-image:url(http://x/track);\\22 '"},
      {"\"a\\\"b\"", "'a\\22 b'"},
      {"\"a\\\\\"", "'a\\\\'"},            // an escaped backslash stays one
      {"\"a\\'b\"", "'a\\'b'"},            // an escaped apostrophe means the same
      {"\"\\201C\"", "'\\201C'"},          // other escapes are kept as written
      {"\"line\\\ncontinued\"", "'line\\\ncontinued'"},
      {"\"unclosed", "'unclosed'"},          // the end of the input closed it
      {"\"ends in backslash\\", "'ends in backslash'"},
      {"\"bad\nx", "'bad\nx"},               // a bad string stays bad
      {"\"bad\n  ", "'bad\n"},                // and keeps the newline that makes it bad
      {"a\\\"b", "a\\22 b"},                 // an escaped quote in an identifier
      {"a\\", "a\xEF\xBF\xBD"},              // a final backslash reads as U+FFFD
      {"\\", "\xEF\xBF\xBD"},
      {"url(a\\\"b)", "url(a\\22 b)"},
      {"url(a\"b)", "url(a'b)"},             // a bad URL stays bad
      {"url(a\"b", "url(a'b)"},
      {"url(x.png", "url(x.png)"},
      {"url( \"x.png\" )", "url( 'x.png' )"},
      {"rgb(1, 2, 3", "rgb(1, 2, 3)"},
      {"f(g([a", "f(g([a]))"},
      {"f(a] ", "f(a])"},
      {"(a) ]", "(a) ]"},
      {"red /* \"c\" */", "red /* 'c' */"},
      {"red /* open", "red /* open*/"},
      {"red !important ", "red !important"},
      {"red ! IMPORTANT", "red ! IMPORTANT"},
      {"\xC2\xA0red\xC2\xA0", "\xC2\xA0red\xC2\xA0"},  // U+00A0 is a name character, not white space
      {"a\\ ", "a\\ "},                                  // an escaped space is part of the value
      {"", ""},
      {"  ", ""},
      {"<b>&amp;", "<b>&amp;"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendSelfContainedValue(out, c.value);
    EXPECT_EQ(out, c.written) << c.value;
  }
}

// Any value: the written text tokenizes into the same tokens (payloads compared with
// escapes resolved), holds no double quote, and, followed by another declaration,
// leaves that declaration intact.
TEST(CssValueText, SelfContainedValuesMeanTheSameOnAnyInput) {
  constexpr std::string_view kAlphabet[] = {"\"", "'", "\\", "/*", "*/", "(", ")", "[", "]", "{", "}", "url(",
                                            "a", "1", " ", "\n", "!", ";", ":", "\\\"", "\\'", "\\\\", "\xC3\xA9",
                                            "-", "#", "@", ","};
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, std::size(kAlphabet) - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string value;
    for (int n = length(rng); n > 0; --n) value += kAlphabet[pick(rng)];
    std::string out;
    appendSelfContainedValue(out, value);
    ASSERT_EQ(out.find('"'), std::string::npos) << value;
    ASSERT_EQ(testing::cssMeaning(out), testing::cssMeaning(value)) << value << "\n -> " << out;
    // Self-contained: a declaration after it is read as one.
    std::string list = "a:" + out + ";b:c";
    TextArena names;
    DeclarationListIterator it(list, names);
    std::vector<Declaration> read;
    while (auto entry = it.next()) {
      if (entry->has_value()) read.push_back(**entry);
    }
    ASSERT_FALSE(read.empty()) << list;
    EXPECT_EQ(read.back().name, "b") << list;
    EXPECT_EQ(read.back().value, "c") << list;
  }
}

TEST(CssValueText, InputPreprocessing) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"p{color:red}", "p{color:red}"},
      {std::string_view("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"a\r\nb\rc\fd\n", "a\nb\nc\nd\n"},
      {"\r\r\n", "\n\n"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"", ""},
      {std::string_view(), ""},  // no address at all
  };
  for (const Case& c : cases) {
    std::string out = "x";
    appendPreprocessed(out, c.in);
    EXPECT_EQ(out, "x" + std::string(c.out));
  }
}

}  // namespace
}  // namespace velarn::css
