/*
 * Checks the selector parser with tables of texts it must accept or refuse, with a comparison of
 * its two ways of reading, and with exact results at the nesting limit and for specificity. Most
 * tests call parseSelectorList with a null atom table and look at the list or error it returns.
 * The comparison instead keeps two SelectorParser objects and their output lists alive across all
 * its texts, so anything left over from one parse can show up in the next. It also runs over the
 * style sheets of a corpus when one is present.
 */
#include "selectors/parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "css/rule_parser.h"
#include "support/corpus_text.h"
#include "support/paths.h"

namespace velarn::selectors {
namespace {

// Some entries look broken but must pass. The lists in :is() are forgiving, so an unknown or
// pseudo-element branch is dropped and even an empty list is valid. The end of the text closes an
// open bracket or parenthesis, as in "[a=b". In ".\\31 23" the parser sees a hex escape for the
// digit 1, ended by the space, so the class name is 123.
TEST(SelectorParser, AcceptsTheDialect) {
  const char* valid[] = {"*",
                         "div",
                         "DIV",
                         "*|div",
                         "|div",
                         "*|*",
                         "|*",
                         "#main",
                         ".a",
                         "div.a#b.c",
                         "[href]",
                         "[ href ]",
                         "[*|href]",
                         "[|href]",
                         "[a=b]",
                         "[a='b']",
                         "[a~=b]",
                         "[a|=b]",
                         "[a^=b]",
                         "[a$=b]",
                         "[a*=b]",
                         "[a=b i]",
                         "[a=b S]",
                         "[a=\"b\"i]",
                         "a b",
                         "a > b",
                         "a>b",
                         "a + b",
                         "a~b",
                         "  a  ",
                         "a /* c */ b",
                         "a, b",
                         ":root",
                         ":EMPTY",
                         ":first-child",
                         ":last-child",
                         ":only-child",
                         ":first-of-type",
                         ":last-of-type",
                         ":only-of-type",
                         ":nth-child(2n+1)",
                         ":nth-child( -n + 3 )",
                         ":nth-child(odd)",
                         ":nth-child(EVEN)",
                         ":nth-child(5)",
                         ":nth-child(+5)",
                         ":nth-child(n)",
                         ":nth-child(+n)",
                         ":nth-child(-n-1)",
                         ":nth-child(n- 1)",
                         ":nth-child(2n - 1)",
                         ":nth-child(3N+0)",
                         ":nth-last-child(2)",
                         ":nth-of-type(2n)",
                         ":nth-last-of-type(1)",
                         ":nth-child(2n of .a, p)",
                         ":not(a)",
                         ":not(a, .b > c)",
                         ":is(a, b)",
                         ":where(a b)",
                         ":is()",
                         ":is(a, :foo)",
                         ":is(::before, a)",
                         ":has(> p)",
                         ":has(+ p, ~ q, r s)",
                         ":not(:has(p))",
                         ":any-link",
                         ":link",
                         ":visited",
                         ":active",
                         ":focus",
                         ":HOVER",
                         ":enabled",
                         ":disabled",
                         ":checked",
                         ":indeterminate",
                         "a:is(b",
                         "[a=b",
                         ".\\31 23",
                         "#\\31 23"};
  for (const char* text : valid) {
    EXPECT_TRUE(parseSelectorList(text, nullptr).has_value()) << text;
  }
}

// Several entries are near twins of accepted ones: "+ n" fails where "+n" passes, "ns|div" names a
// prefix where "*|div" needs none, and :not(::before) fails because :not() is not forgiving. A
// :has() inside another is refused even through :not(), although :not(:has(p)) alone is fine.
TEST(SelectorParser, RejectsPseudoElementsUnknownPseudoClassesAndBadSyntax) {
  const char* invalid[] = {"",
                           " ",
                           ",",
                           "a,",
                           ",a",
                           "a,,b",
                           "p::before",
                           "p:before",
                           "p::first-line",
                           ":first-line",
                           ":lang(en)",
                           ":dir(ltr)",
                           ":hover()",
                           ":target",
                           ":scope",
                           ":matches(a)",
                           ":-webkit-any(a)",
                           "ns|div",
                           "[ns|a]",
                           "div|",
                           "#1",
                           "#",
                           ".",
                           ".1",
                           "a >",
                           "> a",
                           "a > > b",
                           "a + ~ b",
                           "[]",
                           "[a=]",
                           "[a=1]",
                           "[a b]",
                           "[a=b x]",
                           "[a=b i s]",
                           ":not()",
                           ":not(a,)",
                           ":has()",
                           ":has(:has(a))",
                           ":has(:not(:has(b)))",
                           ":nth-child()",
                           ":nth-child(n+)",
                           ":nth-child(+ n)",
                           ":nth-child(1.5)",
                           ":nth-child(2n+1.5)",
                           ":nth-child(3 of)",
                           ":nth-child(2n of)",
                           ":nth-of-type(2n of p)",
                           ":nth-child(n of :foo)",
                           "a{",
                           "a}",
                           "<!--",
                           "a ! b",
                           "a:",
                           "@a",
                           "a)",
                           ":not(::before)",
                           "a|b"};
  for (const char* text : invalid) {
    EXPECT_FALSE(parseSelectorList(text, nullptr).has_value()) << text;
  }
}

// Plain selector lists are read from the bytes, the rest token by token: both
// readings must accept the same texts and build the same lists.
TEST(SelectorParser, QuickReadingAgreesWithTokenReading) {
  // The names a parsed document would hold beside the built-in ones.
  AtomTable atoms;
  // The name x-unknown, used in the cases below, is not interned here, so both readings also meet
  // a name that was not added for them.
  for (const char* name : {"p", "a", "svg", "foreignObject", "my-el"}) atoms.intern(name);
  SelectorParser quick;
  SelectorParser tokens;
  tokens.setQuick(false);
  // Both lists are reused for every text, so each parse has to replace what the one before it left
  // there.
  SelectorList a;
  SelectorList b;
  auto compare = [&](std::string_view text) {
    SCOPED_TRACE(text);
    auto x = quick.parse(text, &atoms, a);
    auto y = tokens.parse(text, &atoms, b);
    // Both must agree on acceptance before the lists mean anything; after a refusal their content
    // is not compared. A failed ASSERT leaves only this lambda, so the remaining texts still run.
    ASSERT_EQ(x.has_value(), y.has_value());
    if (x) {
      EXPECT_TRUE(a == b);
    }
  };
  const char* cases[] = {
      "p", "P", "*", "p.a", "p#b.c.d", "#a#b", ".a.a", "foreignObject", "foreignobject", "my-el", "x-unknown",
      "a b", "a > b", "a>b", "a + b", "a+b", "a ~ b", "a~b", " \t\na\f\r b ", "a b > c + d ~ e *",
      "a, b", "a,b , c.d", "#x, .y > z", "a\tb", "_a", "-a", "--a", "--", "-_", "h1", "-1", "-", "-->", "a-->b",
      ".-a", ".--", ".-->", "#-a", "#--", "#-1", "#1", ".1", ".a1", "a +1", "a +.5", "a +.b", "a+-b", "a ++ b",
      "a > > b", "a >", "> a", "a,", ",a", "a,,b", "", " ", "*a", "a*", "a.b*", ".a#b c", "a\\62", "a(",
      ".a(", "a\xc3\xa9", "a:hover", "a[b]", "a | b", "a b ,", "a/**/b", "1a", "a\x80", "/**/a/**/ /**/b/**/,/**/c/**/",
      "a/**/.b", "a/**/>b", "a /* x", "a /* x */", ". /**/a", "#/**/a", "a /*/ b", "a /**/ + /**/ 1", "a/*/",
      "a:hover", "A:LINK", "a:visited.b:focus", ":root", "p:first-child", ":only-child:only-of-type",
      "li:last-of-type > a:any-link", ":empty:first-of-type:last-child", "a:unknown", "a::before", "a:before",
      "a:", "a:1", "a:hover(", "a:not(b)", "a:-x", "a:/**/hover", "a:hover/**/b", ":checked:disabled:enabled",
      ":active:indeterminate", ".\xc3\xa9t\xc3\xa9", "#\xc3\xa9", "\xc3\xa9l", "a.b\xed\xa0\x80", "a.\xed\xa0\x80",
      "-\xc3\xa9", ".-\xc3\xa9 > \xe2\x82\xac"};
  for (const char* text : cases) compare(text);
  // Given with its length, because as a plain C string it would end at the NUL and test only "a".
  compare(std::string_view("a\0b", 3));
  // More compounds and names than any one rule writes, with saturating counts.
  std::string many;
  // Each round adds one id, one class and one type, so all three counts reach 1100, past the 1023
  // that a specificity field can hold.
  for (int i = 0; i < 1100; ++i) many += "#i.c" + std::to_string(i % 7) + " p ";
  compare(many);
  auto dir = testing::corpusDir();
  // Without a corpus the test ends here, with the cases above already compared.
  if (!dir) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    std::string html = testing::readFile(entry.path().string());
    std::string css = testing::styleElementsText(html);
    TextArena names;
    std::vector<css::Declaration> declarations;
    std::vector<css::Rule> rules;
    css::parseStylesheet(css, declarations, rules, names);
    for (const css::Rule& rule : rules) compare(rule.selectors);
  }
}

TEST(SelectorParser, NestingIsBounded) {
  // Builds balanced text: ":is(" at depth 2 gives ":is(:is(a))". Each opener must therefore hold
  // exactly one unclosed parenthesis.
  auto nested = [](const char* open, size_t depth) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += "a";
    for (size_t i = 0; i < depth; ++i) s += ")";
    return s;
  };
  EXPECT_TRUE(parseSelectorList(nested(":is(", kMaxNesting), nullptr).has_value());
  EXPECT_FALSE(parseSelectorList(nested(":is(", kMaxNesting + 1), nullptr).has_value());
  // Far deeper input is refused without deep recursion, also inside forgiving lists.
  for (const char* open : {":is(", ":not(", ":where(", ":nth-child(n of "}) {
    auto r = parseSelectorList(nested(open, 10000), nullptr);
    ASSERT_FALSE(r.has_value()) << open;
    EXPECT_EQ(r.error().reason, "nested too deeply") << open;
  }
  EXPECT_FALSE(parseSelectorList(":has(" + nested(":is(", 10000) + ")", nullptr).has_value());
}

// The columns are ids, then classes with attributes and pseudo-classes, then types. :is(), :not()
// and :has() count as their most specific argument and :where() as nothing. :nth-child(2n of #a,
// .b) adds its own pseudo-class to the id of #a, giving 1, 1, 0.
TEST(SelectorParser, SpecificityFollowsSelectorsLevel4) {
  struct Case {
    const char* selector;
    uint32_t a, b, c;
  } cases[] = {
      {"*", 0, 0, 0},
      {"div", 0, 0, 1},
      {"*|div", 0, 0, 1},
      {"#x", 1, 0, 0},
      {".a.b", 0, 2, 0},
      {"[href]", 0, 1, 0},
      {"a:hover", 0, 1, 1},
      {"ul li:first-child", 0, 1, 2},
      {":only-child", 0, 1, 0},
      {"#a .b c", 1, 1, 1},
      {":is(#a, .b, c)", 1, 0, 0},
      {":not(.a, #b)", 1, 0, 0},
      {":where(#a, .b)", 0, 0, 0},
      {"div:where(#a) p", 0, 0, 2},
      {":has(> #a, b)", 1, 0, 0},
      {":nth-child(2n of #a, .b)", 1, 1, 0},
      {":nth-last-child(1)", 0, 1, 0},
      {":is(:foo, .a)", 0, 1, 0},
      {":is()", 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto list = parseSelectorList(c.selector, nullptr);
    ASSERT_TRUE(list.has_value()) << c.selector;
    EXPECT_EQ(list->firstSpecificity(), packSpecificity(c.a, c.b, c.c)) << c.selector;
  }
}

TEST(SelectorParser, SpecificityIsPackedAndSaturates) {
  EXPECT_EQ(packSpecificity(1, 2, 3), (1u << 20) | (2u << 10) | 3u);
  std::string many;
  // The 1100 classes must stop at 1023, the most ten bits hold. Unclamped, 1100 is 1024 + 76, so
  // the carry would turn one id into two and leave 76 classes.
  for (int i = 0; i < 1100; ++i) many += ".a";
  auto list = parseSelectorList(many + "#x", nullptr);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->firstSpecificity(), packSpecificity(1, 1023, 0));
}

// The value comes from h1 alone, although #y is the most specific of the three; the other two
// still count in complexCount.
TEST(SelectorParser, ReportsTheFirstSelectorsSpecificity) {
  auto list = parseSelectorList("h1, .x, #y", nullptr);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->firstSpecificity(), packSpecificity(0, 0, 1));
  EXPECT_EQ(list->top().complexCount, 3u);
}

}  // namespace
}  // namespace velarn::selectors
