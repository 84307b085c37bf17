/*
 * Checks which elements a selector picks from a parsed document, in what order and with what
 * specificity. The tests with fixed answers mostly go through names(), which drains the selection
 * returned by select() into one string, so an expected value pins both the matches and their
 * order. The last two tests instead compare two routes to the same answer: select() without an
 * index, or a bare Matcher, against select() given an ElementIndex. Selectors run on one document
 * may share a SelectorCaches object; a second document gets its own.
 */
#include "inliner/select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/parser.h"
#include "selectors/matcher.h"
#include "selectors/parser.h"

namespace velarn {
namespace {

using selectors::packSpecificity;

// Local names of the matched elements, with their id attribute when present.
std::string names(const html::Document& doc, std::string_view selector, SelectorCaches& caches) {
  auto selection = select(doc, selector, caches);
  // "invalid" keeps a rejected selector apart from a valid one that matches nothing, which gives
  // "".
  if (!selection) return "invalid";
  std::string out;
  while (std::optional<html::NodeId> id = selection->next()) {
    // The separator depends on the text so far, not on a count, so a first element with an empty
    // name leaves no trace. That is why the fragment placeholder does not show in the ":root"
    // result below.
    if (!out.empty()) out += ' ';
    out += doc.element(*id).name.local.text();
    std::string_view value;
    if (doc.attributeValue(*id, atoms::id, value)) out += "#" + std::string(value);
  }
  return out;
}

// One bad part fails the whole text: "p," starts with a valid selector and still gives no
// selection.
TEST(Select, ReportsFailureForUnsupportedSyntax) {
  html::Document doc = html::parseDocument("<p>x</p>", 16);
  SelectorCaches caches;
  for (const char* s : {"p::before", "p:lang(en)", "p:before", "", "p,", "ns|p", ":hover()"}) {
    EXPECT_FALSE(select(doc, s, caches).has_value()) << s;
  }
}

// The list "h1, .x" reports (0,0,1), the value of h1, even while it yields the p that matched
// through .x, whose own value is (0,1,0). A caller that needs the specificity of each part has to
// select the parts separately.
TEST(Select, FirstSelectorsSpecificityForEveryMatch) {
  html::Document doc = html::parseDocument("<h1>a</h1><p class=x>b</p>", 16);
  SelectorCaches caches;
  auto selection = select(doc, "h1, .x", caches);
  ASSERT_TRUE(selection.has_value());
  EXPECT_EQ(selection->specificity(), packSpecificity(0, 0, 1));
  // Each next() consumes a match, so these three lines must stay in document order: h1, p, then
  // the end.
  EXPECT_EQ(doc.element(*selection->next()).name.local, atoms::h1);
  EXPECT_EQ(doc.element(*selection->next()).name.local, atoms::p);
  EXPECT_FALSE(selection->next().has_value());
}

TEST(Select, ParsedDocuments) {
  // Details the cases lean on: whitespace and a comment stand around the paragraphs, p2 holds a
  // single space, the &nbsp; joins "a" and "b" into one class name, a1 has an href with no value,
  // and the table has no tbody tag, which the parser supplies.
  html::Document doc = html::parseDocument(
      "<!doctype html><div id=d>\n  <p id=p1></p><!-- c --><p id=p2> </p></div>"
      "<ul>\n <li id=l1><li id=l2 class='a&nbsp;b'></ul><a id=a1 href>x</a><a id=a2>y</a>"
      "<svg><foreignObject id='fo'/><rect id='r' viewBox='0'/><a id='sa' xlink:href='x'/></svg>"
      "<table><tr><td id=c></table><INPUT id=i disabled>",
      64);
  SelectorCaches caches;
  // Text and comments are not siblings, so p1 is still :first-child and "p + p" finds p2, but the
  // space in p2 is enough to make it not :empty. An empty href makes a1 a link, while the
  // xlink:href of the SVG anchor does not make that one a link.
  struct Case {
    const char* selector;
    const char* expected;
  } cases[] = {
      {":root", "html"},
      {"div:has(> p)", "div#d"},
      {"p:first-child", "p#p1"},
      {"li:first-child", "li#l1"},
      {"p:empty", "p#p1"},
      {"p + p", "p#p2"},
      {".a, .b", ""},
      {"a:link", "a#a1"},
      {"a:any-link, a:hover", "a#a1"},
      {"input:disabled, input:checked", ""},
      {"foreignObject", "foreignObject#fo"},
      {"svg [viewBox]", "rect#r"},
      {"svg > *", "foreignObject#fo rect#r a#sa"},
      // xlink:href carries a prefix: only the any-namespace form finds it.
      {"[href]", "a#a1"},
      {"[*|href]", "a#a1 a#sa"},
      {"[*|href=x]", "a#sa"},
      {"svg a:any-link", ""},
      {"table > tbody > tr > td", "td#c"},
      {"BODY > UL > LI:nth-child(2)", "li#l2"},
      {"#p1 ~ p", "p#p2"},
      {"p:is(#p1, #p2):not(:empty)", "p#p2"},
  };
  for (const Case& c : cases) EXPECT_EQ(names(doc, c.selector, caches), c.expected) << c.selector;
}

// The top-level elements count as siblings of one another only: h1, p1 and p2 are children 1, 2
// and 3, so p:nth-child(3) is p2 and no p is the first child.
TEST(Select, FragmentsIgnoreTheirPlaceholderAsSibling) {
  html::Document doc = html::parseFragment("<h1 id=h>a</h1><p id=p1>a</p><p id=p2>b</p>", 16);
  SelectorCaches caches;
  EXPECT_EQ(names(doc, "p:first-child", caches), "");
  EXPECT_EQ(names(doc, "h1:first-child", caches), "h1#h");
  EXPECT_EQ(names(doc, "h1 + p", caches), "p#p1");
  EXPECT_EQ(names(doc, "p:first-of-type", caches), "p#p1");
  EXPECT_EQ(names(doc, "p:nth-child(3)", caches), "p#p2");
  // :root still holds for every top-level element (and the empty placeholder).
  EXPECT_EQ(names(doc, ":root", caches), "html h1#h p#p1 p#p2");
  html::Document two = html::parseFragment("<p>a</p><p>b</p>", 16);
  SelectorCaches caches2;
  auto selection = select(two, "p:first-child", caches2);
  // Counting the matches directly shows that exactly one of the two paragraphs is a first child.
  ASSERT_TRUE(selection.has_value());
  ASSERT_TRUE(selection->next().has_value());
  EXPECT_FALSE(selection->next().has_value());
}

// The omitted end tags still give three sibling items. All four selectors use the same caches, so
// a position remembered for one direction or formula must not answer another: with three items,
// nth-child(4) has to stay empty after nth-child(2) matched.
TEST(Select, CachesAreSharedAcrossSelections) {
  html::Document doc = html::parseDocument("<ul><li><li><li></ul>", 16);
  SelectorCaches caches;
  EXPECT_EQ(names(doc, "li:nth-last-child(1)", caches), "li");
  EXPECT_EQ(names(doc, "li:nth-last-child(3)", caches), "li");
  EXPECT_EQ(names(doc, "li:nth-child(2)", caches), "li");
  EXPECT_EQ(names(doc, "li:nth-child(4)", caches), "");
}

// The index and its ancestor filter only skip elements that cannot match: every
// selector gives the same elements with and without them.
TEST(Select, IndexAndAncestorFilterChangeNoResult) {
  // Class "a" is written twice on the b element, so an index group that listed it twice would
  // yield it twice. The foreignObject name and the mi element bring in names from outside HTML.
  html::Document doc = html::parseDocument(
      "<div id=w class='a b'><section class=x><p class=y>1</p></section><p class=y>2</p>"
      "<span class=x></span><p class=y><i>3</i></p></div><table><tr><td><p class=y>4</td></table>"
      "<svg><foreignObject><p class=y>5</p></foreignObject></svg><template><p class=y>6</p></template>"
      "<b class='a  a'></b><i id=w class=a>7</i><math><mi class=y></mi></math>",
      16);
  // Near misses matter here: "w" is an id and not a class, so ".w .x + .y" finds nothing, and
  // ".a\20 a" asks for one class name containing a space, which no class list can hold.
  const char* selectors[] = {
      "#w p", "div.a .y", ".b > .x > p", ".x + .y", ".w .x + .y", "#w .x + .y", "#w .x ~ .y i", "table p",
      "TABLE p", "foreignObject p", "foreignobject p", "svg p", "template p", "#w *", ".missing p", "* p",
      ":is(#w) p", "#w > :not(.x)", "div p:first-child", "section ~ p",
      // One simple selector: the index's group is the answer, untested.
      "p", "P", "*", "|p", "*|p", "|*", ".y", ".a", "#w", "i", "mi", "svg", "foreignObject", "foreignobject",
      ".a\\20 a", "#missing", "nosuchname",
  };
  // One index, built after parsing, serves every selector in the loop.
  ElementIndex index(doc);
  for (const char* text : selectors) {
    SCOPED_TRACE(text);
    // Separate caches keep the indexed run from reusing answers worked out by the plain run, which
    // would hide a difference.
    SelectorCaches plainCaches, indexedCaches;
    auto plain = select(doc, text, plainCaches);
    auto indexed = select(doc, text, indexedCaches, &index);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(indexed);
    std::vector<uint32_t> a, b;
    while (auto id = plain->next()) a.push_back(id->value());
    while (auto id = indexed->next()) b.push_back(id->value());
    // Comparing id lists rather than sets also catches a changed order or an element yielded
    // twice.
    EXPECT_EQ(a, b);
  }
}


// What the index answers for elements with long class lists or many attributes,
// and the anchors it finds for :has(), are the matcher's own answers: every
// selector gives the same elements as the plain matcher (no index, no remembered
// outcomes).
TEST(Select, IndexedAnswersAreThePlainMatchersAnswers) {
  std::string longClasses = "first";
  // Every third name follows a tab and the others a space: "first\tk0 k1 k2\tk3" and so on up to
  // k79, so both separators are exercised.
  for (int i = 0; i < 80; ++i) longClasses += (i % 3 ? " k" : "\tk") + std::to_string(i);
  longClasses += " last ";
  std::string manyAttributes;
  // Yields " a0=v0 a1=v1" up to a23. In the markup, title, lang and the href attributes come after
  // these, so they must be found behind 24 others.
  for (int i = 0; i < 24; ++i) manyAttributes += " a" + std::to_string(i) + "=v" + std::to_string(i);
  const std::string html =
      "<div id=top class='" + longClasses + "'" + manyAttributes + " title=T lang=en-US>"
      "<p class='k1 x'" + manyAttributes + ">1</p><p id=k1 class=k1>2</p>"
      "<svg" + manyAttributes + " xlink:href=#a href=#b xml:lang=fr><a" + manyAttributes +
      " xlink:href=#c><rect class=k2 /></a></svg>"
      "<section><i class=z></i><b></b></section><p></p><em class=k2><i class=z></i></em><q></q></div>"
      "<span class='" + longClasses + "'><i class=z></i></span><b class=z></b><u id=z></u>";
  html::Document doc = html::parseDocument(html, 16);
  // ".k" must not match k1 by prefix, and a ~= value that is empty or contains a space can equal
  // no single class.
  const char* selectors[] = {
      // Long class lists.
      ".k1", ".k79", ".first", ".last", ".k", ".k1.k2", "div.k3 p", "[class~=k5]", "[class~=K5]",
      "[class~=k5 i]", "[class~='k1 k2']", "[class~='']", "[*|class~=k5]", "[class*=k7]", "[class^=first]",
      ":not(.k4)", ":is(.k9, .nope) > p",
      // Many attributes.
      "[a0]", "[a23=v23]", "[a23=V23 i]", "[a7^=v]", "[title]", "[lang|=en]", "[href]", "[*|href]",
      "[xlink\\:href]", "[xml\\:lang]", "[*|lang]", "[a3][a4]:not([a5=x])", "svg[a1] a[a2]",
      // :has() anchors found from the elements its relative selectors end at.
      "div:has(i.z)", ":has(.z)", ":has(> .z)", ":has(> b)", "section:has(> i + b)", ":has(+ p)", ":has(~ q)",
      ":has(~ .k2 > .z)", ":has(+ p ~ em)", "*:has(.k2 .z)", ":has(#k1)", ":has(#z)", ":has(u, b.z)",
      ":has(.z, :not(*))", "div:has(.nope)", ":has(nosuchname)", ":has(RECT)", ":has(rect)", "div:has(p):has(em)",
      ":has(:not(.x) > .z)", ":has(> :is(em, section) > .z)", "p ~ :has(.z)", ":has(.k1) p", ":is(:has(.z)) i",
      ":not(:has(.z))", ":has(> .k1 ~ .k1)",
  };
  for (const char* text : selectors) {
    SCOPED_TRACE(text);
    auto list = selectors::parseSelectorList(text, &doc.atoms());
    ASSERT_TRUE(list) << text;
    SelectorCaches plainCaches;
    selectors::Matcher<html::ElementRef> plain(*list, plainCaches, false);
    std::vector<uint32_t> expected;
    // The reference answer tests each element on its own, in the order of doc.elements(), so the
    // comparison below covers order as well.
    for (html::NodeId id : doc.elements()) {
      if (plain.matches(html::ElementRef(doc, id))) expected.push_back(id.value());
    }
    // Built anew for each selector, so nothing an index works out for one :has() can help or spoil
    // the next.
    ElementIndex index(doc);
    SelectorCaches indexedCaches;
    auto indexed = select(doc, text, indexedCaches, &index);
    ASSERT_TRUE(indexed);
    std::vector<uint32_t> got;
    while (auto id = indexed->next()) got.push_back(id->value());
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace velarn
