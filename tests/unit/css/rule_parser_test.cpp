/*
 * Feeds small stylesheets and style attribute texts to the parser and compares the results,
 * flattened into strings, with expected text. The expectations cover nested rules written out with
 * full selectors, at-rules collected as text, the wording of errors, and the closing of constructs
 * left open. Many inputs, with the pages of a corpus when one is found, go through both the quick
 * byte reading and the token reading, whose results must be equal. Very deep, wide or long inputs
 * check that output stays bounded and that parsing gets to the end.
 */
#include "css/rule_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "css/at_rules.h"
#include "support/corpus_text.h"
#include "support/paths.h"

namespace velarn::css {
namespace {

// Selectors, names and values can point into the parsed text, so that text must stay alive for as
// long as they are read. Only atRules owns its characters. A caller that passes a temporary string
// may look at nothing but counts afterwards.
struct Parsed {
  std::vector<Declaration> declarations;
  std::vector<Rule> rules;
  std::string atRules;
};

// Each rule as "selectors{name=value|name=value}" for compact expectations.
std::string describe(const Parsed& p) {
  std::string out;
  for (const Rule& r : p.rules) {
    out += '[';
    out += r.selectors;
    out += "]{";
    // A rule owns the half-open range from start to end in the shared declaration list, so an
    // empty rule prints as "{}". Values are printed untrimmed: "color: red }" shows up as "color=
    // red " with both spaces.
    for (uint32_t i = r.start; i < r.end; ++i) {
      if (i != r.start) out += '|';
      out += p.declarations[i].name;
      out += '=';
      out += p.declarations[i].value;
    }
    out += '}';
  }
  return out;
}

Parsed parse(std::string_view css, bool keepAtRules = false, bool keepRules = true, bool quick = true) {
  // An escaped name is a copy held outside the source text. The arena is static so that such names
  // are still readable after this function has returned its result; it is shared by every call.
  static TextArena names;
  Parsed p;
  StylesheetOptions options;
  // At-rule text is collected only when a target string is set. Without one, at-rules are skipped
  // and atRules stays empty.
  if (keepAtRules) options.atRulesText = &p.atRules;
  options.keepQualifiedRules = keepRules;
  options.quickReading = quick;
  parseStylesheet(css, p.declarations, p.rules, names, options);
  return p;
}

TEST(CssRuleParser, StylesheetRulesAndDeclarations) {
  struct Case {
    std::string_view css;
    std::string_view rules;
  } cases[] = {
      {"p { color: red }", "[p ]{color= red }"},
      {"p { color : red ; ; margin:0 !important }", "[p ]{color= red |margin=0 !important }"},
      {"p { color red; margin: 0 }", "[p ]{margin= 0 }"},
      {"p { content: \"a;b\"; color: red }", "[p ]{content= \"a;b\"|color= red }"},
      {"p { color: red; span { color: blue } }", "[p ]{color= red}[p span]{color= blue }"},
      {"p { span { color: blue } color: red }", "[p ]{}[p span]{color= blue }[p ]{color= red }"},
      {"@media print { p { color: red } } a { color: blue }", "[a ]{color= blue }"},
      {"/* c */ p {}", "[p ]{}"},
      {"p { color: red", "[p ]{color= red}"},
      {"p", ""},
      {"a{x:1} p", "[a]{x=1}"},
      {"p, a /* c */ {b:(;)c; d: url(a;b) e}", "[p, a /* c */ ]{b=(;)c|d= url(a;b) e}"},
      {"p { \\63 olor: red }", "[p ]{color= red }"},
      {"p { Color: a } <!-- q{} --> r{}", "[p ]{Color= a }[q]{}[r]{}"},
      {"p { @media x { a: b } c: d }", "[p ]{c= d }"},
      {"p { @import x; c: d }", "[p ]{c= d }"},
      {"p { a: b !important; }", "[p ]{a= b !important}"},
      {"p { a: {;} b; c: [;]; d: e }", "[p ]{}[p a:]{}[p ]{c= [;]|d= e }"},
      {"@charset \"utf-8\"; p{a:b}", "[p]{a=b}"},
      {"p{a:b} @charset \"utf-8\"; q{c:d}", "[p]{a=b}[q]{c=d}"},
      {"a; b {c:d}", "[a; b ]{c=d}"},
      {"p { a:b } } q { c:d }", "[p ]{a=b }[} q ]{c=d }"},
      {"p { ;a:b;;c:d;}", "[p ]{a=b|c=d}"},
      {"p { 1a: b; c: d }", "[p ]{c= d }"},
      {"p { a:hover { b: c } d: e }", "[p ]{}[p a:hover]{b= c }[p ]{d= e }"},
      {"p { a: {x}; b: c }", "[p ]{a= {x}|b= c }"},
      {"p { --a: x {y} z; b: c }", "[p ]{--a= x {y} z|b= c }"},
  };
  // Braces decide between a declaration and a nested rule. In "a: {x}" the block is the whole
  // value, so it is a declaration. In "a: {;} b" more follows the block, so "a:" becomes the
  // selector of a nested rule, and the parent's later declarations start a second "[p ]" rule. A
  // name starting with "--" accepts such a mixed value. At the top level a semicolon does not end
  // a prelude, which is why "a; b" is one selector text.
  for (const auto& c : cases) EXPECT_EQ(describe(parse(c.css)), c.rules) << c.css;
}

// A parent of several selectors is written once per selector (what old clients
// read in kept rules) where that means what ":is(parent)" means: every parent
// selector has the same specificity (counted on selectors without parentheses),
// the piece has at most one "&", and each parent selector can stand in its place.
TEST(CssRuleParser, NestedRulesExpandParentListsOfOneSpecificity) {
  struct Case {
    std::string_view css;
    std::string_view rule;  // the nested rule's selector text
  } cases[] = {
      {".a, .b { &:hover { x: 1 } }", ".a:hover, .b:hover"},
      {"a, p { &:hover { x: 1 } }", "a:hover, p:hover"},
      {"div.a, p.b { & span { x: 1 } }", "div.a span, p.b span"},
      {".a, .b { .c { x: 1 } }", ".a .c, .b .c"},
      {".a, .b { > .c, &.d { x: 1 } }", ".a > .c, .b > .c, .a.d, .b.d"},
      {".a, .b { .c & { x: 1 } }", ".c .a, .c .b"},                // compounds stand anywhere
      {".a .x, .b .y { &:hover { x: 1 } }", ".a .x:hover, .b .y:hover"},  // "&" opens the piece
      {".a .x, .b .y { .c & { x: 1 } }", ".c :is(.a .x, .b .y)"},  // a complex one not at the start
      {"[x=\"a,b\"], .c { &:hover { x: 1 } }", "[x=\"a,b\"]:hover, .c:hover"},  // attributes are classes
      {".a:first-child, .b.c { &:hover { x: 1 } }", ".a:first-child:hover, .b.c:hover"},
      {".a\\:b, .c { &:hover { x: 1 } }", ".a\\:b:hover, .c:hover"},
      {"*.a, .b { &:hover { x: 1 } }", "*.a:hover, .b:hover"},
      // Different specificities: ":is()" takes the largest for both.
      {".a, #b { &:hover { x: 1 } }", ":is(.a, #b):hover"},
      {".a, div { &:hover { x: 1 } }", ":is(.a, div):hover"},
      {".a, .b .c { &:hover { x: 1 } }", ":is(.a, .b .c):hover"},
      // Not counted here: parentheses, pseudo-elements, namespaces, comments.
      {".a, :not(.b) { &:hover { x: 1 } }", ":is(.a, :not(.b)):hover"},
      {".a, .b:nth-child(2) { &:hover { x: 1 } }", ":is(.a, .b:nth-child(2)):hover"},
      {".a::before, .b::after { & .c { x: 1 } }", ":is(.a::before, .b::after) .c"},
      {".a:before, .b { & .c { x: 1 } }", ":is(.a:before, .b) .c"},
      {"ns|a, p { &:hover { x: 1 } }", ":is(ns|a, p):hover"},
      {".a /* c */, .b { &:hover { x: 1 } }", ":is(.a /* c */, .b):hover"},
      // More than one "&", or a type after it: ":is()".
      {".a, .b { & + & { x: 1 } }", ":is(.a, .b) + :is(.a, .b)"},
      {".a, .b { &div { x: 1 } }", "div:is(.a, .b)"},
  };
  for (const auto& c : cases) {
    const std::string described = describe(parse(c.css));
    // Each parent here has no declarations of its own, so its empty body followed by the nested
    // rule's opening bracket marks where the wanted text starts. For ".a, .b { &:hover ...", open
    // is 8, the text starts at 12 and close is 30, which leaves 30 - 8 - 4 = 18 characters:
    // ".a:hover, .b:hover". A parent with declarations would break this search.
    const size_t open = described.find("]{}[");
    ASSERT_NE(open, std::string::npos) << c.css << " -> " << described;
    const size_t close = described.find("]{", open + 4);
    ASSERT_NE(close, std::string::npos) << c.css << " -> " << described;
    EXPECT_EQ(described.substr(open + 4, close - open - 4), c.rule) << c.css;
  }
}

// Nested style rules become plain rules with their selector lists written out in
// full, in source order; declarations after a nested rule are a rule of their own
// with the parent's list. Nested grouping rules are kept, unnested, as text.
TEST(CssRuleParser, NestedRulesWrittenOutInFull) {
  struct Case {
    std::string_view css;
    std::string_view rules;
    // Left empty by the first table, which runs without collecting at-rules; the second table
    // fills it in.
    std::string_view atRules = "";
  } cases[] = {
      {".card { color: #333; & .title { font-weight: bold } }",
       "[.card ]{color= #333}[.card .title]{font-weight= bold }"},
      {".a { .b & { c: d } }", "[.a ]{}[.b .a]{c= d }"},
      {".a { &:hover { c: d } }", "[.a ]{}[.a:hover]{c= d }"},
      {".a { .b { c: d } }", "[.a ]{}[.a .b]{c= d }"},
      {".a { > .c { x: 1 } + .d { x: 2 } ~ .e { x: 3 } }",
       "[.a ]{}[.a > .c]{x= 1 }[.a + .d]{x= 2 }[.a ~ .e]{x= 3 }"},
      {".a, #b { .c { x: 1 } }", "[.a, #b ]{}[:is(.a, #b) .c]{x= 1 }"},
      {".a, #b { &.c, .d & { x: 1 } }", "[.a, #b ]{}[:is(.a, #b).c, .d :is(.a, #b)]{x= 1 }"},
      {".a .b { .c & { x: 1 } & + & { x: 2 } }",
       "[.a .b ]{}[.c :is(.a .b)]{x= 1 }[.a .b + :is(.a .b)]{x= 2 }"},
      {"div { .x& { x: 1 } }", "[div ]{}[.x:is(div)]{x= 1 }"},
      {".a { div& { x: 1 } &div { x: 2 } }", "[.a ]{}[div.a]{x= 1 }[div:is(.a)]{x= 2 }"},
      {".a::before { & .b { x: 1 } }", "[.a::before ]{}[:is(.a::before) .b]{x= 1 }"},
      {"[title='&'] { & { x: 1 } }", "[[title='&'] ]{}[[title='&']]{x= 1 }"},
      {".a { x: 1; .b { x: 2 } x: 3; .c { x: 4 } x: 5 }",
       "[.a ]{x= 1}[.a .b]{x= 2 }[.a ]{x= 3}[.a .c]{x= 4 }[.a ]{x= 5 }"},
      {".a { .b { .c { & > .d { x: 1 } } } }", "[.a ]{}[.a .b]{}[.a .b .c]{}[.a .b .c > .d]{x= 1 }"},
      {".a, .b { .c, .d { .e { x: 1 } } }",
       "[.a, .b ]{}[.a .c, .b .c, .a .d, .b .d]{}[.a .c .e, .b .c .e, .a .d .e, .b .d .e]{x= 1 }"},
      {".a, #b { .c, .d { .e { x: 1 } } }",
       "[.a, #b ]{}[:is(.a, #b) .c, :is(.a, #b) .d]{}[:is(:is(.a, #b) .c, :is(.a, #b) .d) .e]{x= 1 }"},
      // Invalid nested rules go with everything in them.
      {".a { { x: 1 } y: 2 }", "[.a ]{y= 2 }"},
      {".a { .b; x: 1 }", "[.a ]{x= 1 }"},
      {".a { @font-face { x: 1 } y: 2 }", "[.a ]{y= 2 }"},
      // A nested grouping rule: skipped without keepAtRules, and splits nothing.
      {".a { x: 1; @media print { x: 2 } x: 3 }", "[.a ]{x= 1|x= 3 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse(c.css)), c.rules) << c.css;
    // The same expectation must hold with quick reading switched off, so a difference between the
    // two readings shows up here as a failure of one line only.
    EXPECT_EQ(describe(parse(c.css, false, true, false)), c.rules) << c.css;
  }
  // With collection on, a nested grouping rule does split its parent. The first case gives "[.a
  // ]{x= 1}[.a ]{x= 4 }", where skipping the at-rule would leave both declarations in one rule. In
  // the collected text, bare declarations inside the grouping rule are wrapped in the parent's
  // selector, so "x: 2" turns into ".a {x: 2}", and ".b" is written as ".a .b".
  Case kept[] = {
      {".a { x: 1; @media print { x: 2; .b { y: 3 } } x: 4 }", "[.a ]{x= 1}[.a ]{x= 4 }",
       "@media print {.a {x: 2}.a .b{y: 3 }} "},
      {".a { @media (min-width: 1px) { @supports (display: grid) { &:hover { x: 1 } } } }", "[.a ]{}",
       "@media (min-width: 1px) {@supports (display: grid) {.a:hover{x: 1 }}} "},
      {"@media print { .a { x: 1; &:hover { y: 2 } } .b { z: 3 } @font-face { f: g } }", "",
       "@media print {.a {x: 1}.a:hover{y: 2 }.b {z: 3 }@font-face { f: g }} "},
      // Without nesting the grouping rule's text is kept exactly as written.
      {"@media print { .a { x: 1 }  .b{z:3} }", "", "@media print { .a { x: 1 }  .b{z:3} } "},
  };
  for (const auto& c : kept) {
    for (bool quick : {true, false}) {
      Parsed p = parse(c.css, true, true, quick);
      EXPECT_EQ(describe(p), c.rules) << c.css;
      EXPECT_EQ(p.atRules, c.atRules) << c.css;
    }
  }
}

// Nesting depth and fan-out are the input's: read on an explicit stack, and
// selector lists that would grow past a bound linear in the input are dropped.
TEST(CssRuleParser, DeepAndWideNestingStaysBounded) {
  constexpr size_t kDepth = 100000;
  std::string deep;
  // No block is ever closed, so each level sits inside all those before it. Written out in full,
  // level k needs about 3k characters, which for 100000 levels adds up to some 15 billion.
  for (size_t i = 0; i < kDepth; ++i) deep += ".a{x:1;";
  Parsed p = parse(deep);
  // Guards the bound below: a parser that dropped every rule would meet it trivially.
  ASSERT_FALSE(p.rules.empty());
  size_t composed = 0;
  for (const Rule& r : p.rules) composed += r.selectors.size();
  // Each level is 7 bytes, so the input has 700000 and the limit is 1048576 + 5600000 = 6648576
  // characters for all selector lists together. The sum is checked because it is the total, not a
  // single list, that grows with the square of the depth.
  EXPECT_LE(composed, (size_t{1} << 20) + deep.size() * 8);
  // Every level doubles the list: composition stops at the bound.
  std::string wide;
  for (size_t i = 0; i < 64; ++i) wide += "& .a, & .b{x:1;";
  wide = ".r{" + wide;
  Parsed q = parse(wide);
  composed = 0;
  for (const Rule& r : q.rules) composed += r.selectors.size();
  EXPECT_LE(composed, (size_t{1} << 20) + wide.size() * 8);
  // Keeping the outer rule and all 64 levels would give 65 rules. Fewer than 64 shows that levels
  // were really dropped, and not just that the lists happened to stay short.
  EXPECT_LT(q.rules.size(), 64u);
}

// Plain declarations are read from the bytes, the rest token by token; both
// must give the same rules and declarations, including where the quick reading
// hands a block over to the general one midway.
TEST(CssRuleParser, QuickDeclarationsAgreeWithTokenReading) {
  const char* cases[] = {
      "p { color: red; margin : 0 !important; }",
      "p{a:b}q{c:d;;;e:f}",
      "p { a: rgb(1, 2, 3); b: f(;}); c: d }",
      "p { a: ) ; b: c }",
      "p { a: ( } ; b: c ) ; d: e }",
      "p { a: url(x;y) ; b: c }",
      "p { a: URL( x.png ) ; b: c }",
      "p { a: url(x y) ; b: c }",
      "p { a: url( 'x;y' ) ; b: c }",
      "p { a: url(x\\;y) ; b: c }",
      "p { a: url(x\"y) ; b: c }",
      "p { a: myurl(x;y) ; b: 5url(;) ; c: -url(;) ; d: #url(;) ; e: .url(;) }",
      "p { a:url(x;y); b:f(url(x;y)); c: x,url(;); d: /**/url(;) }",
      "p { a: url(unterminated",
      "p { a: \"x;}\" ; b: 'y;}' ; c: d }",
      "p { a: \"x\\\";\" ; b: c }",
      "p { a: 'bad\n; b: c }",
      "p { a: /* ; } */ b ; c: d /* unterminated",
      "p { /* c */ a /* c */ : /* c */ b ; c: d }",
      "p { a: [;] ; b: {;} ; c: d }",
      "p { -a: 1; --b: {x}; --c:; -1: 2; -\\x: 3; _d: 4; e\\f: 5; g(: 6; h\xc3\xa9: 7 }",
      "p { --> : 1; <!-- a: 1; a: <!-- --> }",
      "p { a b: c; d: e }",
      "p { a: b; span { c: d } e: f }",
      "p { a: b; @media x { c: d } e: f }",
      "p { a: b\0c; d\0e: f }",
      "p { a: b\r\n; c\f: d }",
      "p { a: b",
      "p { a: b; c",
      "p { a:",
      // Rules as a whole.
      "@charset 'x'; p{a:b}", "p{a:b} @charset 'x'; q{c:d}", "/* c */ @CHARSET 'x'; p{a:b}", "<!-- p{a:b} --> q{c:d}",
      "a[title='{;}'], b:not(.c) /* { */ > d { a: b }", "a[x=\"y\"] {a:b}", "a(b{c}) {d:e}", "a[b) {c:d}",
      "url(x) {a:b} a:url(x) {c:d}", "a } b {c:d}", "a ; b {c:d}", "-a {b:c} _a {b:c}", "a\\{b {c:d}",
      "a 'b\n {c:d}", "a /* unterminated", "a", "{a:b} p{c:d}", "p{a:b}}q{c:d}", "p{a:b;@x;c:d} q{e:f}",
      "p{a:b} @media x { q{c:d} } r{e:f}", "p{a:[}]} q{c:d}", "p{a:b} /**/ q /**/ {c:d} /**/",
      "p{a:b\xc3\xa9} \xc3\xa9{c:d}", "p{a:b}q", "p{\xc3\xa9:1; -\xc3\xa9:2; a\xed\xa0\x80:3; b:\xc3\xa9url(x;y); c:4}",
  };
  for (const char* css : cases) {
    // Adds the input to every failure message in this scope, since the comparisons below print
    // only the two results.
    SCOPED_TRACE(css);
    EXPECT_EQ(describe(parse(css, false, true, true)), describe(parse(css, false, true, false)));
    // Repeated with at-rules collected, because that changes the path: an at-rule within a block
    // is then written out as text and splits the rule around it, where before it was skipped.
    Parsed quick = parse(css, true, true, true);
    Parsed tokens = parse(css, true, true, false);
    EXPECT_EQ(describe(quick), describe(tokens));
    EXPECT_EQ(quick.atRules, tokens.atRules);
  }
  auto dir = testing::corpusDir();
  // The corpus is optional: without it the test ends here, having run only the cases above.
  if (!dir) return;
  // Every style element of the corpus, and every whole document read as CSS.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    SCOPED_TRACE(entry.path().string());
    std::string html = testing::readFile(entry.path().string());
    std::string css = testing::styleElementsText(html);
    // The whole page is parsed as well, since markup gives long input that was never meant as CSS.
    // Both strings are locals of the loop body and outlive the views taken from them.
    for (std::string_view text : {std::string_view(css), std::string_view(html)}) {
      Parsed quick = parse(text, true, true, true);
      Parsed tokens = parse(text, true, true, false);
      // Compares the vectors themselves and not their description. A mismatch ends the test at
      // once, so a large corpus does not repeat the same failure page after page.
      ASSERT_EQ(quick.rules, tokens.rules);
      ASSERT_EQ(quick.declarations, tokens.declarations);
      ASSERT_EQ(quick.atRules, tokens.atRules);
    }
  }
}

// Ranges follow each other without gaps. The first rule has declarations 0 and 1, the empty one
// starts and ends at 2, and the last has declaration 2, so an empty rule still holds a valid
// position in the list.
TEST(CssRuleParser, RulesShareOneDeclarationList) {
  Parsed p = parse("a{x:1;y:2} b{} c{z:3}");
  ASSERT_EQ(p.rules.size(), 3u);
  EXPECT_EQ(p.rules[0].start, 0u);
  EXPECT_EQ(p.rules[0].end, 2u);
  EXPECT_EQ(p.rules[1].start, 2u);
  EXPECT_EQ(p.rules[1].end, 2u);
  EXPECT_EQ(p.rules[2].start, 2u);
  EXPECT_EQ(p.rules[2].end, 3u);
}

TEST(CssRuleParser, TextsBorrowFromTheSource) {
  // The text is a named string so that its address range can be compared with the results. "\63 "
  // is the escape for "c", and the space after the digits belongs to the escape, so the name reads
  // as "color".
  std::string css = "p { color: red; \\63 olor: blue }";
  Parsed p = parse(css);
  ASSERT_EQ(p.declarations.size(), 2u);
  const char* begin = css.data();
  const char* end = begin + css.size();
  EXPECT_TRUE(p.rules[0].selectors.data() >= begin && p.rules[0].selectors.data() < end);
  EXPECT_TRUE(p.declarations[0].name.data() >= begin && p.declarations[0].name.data() < end);
  // Only the name of the escaped declaration needs a copy; its value has no escape and still
  // points into the source.
  EXPECT_TRUE(p.declarations[1].value.data() >= begin && p.declarations[1].value.data() < end);
  // The escaped name is a copy.
  EXPECT_FALSE(p.declarations[1].name.data() >= begin && p.declarations[1].name.data() < end);
  EXPECT_EQ(p.declarations[1].name, "color");
}

TEST(CssRuleParser, AtRulesCollectedAsText) {
  struct Case {
    std::string_view css;
    std::string_view atRules;
    std::string_view rules;
  } cases[] = {
      {"@media print { p { color: red } } a { color: blue }", "@media print { p { color: red } } ",
       "[a ]{color= blue }"},
      {"@import url(a.css);@font-face{font-family:x}", "@import url(a.css); @font-face{font-family:x} ", ""},
      {"@import 'a.css'", "@import 'a.css'; ", ""},
      {"@media x { p { a: b }", "@media x { p { a: b }} ", ""},
      {"@CHARSET \"x\"; @page{margin:0}", "@page{margin:0} ", ""},
      // A later charset is not a rule: dropped like every at-rule CSS does not define.
      {"p{} @charset \"x\";", "", "[p]{}"},
      {"@m\\65 dia/*c*/ x {}", "@media/*c*/ x {} ", ""},
      // Text that merely starts with "@" (a configuration file, say) is not kept.
      {"@registry=https://npm.example/\n//npm.example/:_authToken=secret\n", "", ""},
      {"@reboot /usr/bin/backup { x }", "", ""},
      {"@unknown x; @font-face{a:b}", "@font-face{a:b} ", ""},
      {"@document url(x) { p { a: b } } @page :first {}", "@page :first {} ", ""},
      {"@MEDIA print{a{b:c}} @-webkit-keyframes k{from{a:b}} @-moz-document url-prefix(){p{a:b}}",
       "@MEDIA print{a{b:c}} @-webkit-keyframes k{from{a:b}} @-moz-document url-prefix(){p{a:b}} ", ""},
      {"@supports (display:grid){a{b:c}}@layer x;@container (width>1px){a{b:c}}",
       "@supports (display:grid){a{b:c}} @layer x; @container (width>1px){a{b:c}} ", ""},
      // Statements must have the shape CSS gives them; block at-rules need a block.
      {"@scope:registry=https://npm.example/\n//npm.example/:_authToken=secret\n", "", ""},
      {"@media print; @import x; @import url(a.css) {} @font-face; @namespace svg;", "", ""},
      {"@layer a, b.c; @layer {p{a:b}} @layer x{y}; @layer a:b;", "@layer a, b.c; @layer {p{a:b}} @layer x{y} ", ""},
      {"@namespace svg url(x); @namespace 'y'; @namespace URL(z); @import \"b.css\" print;",
       "@namespace svg url(x); @namespace 'y'; @namespace URL(z); @import \"b.css\" print; ", ""},
  };
  // Each kept rule is followed by one space, and what the input leaves open is completed: "@import
  // 'a.css'" gains a semicolon, and "@media x { p { a: b }" gains one brace. An escaped at-rule
  // name is written out plainly, so "@m\65 dia" becomes "@media". The second expectation checks
  // that style rules around the at-rules are still reported.
  for (const auto& c : cases) {
    Parsed p = parse(c.css, true);
    EXPECT_EQ(p.atRules, c.atRules) << c.css;
    EXPECT_EQ(describe(p), c.rules) << c.css;
  }
}

TEST(CssAtRules, OnlyDefinedAtRulesAreKnown) {
  // Names match without regard to case.
  for (std::string_view name :
       {"media", "MEDIA", "Supports", "container", "layer", "font-face", "keyframes", "-webkit-keyframes",
        "-moz-keyframes", "-o-keyframes", "page", "property", "counter-style", "font-feature-values",
        "font-palette-values", "namespace", "import", "scope", "starting-style", "view-transition", "position-try",
        "-moz-document", "-ms-viewport"}) {
    EXPECT_TRUE(isKnownAtRule(name)) << name;
  }
  // A name has to match as a whole, so one that is a letter short or long is refused. Prefixes are
  // accepted per name: "-ms-viewport" is known but "-ms-keyframes" is not, so cutting off the
  // prefix before the lookup would give wrong answers here.
  for (std::string_view name : {"", "charset", "document", "-webkit-document", "-ms-keyframes", "keyframe", "medias",
                                "registry", "reboot", "font-face-x", "a-very-long-name-beyond-any-known-one"}) {
    EXPECT_FALSE(isKnownAtRule(name)) << name;
  }
}

TEST(CssRuleParser, RulesWrittenAsTextAmongAtRules) {
  // The filter stands in for a selector parser: it refuses selectors holding "!".
  auto noBang = [](std::string_view selectors) { return selectors.find('!') == std::string_view::npos; };
  struct Case {
    std::string_view css, text;
  } cases[] = {
      {"p { color: red } @page{margin:0} a, b{x:1;y:2}", "p{color:red;} @page{margin:0} a, b{x:1;y:2;} "},
      // Declarations are rebuilt (values self-contained): what is not a declaration
      // is never copied.
      {"main { int x = 1; printf(secret); } q { a: b; junk here; c: d }", "q{a:b;c:d;} "},
      {"!x { a: b } { a: b } p {}", ""},
      {"p /* c */ { a: b", "p /* c */{a:b;} "},
  };
  // Set up by hand because parse() has no parameter for the filter. Each case gets fresh vectors,
  // so the check that they stay empty means something.
  for (const Case& c : cases) {
    TextArena names;
    std::vector<Declaration> declarations;
    std::vector<Rule> rules;
    std::string text;
    StylesheetOptions options;
    options.atRulesText = &text;
    // Style rules go to the text alone. They are written between the at-rules in source order, as
    // "p{color:red;}", and a rule writes nothing when the filter refuses its selectors, when its
    // prelude is empty or when it has no valid declaration.
    options.keepQualifiedRules = false;
    options.keepRuleText = noBang;
    parseStylesheet(c.css, declarations, rules, names, options);
    EXPECT_EQ(text, c.text) << c.css;
    EXPECT_TRUE(rules.empty() && declarations.empty()) << c.css;
  }
}

TEST(CssRuleParser, OpenConstructsAreClosedAtTheEnd) {
  struct Case {
    std::string_view text, closed;
  } cases[] = {
      {"", ""},
      {"@media x{p{a:b}} ", "@media x{p{a:b}} "},
      {"@media x{ p { a: \"} ", "@media x{ p { a: \"} \"}}"},
      {"@media x{ p { a: 'b\\", "@media x{ p { a: 'b\\ '}}"},
      {"@media x{ /* c", "@media x{ /* c*/}"},
      {"@media x{ p { background: url(a.png", "@media x{ p { background: url(a.png)}}"},
      {"@media x{ p { background: url( 'a.png'", "@media x{ p { background: url( 'a.png')}}"},
      {"@media x{ p { a: calc(1px + [", "@media x{ p { a: calc(1px + [])}}"},
      {"@media x{ p { a: \"b\nc", "@media x{ p { a: \"b\nc}}"},  // a newline ends a string
      {"@media x{ p { a: ( } ", "@media x{ p { a: ( } )}}"},  // "}" does not close "("
      {"@page{a:\\{}", "@page{a:\\{}"},
      {"@font-face{src:xurl(a}", "@font-face{src:xurl(a})}"},
  };
  for (const Case& c : cases) {
    std::string text = "kept before|" + std::string(c.text);
    // The offset 12 is the length of "kept before|", the part that must come back unchanged.
    // Closers are added innermost first, so "calc(1px + [" gets "])" and then the braces. After a
    // final backslash a space goes in before the quote; otherwise the backslash would escape the
    // quote and the string would stay open. An escaped brace opens nothing and needs no closer.
    closeOpenConstructs(text, 12);
    EXPECT_EQ(text, "kept before|" + std::string(c.closed)) << c.text;
  }
}

TEST(CssRuleParser, QualifiedRulesDroppedWhenNotKept) {
  // Style rules inside a collected at-rule are part of its text, so switching off rules removes
  // the one for "a" but leaves "b{z:2}" within the media block.
  Parsed p = parse("a{x:1} @media y {b{z:2}}", true, false);
  EXPECT_TRUE(p.rules.empty());
  EXPECT_TRUE(p.declarations.empty());
  EXPECT_EQ(p.atRules, "@media y {b{z:2}} ");
}

TEST(CssRuleParser, Capacities) {
  // The expected numbers fit one declaration per 30 bytes with a minimum of 16, and a third as
  // many rules, rounded down: 3015 bytes give 100.5, so 101 declarations and 33 rules, while empty
  // input gives 16 and 5.
  EXPECT_EQ(declarationCapacity(0), 16u);
  EXPECT_EQ(declarationCapacity(480), 16u);
  EXPECT_EQ(declarationCapacity(3000), 100u);
  EXPECT_EQ(declarationCapacity(3014), 100u);
  EXPECT_EQ(declarationCapacity(3015), 101u);  // 100.5 rounds away from zero
  EXPECT_EQ(ruleCapacity(3015), 33u);
  EXPECT_EQ(ruleCapacity(0), 5u);
  std::vector<Declaration> declarations;
  std::vector<Rule> rules;
  reserveForStylesheet(3015, declarations, rules);
  // A vector may reserve more than it was asked for, so only a lower limit can be checked.
  EXPECT_GE(declarations.capacity(), 101u);
  EXPECT_GE(rules.capacity(), 33u);
}

// Every entry of a declaration list as "name=value" or "!error text [source]".
std::string entries(std::string_view text, bool quick = true) {
  // The output string copies all it shows, so the arena is needed only until the loop ends.
  TextArena names;
  std::string out;
  auto it = parseDeclarationList(text, names);
  it.setQuickReading(quick);
  // Two layers are unpacked here. An empty outer result means the list has ended; inside it there
  // is either a declaration or an error. An error does not end the loop, as the next call goes on
  // with the entry after it.
  while (auto entry = it.next()) {
    if (!out.empty()) out += " | ";
    if (entry->has_value()) {
      out += entry->value().name;
      out += '=';
      out += entry->value().value;
    } else {
      out += '!';
      out += entry->error().text();
      out += " [";
      out += entry->error().source;
      out += ']';
    }
  }
  return out;
}

TEST(CssDeclarationList, EntriesAndErrorTexts) {
  struct Case {
    std::string_view text;
    std::string_view entries;
  } cases[] = {
      {"color: red; font-weight bold", "color= red | !Unexpected token: Ident(\"bold\") [font-weight bold]"},
      {"@media x", "!Invalid @ rule: media [@media x]"},
      {"color", "!End of input [color]"},
      {"color; a: b", "!End of input [color] | a= b"},
      {"color: red }", "color= red }"},
      {"} color: red", "color= red"},
      {"a: b;; ;c:d", "a= b | c=d"},
      {"color: 12px", "color= 12px"},
      {"a 1", "!Unexpected token: Number { has_sign: false, value: 1.0, int_value: Some(1) } [a 1]"},
      {"a +1.5", "!Unexpected token: Number { has_sign: true, value: 1.5, int_value: None } [a +1.5]"},
      {"a 50%", "!Unexpected token: Percentage { has_sign: false, unit_value: 0.5, int_value: Some(50) } [a 50%]"},
      {"a -2px", "!Unexpected token: Dimension { has_sign: true, value: -2.0, int_value: Some(-2), unit: \"px\" } "
                 "[a -2px]"},
      {"a +", "!Unexpected token: Delim('+') [a +]"},
      {"a \"q\\\"\"", "!Unexpected token: QuotedString(\"q\\\"\") [a \"q\\\"\"]"},
      {"a {b}", "!Unexpected token: CurlyBracketBlock [a {b}]"},
      {"a {b} c: d", "!Unexpected token: CurlyBracketBlock [a {b}] | c= d"},
      // An identifier entry reports the declaration's error, even when it reads as
      // a nested rule; other nested rules are rejected as such.
      {"span { color: blue } a: b", "!Unexpected token: CurlyBracketBlock [span { color: blue }] | a= b"},
      {".a { color: blue } a: b", "!Invalid qualified rule [.a { color: blue }] | a= b"},
      {"{} a: b", "!Invalid qualified rule [{}] | a= b"},
      {"1px; a: b", "!End of input [1px] | a= b"},
      {"a #b", "!Unexpected token: IDHash(\"b\") [a #b]"},
      {"a #1", "!Unexpected token: Hash(\"1\") [a #1]"},
      {"a url(x)", "!Unexpected token: UnquotedUrl(\"x\") [a url(x)]"},
      {"a f(x)", "!Unexpected token: Function(\"f\") [a f(x)]"},
      {"a ~=", "!Unexpected token: IncludeMatch [a ~=]"},
  };
  // The source in brackets leaves out the semicolon that ended the entry. A block ends a failed
  // entry too, which is why "a {b} c: d" still yields "c= d". In number tokens has_sign tells
  // whether a sign was written, so it is true for +1.5, and int_value is None there because of the
  // fraction. A percentage is stored divided by 100: 50% has unit_value 0.5. A closing brace is
  // skipped at the start of an entry but kept within a value.
  for (const auto& c : cases) {
    EXPECT_EQ(entries(c.text), c.entries) << c.text;
    EXPECT_EQ(entries(c.text, false), c.entries) << c.text;
  }
}

// The quick reading of `style` attributes gives the entries of token reading.
TEST(CssDeclarationList, QuickReadingAgreesWithTokenReading) {
  const char* cases[] = {
      "color: red", "color: red;", " a : b ; ; c:d ", "a: f(x;y) ; b: c", "a: f(x", "a: url(x;y); b: c",
      "a: url(x", "a: 'x;y'; b: c", "a: 'x", "a: b /* c */", "a: b /* c", "/* c */ a: b", "a: b } c: d",
      "a: (}) ; b: c", "a: [;]; b: c", "a: b\\; c: d", "-a: 1; --b: 2; -1: 3", "a:", "a", "a b", ";;;", "}",
      "a: b; } c: d", "a: b !important ; c: d!important", "a\\b: c", "a\xc3\xa9: b", "a: b\r\n", "a:b;c:d;e:f", "\xc3\xa9: 1; \xed\xa0\x80: 2; c: 3",
  };
  for (const char* text : cases) EXPECT_EQ(entries(text, true), entries(text, false)) << text;
  auto dir = testing::corpusDir();
  if (!dir) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    std::string html = testing::readFile(entry.path().string());
    // Every double-quoted style attribute, as written.
    for (size_t at = html.find("style=\""); at != std::string::npos; at = html.find("style=\"", at + 1)) {
      // 7 is the length of the searched text, style=" with its quote, so the value runs from at +
      // 7 up to the next double quote. Character references in it are not decoded.
      size_t close = html.find('"', at + 7);
      // With no quote left, no later match could have a closing one either.
      if (close == std::string::npos) break;
      std::string_view value(html.data() + at + 7, close - at - 7);
      ASSERT_EQ(entries(value, true), entries(value, false)) << value;
    }
  }
}

TEST(CssDeclarationList, ErrorKindsConvertToParseErrors) {
  // The inline form must carry the same wording that entries() reads from the error itself.
  EXPECT_EQ(ParseError::atRuleBodyInvalid().toInlineError(), InlineError::parse("Invalid @ rule body"));
  EXPECT_EQ(ParseError::custom().text(), "Unknown error");
  EXPECT_EQ(ParseError::qualifiedRuleInvalid().text(), "Invalid qualified rule");
  EXPECT_EQ(ParseError::endOfInput().toInlineError().text(), "End of input");
}

// Sizes that would take minutes if anything were quadratic or recursive.
TEST(CssRobustness, DeepNestingAndLongInputs) {
  constexpr size_t kDepth = 1000000;
  for (char open : {'{', '(', '['}) {
    std::string css = "p { a: " + std::string(kDepth, open);
    Parsed p = parse(css);
    ASSERT_EQ(p.declarations.size(), 1u);
    // The value is the space after the colon plus all the opening brackets. Nothing closes them,
    // so it runs to the end of the input.
    EXPECT_EQ(p.declarations[0].value.size(), kDepth + 1);
    std::string top(kDepth, open);
    // "{{{..." is a rule with an empty prelude; "(((..." a prelude without a block.
    EXPECT_EQ(parse(top, true).rules.size(), open == '{' ? 1u : 0u);
    // Only the first 14 characters are compared, as the rest of the entry repeats the input of a
    // million brackets.
    EXPECT_EQ(entries(top).substr(0, 14), open == '{' ? "!Invalid quali" : "!End of input ");
    std::string at = "@media " + top;
    // "@media {{{..." is kept whole; "@media (((..." never reaches a block and is dropped.
    EXPECT_EQ(parse(at, true).atRules.size(), open == '{' ? at.size() + 2 : 0u);
  }
  // Escapes and URLs make skipping fall back to the tokenizer; it must not rescan.
  for (std::string_view unit : {"\\x ", "xurl(", "url(a)", "'\\'", "u"}) {
    std::string css = "p { a: ";
    for (int i = 0; i < 200000; ++i) css += unit;
    // "xurl(" opens 200000 functions that never close, so "; b: c }" falls inside the first value
    // and one declaration is left. The quote unit works in pairs: one opens a string and escapes a
    // quote, the next closes it, so the even count leaves no string open and b is read. The joined
    // text is a temporary, and q may only be asked for its size after this line.
    Parsed q = parse(css + "; b: c }");
    ASSERT_EQ(q.declarations.size(), unit == "xurl(" ? 1u : 2u) << unit;
  }
  std::string many;
  // Each piece gives one rule and one declaration, since "d e" and "f" both lack a colon and are
  // dropped.
  for (int i = 0; i < 200000; ++i) many += "a{b:c;d e;f}";
  Parsed p = parse(many);
  EXPECT_EQ(p.rules.size(), 200000u);
  EXPECT_EQ(p.declarations.size(), 200000u);
  std::string decls;
  for (int i = 0; i < 200000; ++i) decls += "x y z;";
  size_t count = 0;
  TextArena names;
  auto it = parseDeclarationList(decls, names);
  while (it.next()) ++count;
  // Each "x y z;" must count as exactly one failed entry: recovery goes to the semicolon and does
  // not try again at "y" or "z".
  EXPECT_EQ(count, 200000u);
}

}  // namespace
}  // namespace velarn::css
