#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "css/rule_parser.h"
#include "html/parser.h"
#include "html/serializer.h"
#include "inliner/rule_application.h"
#include "inliner/style_merge.h"

namespace velarn {
namespace {

using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

std::string merge(DeclarationBuffer& buffer, const Pairs& existing, const Pairs& collected, bool minify) {
  buffer.beginMerge();
  for (auto& [name, value] : existing) buffer.addExisting(name, value, minify);
  std::vector<CollectedDeclaration> list;
  for (auto& [name, value] : collected) list.push_back({name, value});
  std::string out;
  buffer.finishMerge(list, minify, out);
  return out;
}

TEST(StyleMerge, WritersTrimAndTurnQuotesIntoApostrophes) {
  struct Case {
    std::string_view name, value;
    bool minify;
    std::string_view expected;
  };
  const Case cases[] = {
      {"color", " red ", false, "color: red"},
      {"color", " red ", true, "color:red"},
      {"font-family", " \"Open Sans\", serif", false, "font-family: 'Open Sans', serif"},
      // On this path the marker is written as it is.
      {"color", " red !important ", false, "color: red !important"},
      // Unicode white space at both ends goes, inside it stays.
      {"content", "\xE3\x80\x80\t'a\xC2\xA0" "b'\xC2\xA0\xE2\x80\xA8\n", false, "content: 'a\xC2\xA0" "b'"},
      {"margin", "", false, "margin: "},
      {"x", "\xC2", false, "x: \xC2"},  // a stray lead byte is not white space
  };
  for (const Case& c : cases) {
    std::string out;
    writeDeclaration(out, c.name, c.value, c.minify);
    EXPECT_EQ(out, c.expected) << c.value;
  }
}

TEST(StyleMerge, MergeTable) {
  struct Case {
    const char* what;
    Pairs existing, collected;
    bool minify;
    std::string_view expected;
  };
  const Case cases[] = {
      {"existing wins over a normal declaration", {{"color", " red"}}, {{"color", " blue"}}, false, "color: red"},
      {"important replaces, without its marker", {{"color", " red"}}, {{"color", " blue !important"}}, false,
       "color: blue"},
      {"added first, existing normalised last", {{"margin", "0"}}, {{"color", " red"}}, false, "color: red;margin: 0"},
      {"minified", {{"margin", "0"}}, {{"color", " red"}}, true, "color:red;margin:0"},
      {"minified important", {{"margin", "0"}}, {{"margin", " 1px !important"}}, true, "margin:1px"},
      {"trailing space after the marker", {{"margin", "0"}}, {{"margin", " 1px !important  \n"}}, false,
       "margin: 1px"},
      {"quotes in collected values", {}, {{"font-family", " \"Open Sans\""}}, false, "font-family: 'Open Sans'"},
      {"no existing declarations", {}, {{"a", "1"}, {"b", "2 !important"}, {"c", "3"}}, false, "a: 1;b: 2;c: 3"},
      {"upper-case marker is not important", {{"color", "red"}}, {{"color", "blue !IMPORTANT"}}, false, "color: red"},
      {"spaced marker is not important", {{"color", "red"}}, {{"color", "blue ! important"}}, false, "color: red"},
      {"marker followed by more text is not important", {{"color", "red"}}, {{"color", "blue !important;"}}, false,
       "color: red"},
      {"unimportant marker text is written", {}, {{"color", " blue !IMPORTANT "}}, false, "color: blue !IMPORTANT"},
      {"prefix of another name does not match", {{"border-top", " 0"}}, {{"border", " 0 !important"}}, false,
       "border: 0;border-top: 0"},
      {"names are case-sensitive", {{"Color", "red"}}, {{"color", "blue !important"}}, false, "color: blue;Color: red"},
      {"empty collection normalises the existing text", {{"color", "  \"x\"  "}, {"margin", "0"}}, {}, false,
       "color: 'x';margin: 0"},
      {"only the first repeat is overridden", {{"color", "red"}, {"color", "green"}},
       {{"color", "blue !important"}}, false, "color: blue;color: green"},
      // Changed deliberately: an inline important declaration keeps its value and
      // marker against an important collected one, as it does in a browser.
      {"inline important survives", {{"color", " red !important"}}, {{"color", " blue !important"}}, false,
       "color: red !important"},
      {"inline important in another spelling survives", {{"color", "red ! IMPORTANT "}},
       {{"color", "blue !important"}}, true, "color:red ! IMPORTANT"},
      {"inline important, other properties still merge", {{"color", "red!important"}, {"margin", "0"}},
       {{"margin", "1px !important"}, {"color", "blue !important"}, {"top", "0"}}, false,
       "top: 0;color: red!important;margin: 1px"},
      {"a value that only looks important is not", {{"content", "'!important'x"}}, {{"content", "'a' !important"}},
       false, "content: 'a'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeclarationBuffer buffer;
    EXPECT_EQ(merge(buffer, c.existing, c.collected, c.minify), c.expected);
  }
}

TEST(StyleMerge, SortIsByAscendingSpecificityAndStable) {
  for (size_t n : {size_t{5}, size_t{20}, size_t{21}, size_t{300}}) {
    std::vector<CollectedDeclaration> list;
    std::vector<std::string> names;
    names.reserve(n);
    for (size_t i = 0; i < n; ++i) names.push_back("p" + std::to_string(i));
    // Specificities in a descending zigzag, with many ties.
    for (size_t i = 0; i < n; ++i) list.push_back({names[i], "v", static_cast<uint32_t>((n - i) % 4) << 10});
    sortBySpecificity(list);
    for (size_t i = 1; i < n; ++i) {
      ASSERT_LE(list[i - 1].specificity, list[i].specificity) << n;
      if (list[i - 1].specificity == list[i].specificity) {
        // Ties keep insertion order: their numbers ascend.
        ASSERT_LT(std::stoul(std::string(list[i - 1].name.substr(1))), std::stoul(std::string(list[i].name.substr(1))));
      }
    }
  }
  // Unsigned: the largest packed value sorts last.
  std::vector<CollectedDeclaration> list = {{"a", "1", 0xFFFFFFFFu}, {"b", "2", 1}, {"c", "3", 0}};
  sortBySpecificity(list);
  std::string out;
  writeDeclarations(out, list, false);
  EXPECT_EQ(out, "c: 3;b: 2;a: 1");
}

TEST(StyleMerge, MergeStylesParsesTheExistingAttribute) {
  struct Case {
    std::string_view existing;
    Pairs collected;
    bool minify;
    std::string_view expected;  // the output, or the error message
    bool fails = false;
  };
  const Case cases[] = {
      {"color: red", {{"color", " blue"}}, false, "color: red"},
      {"color: red", {{"color", " blue !important"}}, false, "color: blue"},
      {"margin:0", {{"color", " red"}}, false, "color: red;margin: 0"},
      {"margin:0", {{"color", " red"}}, true, "color:red;margin:0"},
      {"margin:0", {{"margin", " 1px !important"}}, true, "margin:1px"},
      {"", {{"color", " red"}}, false, "color: red"},
      {" ; ;	 ", {{"color", " red"}}, false, "color: red"},
      {"content: \"a;b\" ; COLOR : red;", {}, false, "content: 'a;b';COLOR: red"},
      {"\\63 olor: red", {{"color", "blue !important"}}, false, "color: blue"},
      {"color: red !important; margin: 0", {{"color", "blue !important"}}, false, "color: red !important;margin: 0"},
      {"color red", {{"color", "blue"}}, false, "Unexpected token: Ident(\"red\")", true},
      {"color: red; font-weight bold", {}, false, "Unexpected token: Ident(\"bold\")", true},
      {"@media x", {}, false, "Invalid @ rule: media", true},
      {"color", {}, false, "End of input", true},
  };
  DeclarationBuffer buffer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    std::vector<CollectedDeclaration> list;
    for (auto& [name, value] : c.collected) list.push_back({name, value});
    std::string out = "x=";
    auto r = mergeStyles(out, c.existing, list, buffer, c.minify);
    if (c.fails) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), InlineError::parse(std::string(c.expected)));
      EXPECT_EQ(out, "x=");
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(out, "x=" + std::string(c.expected));
    }
  }
}

TEST(StyleMerge, BuffersAreReusedAndStaleOnesNeverWritten) {
  DeclarationBuffer buffer;
  EXPECT_EQ(merge(buffer, {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"d", "4"}}, false), "d: 4;a: 1;b: 2;c: 3");
  EXPECT_EQ(buffer.bufferCount(), 4u);
  EXPECT_EQ(merge(buffer, {{"x", "9"}}, {{"a", "1 !important"}}, true), "a:1;x:9");
  EXPECT_EQ(merge(buffer, {}, {}, false), "");
  EXPECT_EQ(merge(buffer, {{"c", "0"}}, {{"c", "7 !important"}}, false), "c: 7");
  EXPECT_EQ(buffer.bufferCount(), 4u);
}

// Fragment HTML and CSS through rule application, the merger and the serializer.
Result<std::string> inlineFragment(std::string_view html, std::string_view css, bool minify) {
  html::Document doc = html::parseFragment(html, 32);
  std::vector<css::Declaration> declarations;
  std::vector<css::Rule> rules;
  TextArena names;
  css::parseStylesheet(css, declarations, rules, names);
  StyleMerger merger(applyRules(doc, rules, declarations), declarations, minify);
  std::string out;
  if (auto r = html::serializeDocument(doc, &merger, {.fragment = true}, out); !r) {
    return Unexpected(std::move(r).error());
  }
  return out;
}

TEST(StyleMerger, GoldenFragments) {
  struct Case {
    std::string_view html, css;
    bool minify;
    std::string_view expected;
  };
  const Case cases[] = {
      {"<p style=\"color: red\">", "p { color: blue }", false, "<p style=\"color: red\"></p>"},
      {"<p style=\"color: red\">", "p { color: blue !important }", false, "<p style=\"color: blue\"></p>"},
      {"<p style=\"margin:0\">", "p { color: red }", false, "<p style=\"color: red;margin: 0\"></p>"},
      {"<p style=\"margin:0\">", "p { color: red }", true, "<p style=\"color:red;margin:0\"></p>"},
      {"<p style=\"margin:0\">", "p { margin: 1px !important }", true, "<p style=\"margin:1px\"></p>"},
      {"<p>", "p { color: red !important }", false, "<p style=\"color: red !important\"></p>"},
      {"<p id=a title=t>", "p { font-family: \"Open Sans\" }", false,
       "<p id=\"a\" title=\"t\" style=\"font-family: 'Open Sans'\"></p>"},
      {"<p style=\"  ;; \">", "p { color: red }", false, "<p style=\"color: red\"></p>"},
      // Sorted by ascending specificity, whatever the rule order.
      {"<p id=a class=c>", "#a { color: red } .c { top: 0 } p { margin: 0 }", false,
       "<p class=\"c\" id=\"a\" style=\"margin: 0;top: 0;color: red\"></p>"},
      // An empty block still gives the element a (possibly empty) attribute.
      {"<p>", "p {}", false, "<p style=\"\"></p>"},
      {"<p style=\" margin : 0 ;\">", "p {}", false, "<p style=\"margin: 0\"></p>"},
      // No map: the attribute is written as it is, broken or not.
      {"<p style=\"color red\"><b>", "b { top: 0 }", false, "<p style=\"color red\"><b style=\"top: 0\"></b></p>"},
      {"<p data-velarn=ignore style=\"color red\">", "p { color: blue }", false,
       "<p data-velarn=\"ignore\" style=\"color red\"></p>"},
      {"<p style=\"color: red !important\">", "p { color: blue !important; margin: 0 }", false,
       "<p style=\"margin: 0;color: red !important\"></p>"},
      {"<br><img src=x>", "br, img { display: block }", false,
       "<br style=\"display: block\"><img src=\"x\" style=\"display: block\">"},
      // CSS text is escaped as attribute text, so it reads back the same.
      {"<p>", "p { background: url(a?b=1&copy=2) }", false,
       "<p style=\"background: url(a?b=1&amp;copy=2)\"></p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.html) + " / " + std::string(c.css));
    auto r = inlineFragment(c.html, c.css, c.minify);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(StyleMerger, BrokenStyleAttributeOnAStyledElementFails) {
  for (std::string_view css : {"p { color: blue }", "p {}"}) {
    auto r = inlineFragment("<div><p style=\"color red\">x</p></div>", css, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, InlineError::Kind::Parse);
    EXPECT_EQ(r.error().text(), "Unexpected token: Ident(\"red\")");
  }
}

}  // namespace
}  // namespace velarn
