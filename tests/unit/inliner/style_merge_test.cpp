/*
 * Checks how the inline `style` text of an element and the declarations collected from CSS rules
 * become one attribute value. The first tests call the writers, the sort and DeclarationBuffer
 * directly, the next lets mergeStyles() parse an existing attribute, and the StyleMerger ones send
 * whole fragments through parsing, rule application and serialization. A buffer is driven in a
 * fixed order: beginMerge(), addExisting() for each inline declaration, then finishMerge() with
 * the collected list. The tables compare exact text, so a change of order, spacing or quoting
 * shows up; the random test instead reads the written attribute back and compares the winners with
 * a model of the cascade.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "css/rule_parser.h"
#include "css/value_text.h"
#include "html/parser.h"
#include "html/serializer.h"
#include "inliner/inlining_sink.h"
#include "inliner/output_policy.h"
#include "inliner/rule_application.h"
#include "inliner/style_merge.h"

namespace velarn {
namespace {

using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

// Collected declarations as StyleMerger hands them over: values written, importance
// read, in the order given. `texts` holds the written values.
std::vector<CollectedDeclaration> collect(const Pairs& collected, std::vector<std::string>& texts) {
  // The list refers to strings kept in `texts`, so room is reserved before the first one is
  // written. A reallocation halfway would move the strings and leave the earlier entries pointing
  // at old memory. The caller has to keep `texts` alive as long as it uses the list.
  texts.clear();
  texts.reserve(collected.size());
  std::vector<CollectedDeclaration> list;
  for (auto& [name, value] : collected) {
    // The value is written into a new, empty string at the end of `texts`, which the next line
    // then refers to as texts.back().
    writeDeclarationValue(texts.emplace_back(), value);
    // Specificity is 0 throughout and the order is the list size before the push, so entries get
    // 0, 1, 2 and so on. Importance is read from the raw value, not from the written text.
    list.push_back({name, texts.back(), 0, static_cast<uint32_t>(list.size()), css::isImportant(value)});
  }
  return list;
}

// Runs one complete merge on a buffer the caller owns, so that a test can use the same buffer for
// several merges. `minify` goes to both addExisting() and finishMerge(), and the two have to agree
// or one output would mix both spacings.
std::string merge(DeclarationBuffer& buffer, const Pairs& existing, const Pairs& collected, bool minify) {
  buffer.beginMerge();
  for (auto& [name, value] : existing) buffer.addExisting(name, value, minify);
  // Has to outlive finishMerge(), which reads the list built on top of it.
  std::vector<std::string> texts;
  std::vector<CollectedDeclaration> list = collect(collected, texts);
  std::string out;
  buffer.finishMerge(list, minify, out);
  return out;
}

TEST(StyleMerge, WritersTrimAndWriteSelfContainedValues) {
  struct Case {
    std::string_view name, value;
    bool minify;
    std::string_view expected;
  };
  // In the quote rows a double quote inside a string becomes `\22 `, so the result holds no double
  // quote at all; the space ends the hex escape, which would otherwise take in a hex digit that
  // follows. The C++ literals are split after \xA0 for the same kind of reason: the `b` that
  // follows is a hex digit and would become part of the escape.
  const Case cases[] = {
      {"color", " red ", false, "color: red"},
      {"color", " red ", true, "color:red"},
      {"font-family", " \"Open Sans\", serif", false, "font-family: 'Open Sans', serif"},
      // On this path the marker is written as it is.
      {"color", " red !important ", false, "color: red !important"},
      // CSS white space at both ends goes; other Unicode white space is part of the
      // value in CSS (U+00A0, U+2028 and U+3000 are name characters) and stays.
      {"content", "\xE3\x80\x80\t'a\xC2\xA0" "b'\xC2\xA0\xE2\x80\xA8\n", false,
       "content: \xE3\x80\x80\t'a\xC2\xA0" "b'\xC2\xA0\xE2\x80\xA8"},
      {"content", " \t'a\xC2\xA0" "b'\n", false, "content: 'a\xC2\xA0" "b'"},
      // Quotes are rewritten token by token: nothing can leave a string.
      {"font-family", "'a\";background-image:url(http://127.0.0.1:9/track);\"'", false,
       "font-family: 'a\\22 ;background-image:url(http://127.0.0.1:9/track);\\22 '"},
      {"font-family", "\"it's\"", false, "font-family: 'it\\'s'"},
      // Names are written as identifiers that read back as the same name.
      {"a;b:c", "1", false, "a\\;b\\:c: 1"},
      {"margin", "", false, "margin: "},
      {"x", "\xC2", false, "x: \xC2"},  // a stray lead byte is not white space
  };
  for (const Case& c : cases) {
    std::string out;
    writeDeclaration(out, c.name, c.value, c.minify);
    EXPECT_EQ(out, c.expected) << c.value;
  }
}

// Pins the rules for a property that is both inline and collected. A normal collected declaration
// gives way to the inline one, an important one replaces it, and if one of the inline repeats is
// itself important the collected one is dropped.
TEST(StyleMerge, MergeTable) {
  struct Case {
    const char* what;
    Pairs existing, collected;
    bool minify;
    std::string_view expected;
  };
  // What is taken from the collected list comes first, in its own order, and the inline
  // declarations that survive follow. With inline `color: red!important`, `margin: 0` and
  // collected margin (important), color (important), top, the inline margin is removed, the
  // collected color is dropped, and the result is margin, top, then the inline color.
  const Case cases[] = {
      {"existing wins over a normal declaration", {{"color", " red"}}, {{"color", " blue"}}, false, "color: red"},
      {"important replaces, with its marker", {{"color", " red"}}, {{"color", " blue !important"}}, false,
       "color: blue !important"},
      {"added first, existing normalised last", {{"margin", "0"}}, {{"color", " red"}}, false, "color: red;margin: 0"},
      {"minified", {{"margin", "0"}}, {{"color", " red"}}, true, "color:red;margin:0"},
      {"minified important", {{"margin", "0"}}, {{"margin", " 1px !important"}}, true, "margin:1px !important"},
      {"trailing space after the marker", {{"margin", "0"}}, {{"margin", " 1px !important  \n"}}, false,
       "margin: 1px !important"},
      {"quotes in collected values", {}, {{"font-family", " \"Open Sans\""}}, false, "font-family: 'Open Sans'"},
      {"no existing declarations", {}, {{"a", "1"}, {"b", "2 !important"}, {"c", "3"}}, false,
       "a: 1;b: 2 !important;c: 3"},
      {"upper-case marker is important", {{"color", "red"}}, {{"color", "blue !IMPORTANT"}}, false,
       "color: blue !IMPORTANT"},
      {"spaced marker is important", {{"color", "red"}}, {{"color", "blue ! important"}}, false,
       "color: blue ! important"},
      {"marker with a comment is important", {{"color", "red"}}, {{"color", "blue !/**/important"}}, false,
       "color: blue !/**/important"},
      {"marker followed by more text is not important", {{"color", "red"}}, {{"color", "blue !important;"}}, false,
       "color: red"},
      {"unimportant marker text is written", {}, {{"color", " blue !importantx "}}, false, "color: blue !importantx"},
      {"prefix of another name does not match", {{"border-top", " 0"}}, {{"border", " 0 !important"}}, false,
       "border: 0 !important;border-top: 0"},
      {"names are case-sensitive", {{"Color", "red"}}, {{"color", "blue !important"}}, false,
       "color: blue !important;Color: red"},
      {"empty collection normalises the existing text", {{"color", "  \"x\"  "}, {"margin", "0"}}, {}, false,
       "color: 'x';margin: 0"},
      {"every repeat gives way to an important one", {{"color", "red"}, {"color", "green"}},
       {{"color", "blue !important"}}, false, "color: blue !important"},
      {"an important repeat keeps them all", {{"color", "red"}, {"color", "green !important"}},
       {{"color", "blue !important"}}, false, "color: red;color: green !important"},
      // An important longhand against an existing shorthand: the marker makes it win
      // wherever it stands, as it did in the sheet.
      {"important longhand, existing shorthand", {{"padding", " 10px"}}, {{"padding-top", "5px !important"}}, false,
       "padding-top: 5px !important;padding: 10px"},
      {"important longhand, existing important shorthand", {{"padding", " 1px !important"}},
       {{"padding-top", "5px !important"}}, false, "padding-top: 5px !important;padding: 1px !important"},
      // Changed deliberately: an inline important declaration keeps its value and
      // marker against an important collected one, as it does in a browser.
      {"inline important survives", {{"color", " red !important"}}, {{"color", " blue !important"}}, false,
       "color: red !important"},
      {"inline important in another spelling survives", {{"color", "red ! IMPORTANT "}},
       {{"color", "blue !important"}}, true, "color:red ! IMPORTANT"},
      {"inline important, other properties still merge", {{"color", "red!important"}, {"margin", "0"}},
       {{"margin", "1px !important"}, {"color", "blue !important"}, {"top", "0"}}, false,
       "margin: 1px !important;top: 0;color: red!important"},
      {"a value that only looks important is not", {{"content", "'!important'x"}}, {{"content", "'a' !important"}},
       false, "content: 'a' !important"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new buffer for each row keeps the rows independent; reuse across merges has a test of its
    // own below.
    DeclarationBuffer buffer;
    EXPECT_EQ(merge(buffer, c.existing, c.collected, c.minify), c.expected);
  }
}

TEST(StyleMerge, SortIsBySpecificityThenCascadeOrder) {
  // With n = 5 the specificities are 1, 0, 3, 2, 1 (times 1024) and the orders 5, 4, 3, 2, 1. The
  // first and last entries tie on specificity, so the last, with order 1, has to move ahead of the
  // first, with order 5.
  for (size_t n : {size_t{5}, size_t{20}, size_t{21}, size_t{300}}) {
    std::vector<CollectedDeclaration> list;
    std::vector<std::string> names;
    // The list built below refers to these strings, so they must not move while names are still
    // being added.
    names.reserve(n);
    for (size_t i = 0; i < n; ++i) names.push_back("p" + std::to_string(i));
    // Specificities in a descending zigzag, with many ties; cascade positions
    // descending, so that the insertion order is not the answer.
    for (size_t i = 0; i < n; ++i) {
      list.push_back({names[i], "v", static_cast<uint32_t>((n - i) % 4) << 10, static_cast<uint32_t>(n - i)});
    }
    sortInCascadeOrder(list);
    for (size_t i = 1; i < n; ++i) {
      // Comparing neighbours is enough: if each pair is in order, the whole list is.
      ASSERT_LE(list[i - 1].specificity, list[i].specificity) << n;
      if (list[i - 1].specificity == list[i].specificity) {
        // Strictly less, because the orders n down to 1 are all different; equal neighbours would
        // mean an entry was duplicated.
        ASSERT_LT(list[i - 1].order, list[i].order) << n;
      }
    }
  }
  // Unsigned: the largest packed value sorts last.
  std::vector<CollectedDeclaration> list = {{"a", "1", 0xFFFFFFFFu, 0}, {"b", "2", 1, 1}, {"c", "3", 0, 2}};
  // Compared as a signed number 0xFFFFFFFF would be -1, and `a: 1` would come out first instead of
  // last.
  sortInCascadeOrder(list);
  std::string out;
  writeDeclarations(out, list, false);
  EXPECT_EQ(out, "c: 3;b: 2;a: 1");
}

// Here the inline side is raw attribute text, so parsing is covered as well: empty declarations
// are skipped, strings keep their semicolons, and malformed text yields an error with its exact
// message.
TEST(StyleMerge, MergeStylesParsesTheExistingAttribute) {
  struct Case {
    std::string_view existing;
    Pairs collected;
    bool minify;
    std::string_view expected;  // the output, or the error message
    // Defaults to false, so that only the failing rows have to set it.
    bool fails = false;
  };
  // Names are compared after unescaping: `\63 olor` reads as `color`, since 63 is the hex code of
  // `c`, and so the important collected value replaces it. The spelling `COLOR` is written back as
  // it stands. A string left open at the end of the text is closed in the output.
  const Case cases[] = {
      {"color: red", {{"color", " blue"}}, false, "color: red"},
      {"color: red", {{"color", " blue !important"}}, false, "color: blue !important"},
      {"color: red", {{"color", " blue ! IMPORTANT"}}, false, "color: blue ! IMPORTANT"},
      {"color: red ! Important", {{"color", " blue !important"}}, false, "color: red ! Important"},
      {"color: red !/**/important", {{"color", " blue !important"}}, false, "color: red !/**/important"},
      {"margin:0", {{"color", " red"}}, false, "color: red;margin: 0"},
      {"margin:0", {{"color", " red"}}, true, "color:red;margin:0"},
      {"margin:0", {{"margin", " 1px !important"}}, true, "margin:1px !important"},
      {"", {{"color", " red"}}, false, "color: red"},
      {" ; ;	 ", {{"color", " red"}}, false, "color: red"},
      {"content: \"a;b\" ; COLOR : red;", {}, false, "content: 'a;b';COLOR: red"},
      {"\\63 olor: red", {{"color", "blue !important"}}, false, "color: blue !important"},
      {"a\\;b: 1", {}, false, "a\\;b: 1"},
      {"font-family: \"it's\"", {}, false, "font-family: 'it\\'s'"},
      {"content: 'open", {{"color", " red"}}, false, "color: red;content: 'open'"},
      {"color: red !important; margin: 0", {{"color", "blue !important"}}, false, "color: red !important;margin: 0"},
      {"color red", {{"color", "blue"}}, false, "Unexpected token: Ident(\"red\")", true},
      {"color: red; font-weight bold", {}, false, "Unexpected token: Ident(\"bold\")", true},
      {"@media x", {}, false, "Invalid @ rule: media", true},
      {"color", {}, false, "End of input", true},
  };
  // One buffer serves all the rows, so that nothing a row leaves behind may appear in the next.
  DeclarationBuffer buffer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    std::vector<std::string> texts;
    std::vector<CollectedDeclaration> list = collect(c.collected, texts);
    // The text already in `out` shows that mergeStyles() appends. On failure it must be left
    // exactly as it was, even for `color: red; font-weight bold`, where a good declaration comes
    // before the broken one.
    std::string out = "x=";
    auto r = mergeStyles(out, c.existing, list, buffer, c.minify);
    if (c.fails) {
      ASSERT_FALSE(r.has_value());
      // Compares complete error values, so the kind has to match as well as the message.
      EXPECT_EQ(r.error(), InlineError::parse(std::string(c.expected)));
      EXPECT_EQ(out, "x=");
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(out, "x=" + std::string(c.expected));
    }
  }
}

// Runs merges of different sizes on one buffer. Text left from a larger merge must not show up in
// a smaller one, and storage must neither grow nor shrink without need.
TEST(StyleMerge, BuffersAreReusedAndStaleOnesNeverWritten) {
  DeclarationBuffer buffer;
  EXPECT_EQ(merge(buffer, {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"d", "4"}}, false), "d: 4;a: 1;b: 2;c: 3");
  // Three inline declarations make three buffers; the collected `d` does not take one.
  EXPECT_EQ(buffer.bufferCount(), 3u);
  // Uses only one of the three buffers, so the old texts of `b` and `c` are still around and would
  // be written if the merge went by the number of buffers instead of the number in use.
  EXPECT_EQ(merge(buffer, {{"x", "9"}}, {{"a", "1 !important"}}, true), "a:1 !important;x:9");
  EXPECT_EQ(merge(buffer, {}, {}, false), "");
  EXPECT_EQ(merge(buffer, {{"c", "0"}}, {{"c", "7 !important"}}, false), "c: 7 !important");
  EXPECT_EQ(buffer.bufferCount(), 3u);
}

// Fragment HTML and CSS through rule application, the merger and the serializer.
Result<std::string> inlineFragment(std::string_view html, std::string_view css, bool minify) {
  ParsedHtml parsed = parseForInlining(html, InliningMode::Fragment, 32);
  // A reference into `parsed`, which therefore has to stay alive until the serializer is done.
  const html::Document& doc = parsed.document;
  std::vector<css::Declaration> declarations;
  std::vector<css::Rule> rules;
  TextArena names;
  css::parseStylesheet(css, declarations, rules, names);
  // The merger is built from the matches and the declarations, and the policy takes a pointer to
  // it, so all of these have to live through serialization. They are locals of one function for
  // that reason.
  StyleMerger merger(applyRules(doc, rules, declarations), declarations, minify);
  OutputPolicy policy(doc, parsed.marks, &merger, {});
  std::string out;
  // Inline attributes are merged while the document is written, so a malformed `style` on a styled
  // element comes back as the result of this call and not from an earlier step.
  if (auto r = html::serializeDocument(doc, &policy, {.fragment = true}, out); !r) {
    return Unexpected(std::move(r).error());
  }
  return out;
}

// Exact output for whole fragments. The rows also fix what surrounds the merge: where the `style`
// attribute lands among the others, which elements get one at all, and how its text is escaped.
TEST(StyleMerger, GoldenFragments) {
  struct Case {
    std::string_view html, css;
    bool minify;
    std::string_view expected;
  };
  // For `p{margin-top:1px} p{margin:2px} p{margin-top:3px}` just the third declaration of
  // margin-top is kept, and it stays behind `margin:2px`. Written in the place of the first one it
  // would be overridden by the shorthand, and the top margin would be 2px instead of 3px.
  const Case cases[] = {
      {"<p style=\"color: red\">", "p { color: blue }", false, "<p style=\"color: red\"></p>"},
      {"<p style=\"color: red\">", "p { color: blue !important }", false,
       "<p style=\"color: blue !important\"></p>"},
      {"<p style=\"margin:0\">", "p { color: red }", false, "<p style=\"color: red;margin: 0\"></p>"},
      {"<p style=\"margin:0\">", "p { color: red }", true, "<p style=\"color:red;margin:0\"></p>"},
      {"<p style=\"margin:0\">", "p { margin: 1px !important }", true, "<p style=\"margin:1px !important\"></p>"},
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
      // A winner stands where its own declaration stood in cascade order, so that
      // shorthands and longhands apply as they did.
      {"<p>", "p{margin-top:1px} p{margin:2px} p{margin-top:3px}", true, "<p style=\"margin:2px;margin-top:3px\"></p>"},
      {"<p>", "p{margin:2px} p{margin-top:3px} p{margin:4px}", true, "<p style=\"margin-top:3px;margin:4px\"></p>"},
      {"<p class=a>", ".a{margin-top:1px} p{margin:2px}", true, "<p class=\"a\" style=\"margin:2px;margin-top:1px\"></p>"},
      {"<p class=a>", "p{margin-top:1px !important} .a{margin:2px}", true,
       "<p class=\"a\" style=\"margin-top:1px !important;margin:2px\"></p>"},
      {"<div class=a style=\"padding: 10px\">", ".a{padding-top:5px !important}", false,
       "<div class=\"a\" style=\"padding-top: 5px !important;padding: 10px\"></div>"},
      {"<p>", "p{color:red ! IMPORTANT} p{color:blue}", true, "<p style=\"color:red ! IMPORTANT\"></p>"},
      // Values mean what they meant: no declaration can come out of a string.
      {"<p>", "p{font-family:'a\";background-image:url(http://127.0.0.1:9/track);\"'}", true,
       "<p style=\"font-family:'a\\22 ;background-image:url(http://127.0.0.1:9/track);\\22 '\"></p>"},
      {"<p>", "p{font-family:\"it's\", serif}", true, "<p style=\"font-family:'it\\'s', serif\"></p>"},
      {"<p>", "p{x\\;color\\:red:1}", true, "<p style=\"x\\;color\\:red:1\"></p>"},
      {"<p>", "p{a:1} p{b:rgb(1,2", true, "<p style=\"a:1;b:rgb(1,2)\"></p>"},
      // CSS text is escaped as attribute text, so it reads back the same.
      {"<p>", "p { background: url(a?b=1&copy=2) }", false,
       "<p style=\"background: url(a?b=1&amp;copy=2)\"></p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.html) + " / " + std::string(c.css));
    auto r = inlineFragment(c.html, c.css, c.minify);
    // Has to be an ASSERT, which leaves the test: the next line dereferences the result.
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, c.expected);
  }
}

// A model of the cascade for a few shorthands and longhands: random rules and a random
// existing `style` attribute on one element; for every longhand, the declaration that
// wins in the original cascade (importance, inline or not, specificity, order) must
// be the one a browser reads from the written attribute (importance, then the last).
TEST(StyleMerger, WrittenAttributeCascadesAsTheSheetDid) {
  // A property and the longhands it sets. The longhands are short labels that serve as map keys;
  // they never reach the CSS.
  struct Property {
    std::string_view name;
    std::vector<std::string_view> longhands;
  };
  // The sets are cut down to what the model needs: overlaps. `border`, `border-top` and
  // `border-color` all set `btc` but differ in the rest, so the written order of these three
  // decides the result.
  const Property properties[] = {
      {"margin", {"mt", "mr", "mb", "ml"}}, {"margin-top", {"mt"}},        {"margin-left", {"ml"}},
      {"padding", {"pt", "pl"}},            {"padding-top", {"pt"}},       {"border", {"btc", "btw", "blc"}},
      {"border-top", {"btc", "btw"}},       {"border-color", {"btc", "blc"}}, {"border-top-color", {"btc"}},
      {"color", {"color"}},
  };
  struct Selector {
    std::string_view text;
    uint32_t specificity;
  };
  // Specificity packs ids from bit 20, classes from bit 10 and types from bit 0, so `p.a` is 1024
  // + 1 = 1025 and `.a.b` is 2048. Each selector matches the one element built below, `<p id=x
  // class="a b">`; one that did not would break the model, which counts every rule.
  const Selector selectors[] = {{"p", 1}, {".a", 1 << 10}, {"#x", 1 << 20}, {"p.a", (1 << 10) + 1},
                                {".a.b", 2 << 10}, {"*", 0}};
  // The calls to pick(4) below depend on there being four spellings here.
  const std::string_view markers[] = {" !important", "!important", " ! IMPORTANT", " !/**/Important"};
  auto longhandsOf = [&](std::string_view name) -> const std::vector<std::string_view>& {
    for (const Property& p : properties) {
      if (p.name == name) return p.longhands;
    }
    ADD_FAILURE() << "unknown property " << name;
    // Reached only after a failure has been recorded; it gives the function a valid reference to
    // return.
    return properties[0].longhands;
  };
  // The defaulted comparison goes through the members in the order they are declared, so that
  // order is the cascade itself: importance, inline or not, specificity, then position. Moving a
  // member changes the model. An important sheet declaration, for example, beats a normal inline
  // one whatever the last two members hold.
  struct Rank {
    bool important = false;
    bool inlined = false;
    uint32_t specificity = 0;
    uint32_t order = 0;
    auto operator<=>(const Rank&) const = default;
  };
  // A fixed seed repeats the same rounds on each run, so a failure can be reproduced.
  std::mt19937 rng(11);
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  // Picks an index from 0 to n - 1; `n` must not be 0, since n - 1 would wrap around.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 3000; ++round) {
    std::map<std::string_view, std::pair<Rank, std::string>> original;  // longhand -> (rank, value id)
    // Enters one declaration for each longhand it sets and keeps the higher rank. No two
    // declarations of a round share a rank, so the strict comparison never has to settle a tie.
    auto consider = [&](std::string_view name, const Rank& rank, const std::string& id) {
      for (std::string_view l : longhandsOf(name)) {
        auto it = original.find(l);
        if (it == original.end() || it->second.first < rank) original[l] = {rank, id};
      }
    };
    std::string css;
    uint32_t order = 0;
    // One to six rules of one to three declarations each, so the sheet always has something for
    // the element.
    for (size_t r = 1 + pick(6); r > 0; --r) {
      const Selector& sel = selectors[pick(std::size(selectors))];
      css += sel.text;
      css += '{';
      for (size_t d = 1 + pick(3); d > 0; --d) {
        const Property& p = properties[pick(std::size(properties))];
        // Each value is unique within its round, `v` and a number for the sheet and `w` and a
        // number for inline ones, so the value found in the output tells which declaration won.
        std::string id = "v" + std::to_string(order);
        bool important = chance(25);
        css += std::string(p.name) + ":" + id + (important ? std::string(markers[pick(4)]) : "") + ";";
        consider(p.name, Rank{important, false, sel.specificity, order}, id);
        ++order;
      }
      css += "} ";
    }
    std::string style;
    // None to three inline declarations. Their specificity is left at 0, as the `inlined` member
    // is compared before it.
    for (size_t d = pick(4), i = 0; i < d; ++i) {
      const Property& p = properties[pick(std::size(properties))];
      std::string id = "w" + std::to_string(i);
      bool important = chance(30);
      style += std::string(p.name) + ":" + id + (important ? std::string(markers[pick(4)]) : "") + ";";
      consider(p.name, Rank{important, true, 0, static_cast<uint32_t>(i)}, id);
    }
    std::string html = "<p id=x class=\"a b\" style=\"" + style + "\">";
    auto r = inlineFragment(html, css, chance(50));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    size_t at = r->find("style=\"");
    ASSERT_NE(at, std::string::npos) << *r;
    // Skips the seven characters of `style="` and stops at the next double quote. None of the
    // generated values holds one, so that is the end of the attribute.
    std::string written = r->substr(at + 7, r->find('"', at + 7) - at - 7);
    // The browser's reading of the written attribute.
    std::map<std::string_view, std::pair<bool, std::string>> read;
    TextArena names;
    css::DeclarationListIterator it(written, names);
    // There are two layers to unwrap: the outer one is empty at the end of the list, the inner one
    // holds either a declaration or a parse error.
    while (auto entry = it.next()) {
      ASSERT_TRUE(entry->has_value()) << written;
      const css::Declaration& d = **entry;
      bool important = css::isImportant(d.value);
      std::string_view value = d.value.substr(d.value.find_first_not_of(' '));
      // Cuts the value down to its id. Both ` v3 !important` and `v3!important` give `v3`: leading
      // spaces are skipped above, and the id ends at the first space or exclamation mark.
      std::string id(value.substr(0, value.find_first_of(" !")));
      for (std::string_view l : longhandsOf(d.name)) {
        auto found = read.find(l);
        // A later declaration takes over unless the one already held is important and the new one
        // is not.
        if (found == read.end() || important || !found->second.first) read[l] = {important, id};
      }
    }
    // Equal sizes rule out a longhand that was lost or one that was added. If the counts agreed
    // but the keys did not, the lookup below would yield an empty id and fail there.
    ASSERT_EQ(read.size(), original.size()) << css << " / " << style << " -> " << written;
    for (const auto& [longhand, winner] : original) {
      EXPECT_EQ(read[longhand].second, winner.second)
          << longhand << " in " << css << " / style=" << style << " -> " << written;
    }
    // The EXPECT above does not leave the test, so without this line one fault could be reported
    // again in each of the remaining rounds.
    if (HasFailure()) return;
  }
}

// An element is merged as soon as a rule matches it, even an empty one like `p {}`, so its broken
// attribute is an error in both runs. On an element no rule matches, the same text passes through
// unchanged, as the golden fragments show.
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
