// The matcher over an element view of the tests' own (test_tree.h): what it answers
// follows from the ElementView questions alone, with no HTML document behind them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "selectors/matcher.h"
#include "selectors/parser.h"
#include "test_tree.h"

namespace velarn::selectors {
namespace {

using testing::TestElement;
using testing::TestTree;

// <html t=html>
//   <body t=body>
//     <div t=div id=main class="box wide">
//       <p t=p1 class=a>text</p>  <p t=p2></p>  <a t=link href=x></a>
//       <span t=s1 lang=en-US> </span>  <svg:p t=svgp></svg:p>
void buildSample(TestTree& t) {
  uint32_t html = t.element(0, "html", {{"t", "html"}});
  uint32_t body = t.element(html, "body", {{"t", "body"}});
  uint32_t div = t.element(body, "div", {{"t", "div"}, {"id", "main"}, {"class", "box wide"}});
  t.text(t.element(div, "p", {{"t", "p1"}, {"class", "a"}}), "text");
  t.element(div, "p", {{"t", "p2"}});
  t.text(div, "");
  t.element(div, "a", {{"t", "link"}, {"href", "x"}});
  t.text(t.element(div, "span", {{"t", "s1"}, {"lang", "en-US"}}), " ");
  t.element(div, "p", {{"t", "svgp"}}, atoms::ns_svg);
}

// The `t` labels of the elements `selector` matches, in tree order; "invalid" when it
// does not parse.
std::string matchLabels(TestTree& tree, std::string_view selector) {
  auto list = parseSelectorList(selector, &tree.atoms());
  if (!list) return "invalid";
  MatchCaches caches;
  Matcher<TestElement> matcher(*list, caches);
  std::string out;
  for (uint32_t i = 1; i < tree.size(); ++i) {
    if (!tree.node(i).element || !matcher.matches(TestElement(tree, i))) continue;
    if (!out.empty()) out += ' ';
    out += *tree.attribute(i, "t");
  }
  return out;
}

TEST(SelectorMatcherOverView, AnswersFromTheViewAlone) {
  struct Case {
    const char* selector;
    const char* matches;
  };
  const Case cases[] = {
      {"p", "p1 p2 svgp"},
      {"div > p:first-child", "p1"},
      {"p + p", "p2"},
      {"p ~ span", "s1"},
      {"#main .a", "p1"},
      {".box.wide > :nth-child(2)", "p2"},
      {"div > :nth-last-child(1)", "svgp"},
      {"p:nth-of-type(2)", "p2"},
      {"p:last-of-type", "p2 svgp"},
      {":empty", "p2 link svgp"},
      {":root", "html"},
      {":any-link", "link"},
      {"[lang|=en]", "s1"},
      {"[t$='2']", "p2"},
      {"[href]", "link"},
      {":is(a, span)", "link s1"},
      {"div > :not(p)", "link s1"},
      {"div:has(> a)", "div"},
      {"body:has(span[lang])", "body"},
      {"html > div", ""},
      {"p:", "invalid"},
  };
  TestTree tree;
  buildSample(tree);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(matchLabels(tree, c.selector), c.matches);
  }
}

}  // namespace
}  // namespace velarn::selectors
