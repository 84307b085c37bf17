/*
 * Runs selectors over small hand-built trees and compares what matched with what should have.
 * TreeBuilder makes each tree, and matchLabels takes one selector and returns the data-t labels of
 * the matching elements as a single string, so one comparison checks both which elements matched
 * and in what order. matchIds gives node ids instead, for an element that has no label. The last
 * test has no expected lists: it builds a pseudo-random tree and checks two set-ups of Matcher
 * against each other.
 */
#include "selectors/matcher.h"

#include <gtest/gtest.h>

#include <string>

#include "tree_builder.h"

namespace velarn::selectors {
namespace {

using html::documentId;
using html::NodeId;
using testing::matchLabels;
using testing::TreeBuilder;

// html > (head, body > (div#main > (text, p1, p2, span, p3), ul > (text, li1, li2, li3), a1, a2, svg > fo))
class MatcherFixture : public ::testing::Test {
 protected:
  // Both table tests read this one tree, so adding, moving or relabelling an element here changes
  // many expected strings at once. Ids, classes and attribute values are picked to tell near
  // misses apart, such as class "a" on p1, "A" on li2 and "ab" on li3.
  void SetUp() override {
    NodeId html = b.element(documentId, "html", {{"data-t", "html"}, {"lang", "en-US"}});
    b.element(html, "head", {{"data-t", "head"}});
    NodeId body = b.element(html, "body", {{"data-t", "body"}});
    NodeId main = b.element(body, "div", {{"data-t", "div"}, {"id", "main"}, {"class", "box wide"}, {"title", "a,b"}});
    // Whitespace text comes before the first p, yet p1 must still count as :first-child: only
    // elements take part in sibling positions.
    b.text(main, "\n  ");
    b.element(main, "p", {{"data-t", "p1"}, {"class", "a"}, {"type", "Text"}});
    b.element(main, "p", {{"data-t", "p2"}, {"class", "b a c"}, {"lang", "en"}});
    b.element(main, "span", {{"data-t", "span"}, {"title", "hello world"}});
    b.element(main, "p", {{"data-t", "p3"}, {"id", "x"}, {"id", "y"}});
    NodeId ul = b.element(body, "ul", {{"data-t", "ul"}});
    b.text(ul, " ");
    b.element(ul, "li", {{"data-t", "li1"}});
    b.element(ul, "li", {{"data-t", "li2"}, {"class", "A"}});
    b.element(ul, "li", {{"data-t", "li3"}, {"class", "ab"}});
    // The href is empty but present, which is enough for :any-link to match a1. The next link has
    // only a name and must not match.
    b.element(body, "a", {{"data-t", "a1"}, {"href", ""}});
    b.element(body, "a", {{"data-t", "a2"}, {"name", "x"}});
    // Names in the SVG namespace compare exactly, unlike those of HTML elements: "P" finds the
    // paragraphs, but "SVG", "foreignobject" and "[viewbox]" find nothing.
    NodeId svg = b.element(body, "svg", {{"data-t", "svg"}, {"viewBox", "0 0 1 1"}}, atoms::ns_svg);
    b.element(svg, "foreignObject", {{"data-t", "fo"}}, atoms::ns_svg);
  }
  std::string m(const char* selector) { return matchLabels(b.doc(), selector); }
  TreeBuilder b;
};

// Attribute values compare exactly unless the attribute is one that HTML treats as
// case-insensitive or the selector has the i flag. So [type=text] finds "Text" and [lang=EN-us]
// finds "en-US", while the s flag makes the latter fail again. An empty operand, as in
// [title^=''], matches nothing, and |p finds nothing because HTML elements do have a namespace.
TEST_F(MatcherFixture, SimpleSelectors) {
  struct Case {
    const char* selector;
    // Labels in tree order with one space between them; an empty string means that nothing may
    // match.
    const char* expected;
  } cases[] = {
      {"p", "p1 p2 p3"},
      {"P", "p1 p2 p3"},
      {"*|p", "p1 p2 p3"},
      {"|p", ""},
      {"|*", ""},
      {"unknownname", ""},
      {"#main", "div"},
      {"#MAIN", ""},
      {"#x", "p3"},
      {"#y", ""},
      {".a", "p1 p2"},
      {".A", "li2"},
      {".box.wide", "div"},
      {"[class]", "div p1 p2 li2 li3"},
      {"[class~=b]", "p2"},
      {"[class=a]", "p1"},
      {"[title*=','] ", "div"},
      {"[title~=world]", "span"},
      {"[title~='hello world']", ""},
      {"[title^=hel]", "span"},
      {"[title$=rld]", "span"},
      {"[title^='']", ""},
      {"[lang|=en]", "html p2"},
      {"[lang=EN-us]", "html"},
      {"[lang=EN-us s]", ""},
      {"[title=HELLO\\ WORLD]", ""},
      {"[title='HELLO WORLD' i]", "span"},
      {"[type=text]", "p1"},
      {"[data-t=P1]", ""},
      {"[DATA-T=p1]", "p1"},
      {"[*|data-t=p1]", "p1"},
      {"[|data-t=p1]", "p1"},
      {"svg", "svg"},
      {"SVG", ""},
      {"foreignObject", "fo"},
      {"foreignobject", ""},
      {"[viewBox]", "svg"},
      {"[viewbox]", ""},
      {":any-link", "a1"},
      {"a:link", "a1"},
      {"a:hover, :visited, :active, :focus, :enabled, :disabled, :checked, :indeterminate", ""},
  };
  // The selector is streamed into the message because a failure would otherwise not tell which row
  // it came from. EXPECT_EQ lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(m(c.selector), c.expected) << c.selector;
}

// Take "div > p + p ~ *": only p2 is a p directly after another p, and the elements after it are
// span and p3. With "of", positions count only the siblings that match the inner selector: of
// body's children div, ul, a1, a2 and svg, the list :is(a, ul, svg) leaves ul, a1, a2, svg, so the
// third is a2. In :has(div .b) the div must itself lie below the candidate, which is why html and
// body match but the div does not.
TEST_F(MatcherFixture, CombinatorsAndStructure) {
  struct Case {
    const char* selector;
    const char* expected;
  } cases[] = {
      {"div p", "p1 p2 p3"},
      {"body > p", ""},
      {"body p", "p1 p2 p3"},
      {"html > body > div > p", "p1 p2 p3"},
      {"p + p", "p2"},
      {"p ~ p", "p2 p3"},
      {"span + p", "p3"},
      {"p + span ~ p", "p3"},
      {"div > p + p ~ *", "span p3"},
      {"html li", "li1 li2 li3"},
      {"ul li + li", "li2 li3"},
      {"div ~ ul > li:first-child", "li1"},
      {":root", "html"},
      {":first-child", "html head div p1 li1 fo"},
      {":last-child", "html body p3 li3 svg fo"},
      {":only-child", "html fo"},
      {"p:first-of-type", "p1"},
      {"p:last-of-type", "p3"},
      {":only-of-type", "html head body div span ul svg fo"},
      {"a:only-of-type", ""},
      {"a:first-of-type", "a1"},
      {"li:nth-child(2n+1)", "li1 li3"},
      {"li:nth-child(even)", "li2"},
      {"li:nth-last-child(1)", "li3"},
      {"li:nth-child(-n+2)", "li1 li2"},
      {"div > :nth-child(3)", "span"},
      {"div > :nth-of-type(2)", "p2"},
      {"div > :nth-last-of-type(1)", "span p3"},
      {"div > :nth-child(2 of .a)", "p2"},
      {"div > :nth-last-child(1 of p)", "p3"},
      {"div > :nth-child(n of span)", "span"},
      {":empty", "head p1 p2 span p3 li1 li2 li3 a1 a2 fo"},
      {":not(p)", "html head body div span ul li1 li2 li3 a1 a2 svg fo"},
      {"p:not(.a, #x)", ""},
      {"div > :not(p)", "span"},
      {":is(p, li).a", "p1 p2"},
      {":where(ul) :is(li:first-child, .A)", "li1 li2"},
      {":is(div p) + span", "span"},
      {"div:has(> p)", "div"},
      {"body:has(> p)", ""},
      {":has(.A)", "html body ul"},
      {":has(+ ul)", "div"},
      {":has(~ a)", "div ul a1"},
      {":has(~ svg > *)", "div ul a1 a2"},
      {":has(> p + span)", "div"},
      {":has(div .b)", "html body"},
      {"li:has(+ li + li)", "li1"},
      {":not(:has(*))", "head p1 p2 span p3 li1 li2 li3 a1 a2 fo"},
      {":is(:nth-child(2) .A)", "li2"},
      {":is(:nth-child(3) .A)", ""},
      {"body > :nth-child(3 of :is(a, ul, svg))", "a2"},
  };
  for (const Case& c : cases) EXPECT_EQ(m(c.selector), c.expected) << c.selector;
}

// Class names are split at ASCII whitespace only. Space, tab and newline separate names, while a
// no-break space and a vertical tab are ordinary characters inside one, so "a", U+00A0, "b" is a
// single class that .a must not find.
TEST(Matcher, ClassMaskAndSeparators) {
  TreeBuilder b;
  NodeId body = b.element(documentId, "body");
  b.element(body, "i", {{"data-t", "one"}, {"class", "a"}});
  b.element(body, "i", {{"data-t", "list"}, {"class", " b\ta\nc "}});
  b.element(body, "i", {{"data-t", "empty"}, {"class", ""}});
  b.element(body, "i", {{"data-t", "blank"}, {"class", "   "}});
  // The literal is split before "b" because a C++ hex escape takes every hex digit that follows,
  // and "b" is one. Joined up, the escape would no longer stand for the intended byte. The
  // vertical tab below needs the same split.
  b.element(body, "i",
            {{"data-t", "nbsp"},
             {"class",
              "a\xC2\xA0"
              "b"}});
  b.element(body, "i",
            {{"data-t", "vt"},
             {"class",
              "a\x0B"
              "b c"}});
  b.element(body, "i", {{"data-t", "two"}, {"class", "a b"}});
  auto m = [&](const char* s) { return matchLabels(b.doc(), s); };
  EXPECT_EQ(m(".a"), "one list two");
  EXPECT_EQ(m(".b"), "list two");
  EXPECT_EQ(m(".c"), "list vt");
  EXPECT_EQ(m(".A"), "");
  EXPECT_EQ(m(".ab"), "");
  // The space after a0 ends the CSS escape and is not part of the name, so this asks for the one
  // class made of "a", U+00A0 and "b". The next line does the same with U+000B.
  EXPECT_EQ(m(".a\\a0 b"), "nbsp");
  EXPECT_EQ(m(".a\\b b"), "vt");
  // A name with a separator never matches, even one as long as the whole value.
  EXPECT_EQ(m(".a\\20 b"), "");
  EXPECT_EQ(m("[class]"), "one list empty blank nbsp vt two");
  // The escapes \9 and \a stand for tab and newline, so the operand equals the whole attribute
  // value, with its outer spaces and separators kept as written.
  EXPECT_EQ(m("[class=' b\\9 a\\a c ']"), "list");
  EXPECT_EQ(m("[class~=a]"), "one list two");
}

// When id is repeated, #id and [id=...] look at the first one only. The any-namespace form
// [*|id=b] goes on to the second, so it is the one selector here that finds "b".
TEST(Matcher, IdUsesTheFirstIdAttributeOnly) {
  TreeBuilder b;
  NodeId body = b.element(documentId, "body");
  b.element(body, "i", {{"data-t", "i1"}, {"id", "a"}, {"id", "b"}});
  b.element(body, "i", {{"data-t", "i2"}, {"id", ""}});
  EXPECT_EQ(matchLabels(b.doc(), "#a"), "i1");
  EXPECT_EQ(matchLabels(b.doc(), "#b"), "");
  EXPECT_EQ(matchLabels(b.doc(), "#A"), "");
  EXPECT_EQ(matchLabels(b.doc(), "[id=b]"), "");
  EXPECT_EQ(matchLabels(b.doc(), "[*|id=b]"), "i1");
}

// A link needs both an href and an HTML element: the a without href and the SVG a with one are
// left out. For :empty, a comment or a zero-length text node does not count as content, but a
// single space does.
TEST(Matcher, LinksAndEmptiness) {
  TreeBuilder b;
  NodeId body = b.element(documentId, "body");
  b.element(body, "area", {{"data-t", "area"}, {"href", "x"}});
  b.element(body, "link", {{"data-t", "link"}, {"href", "x"}});
  b.element(body, "a", {{"data-t", "nohref"}});
  NodeId svgA = b.element(body, "a", {{"data-t", "svg-a"}, {"href", "x"}}, atoms::ns_svg);
  (void)svgA;
  NodeId commentOnly = b.element(body, "p", {{"data-t", "comment"}});
  b.comment(commentOnly, "c");
  NodeId space = b.element(body, "p", {{"data-t", "space"}});
  b.text(space, " ");
  NodeId emptyText = b.element(body, "p", {{"data-t", "empty-text"}});
  b.text(emptyText, "");
  EXPECT_EQ(matchLabels(b.doc(), ":link"), "area link");
  EXPECT_EQ(matchLabels(b.doc(), ":any-link"), "area link");
  EXPECT_EQ(matchLabels(b.doc(), "p:empty"), "comment empty-text");
}

// The p and the li are not their parents' first child nodes, since whitespace text precedes them.
// Neither the child search of :has() nor :first-child may stop at that text.
TEST(Matcher, HasWithWhitespaceBeforeTheChild) {
  TreeBuilder b;
  NodeId body = b.element(documentId, "body");
  NodeId div = b.element(body, "div", {{"data-t", "div"}});
  b.text(div, "\n ");
  b.element(div, "p", {{"data-t", "p"}});
  NodeId ul = b.element(body, "ul", {{"data-t", "ul"}});
  b.text(ul, "\n  ");
  b.element(ul, "li", {{"data-t", "li"}});
  EXPECT_EQ(matchLabels(b.doc(), "div:has(> p)"), "div");
  EXPECT_EQ(matchLabels(b.doc(), "li:first-child"), "li");
}

// Fragment parsing leaves an empty `html` element first under the document node;
// it is no sibling of the fragment's own top-level elements.
TEST(Matcher, FragmentTopLevelIgnoresThePlaceholder) {
  TreeBuilder b;
  // This element is added to the document's elements but given no parent. Because it is added
  // before the others, it comes first in the results, as "?" for its missing label.
  NodeId context = b.doc().createElement(html::QualifiedName::html(Atom()), {});
  b.doc().addElement(context);
  b.element(documentId, "html", {{"data-t", "placeholder"}});
  b.element(documentId, "h1", {{"data-t", "h1"}});
  b.element(documentId, "p", {{"data-t", "p1"}});
  b.element(documentId, "p", {{"data-t", "p2"}});
  EXPECT_EQ(matchLabels(b.doc(), "p:first-child"), "");
  EXPECT_EQ(matchLabels(b.doc(), "h1:first-child"), "h1");
  EXPECT_EQ(matchLabels(b.doc(), "h1 + p"), "p1");
  // The placeholder is not counted, so h1 holds position 1 and p1 position 2.
  EXPECT_EQ(matchLabels(b.doc(), ":nth-child(2)"), "p1");
  EXPECT_EQ(matchLabels(b.doc(), ":root"), "placeholder h1 p1 p2");
  // The detached context element (no label) is a candidate too.
  EXPECT_EQ(matchLabels(b.doc(), ":first-of-type"), "? placeholder h1 p1");
}

TEST(Matcher, PlainFragmentParagraphs) {
  TreeBuilder b;
  b.element(documentId, "html");
  b.element(documentId, "p", {{"data-t", "p1"}});
  b.element(documentId, "p", {{"data-t", "p2"}});
  EXPECT_EQ(matchLabels(b.doc(), "p:first-child"), "p1");
  EXPECT_EQ(matchLabels(b.doc(), "p:last-child"), "p2");
}

// An element without a parent has no siblings, so it is first, last and only of its type at once.
// It is still not :root, which needs the document node as parent.
TEST(Matcher, DetachedElementsAreCandidates) {
  TreeBuilder b;
  NodeId lone = b.doc().createElement(html::QualifiedName::html(atoms::p), {});
  b.doc().addElement(lone);
  EXPECT_EQ(testing::matchIds(b.doc(), "p:first-child:last-child:only-of-type"), std::vector<int>{int(lone.value())});
  EXPECT_EQ(testing::matchIds(b.doc(), ":root"), std::vector<int>{});
}

// The arguments are a, b and a position, which matches when it equals a*n+b for some n of zero or
// more. For 2, 1, 5 that is n = 2; for 2, 1, 4 the difference 3 is not a multiple of 2; for -1, 3,
// 4 n would be -1. The INT32_MAX rows guard the arithmetic at the edge of the range.
TEST(Matcher, NthHelpers) {
  EXPECT_TRUE(nthMatches(2, 1, 1));
  EXPECT_TRUE(nthMatches(2, 1, 5));
  EXPECT_FALSE(nthMatches(2, 1, 4));
  EXPECT_TRUE(nthMatches(-1, 3, 3));
  EXPECT_FALSE(nthMatches(-1, 3, 4));
  EXPECT_TRUE(nthMatches(0, 7, 7));
  EXPECT_FALSE(nthMatches(2, INT32_MAX, 1));
  EXPECT_TRUE(nthMatches(INT32_MAX, 1, 1));
  EXPECT_FALSE(nthMatches(-2, -1, 1));
}

}  // namespace
}  // namespace velarn::selectors

namespace velarn::selectors {
namespace {

// The per-run memory of combinator outcomes and the forest passes answering
// :has() must not change any answer: compare with the plain walk and the direct
// :has() search on a mixed tree of nested and sibling runs.
TEST(Matcher, RememberedOutcomesMatchThePlainWalk) {
  testing::TreeBuilder b;
  const char* names[] = {"div", "p", "span", "ul", "li"};
  const char* classes[] = {"a", "b", "a b", "c", ""};
  std::vector<html::NodeId> open{html::documentId};
  // A fixed seed gives the same tree on every run, so a failure can be reproduced.
  uint32_t seed = 12345;
  for (int i = 0; i < 600; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The high half is used because the low bits of such a generator repeat after short periods.
    uint32_t r = seed >> 16;
    // The remainder picks the name and the quotient the class. With r = 21 that is "p" with an
    // empty class; 21 is also a multiple of both 3 and 7, so the element is opened and closed at
    // once. The document node at the bottom of the stack is never popped, so back() stays valid.
    html::NodeId e = b.element(open.back(), names[r % 5], {{"class", classes[(r / 5) % 5]}});
    if (r % 3 == 0) open.push_back(e);                   // descend
    if (r % 7 == 0 && open.size() > 1) open.pop_back();  // climb
  }
  const char* selectors[] = {
      "div p",           ".a .b",
      "div > .a span",   ".a ~ .b",
      "p + span ~ li",   ".a div ~ p .c",
      "ul li li",        ":not(.a) > .b ~ .c",
      ".c .a > .b + p",  ":is(.a .b, .c ~ p) span",
      "div div div div", ".b ~ .b ~ .b",
      ":has(> .a) ~ .c", ":nth-child(2n+1 of .a) .b",
      ".a * > * ~ .b",
      // More selectors than remembered-outcome slots: the later ones match unremembered.
      ":is(.x .y, .x .y, .x .y, .x .y, .x .y, .x .y, .x .y, .x .y, .x .y, .x .y, .x .y, .x .y, .x .y, "
      ".x .y, .x .y, .x .y, .x .y, .x .y, .x .y, .x .y, .a .b, div ~ p, ul li li) span",
  };
  for (const char* s : selectors) {
    auto list = parseSelectorList(s, &b.doc().atoms());
    ASSERT_TRUE(list.has_value()) << s;
    // Each matcher has its own caches, so nothing the remembering one stores can reach the plain
    // one. Both live through the whole element loop, which lets outcomes stored at one element be
    // used at later ones.
    MatchCaches c1, c2;
    Matcher<html::ElementRef> remembering(*list, c1, true);
    Matcher<html::ElementRef> plain(*list, c2, false);
    size_t matched = 0;
    for (html::NodeId id : b.doc().elements()) {
      html::ElementRef e(b.doc(), id);
      bool m = remembering.matches(e);
      // ASSERT stops at the first difference, and the message gives the selector and the node id.
      ASSERT_EQ(m, plain.matches(e)) << s << " at " << id.value();
      matched += m;
    }
    // The count goes into the test report, where a zero reveals a selector whose agreement proves
    // little.
    RecordProperty(s, static_cast<int>(matched));
  }
}

}  // namespace
}  // namespace velarn::selectors
