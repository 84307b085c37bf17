// Inputs that would take minutes if any part of parsing were quadratic in the input
// or recursed with its nesting depth. No timing assertions: finishing at all is the
// test.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "html/parser.h"

namespace velarn::html {
namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

/// The depth of the last-child chain below `from` that runs through elements named `local`.
size_t chainDepth(const Document& doc, NodeId from, Atom local) {
  size_t depth = 0;
  OptionalNodeId n = doc.node(from).lastChild;
  while (n && doc.isElement(*n) && doc.element(*n).name.local == local) {
    ++depth;
    n = doc.node(*n).lastChild;
  }
  return depth;
}

NodeId body(const Document& doc) {
  for (NodeId id : doc.elements())
    if (doc.element(id).name.local == atoms::body) return id;
  return documentId;
}

TEST(ParserRobustness, MillionNestedDivs) {
  constexpr size_t kDepth = 1'000'000;
  std::string html = repeat("<div>", kDepth) + "x" + repeat("</div>", kDepth);
  Document doc = parseDocument(html, 0);
  EXPECT_EQ(chainDepth(doc, body(doc), atoms::div), kDepth);
  Document fragment = parseFragment(repeat("<div>", kDepth), 0);
  EXPECT_EQ(fragment.elements().size(), kDepth + 2);
}

TEST(ParserRobustness, HundredThousandUnclosedFormattingElements) {
  constexpr size_t kCount = 100'000;
  Document plain = parseDocument(repeat("<b>x", kCount) + "<p>y", 0);
  EXPECT_EQ(chainDepth(plain, body(plain), atoms::b), kCount);
  // Distinct attributes defeat Noah's Ark, so the formatting list grows with the input.
  std::string distinct;
  for (size_t i = 0; i < kCount; ++i) distinct += "<b id=" + std::to_string(i) + ">x";
  Document doc = parseDocument(distinct + "<table><tr><td>z</table>", 0);
  EXPECT_EQ(chainDepth(doc, body(doc), atoms::b), kCount);
}

TEST(ParserRobustness, TenMegabytesOfAttributes) {
  std::string attrs;
  for (size_t i = 0; attrs.size() < 10'000'000; ++i) attrs += " a" + std::to_string(i) + "=\"value\"";
  Document doc = parseDocument("<div" + attrs + "></div><body" + attrs + "><html" + attrs + "><b" + attrs + ">", 0);
  size_t expected = static_cast<size_t>(std::count(attrs.begin(), attrs.end(), '='));
  NodeId div(1);
  for (NodeId id : doc.elements())
    if (doc.element(id).name.local == atoms::div) div = id;
  EXPECT_EQ(doc.attributes(div).size(), expected);
  EXPECT_EQ(doc.attributes(body(doc)).size(), expected);
}

// Deep stacks with many tokens that each used to walk the stack.
TEST(ParserRobustness, RepeatedSearchesOnADeepStack) {
  constexpr size_t kDepth = 100'000;
  const std::string cases[] = {
      repeat("<div>", kDepth) + repeat("<table></table>", kDepth),
      repeat("<div>", kDepth) + repeat("<li></li>", kDepth),
      "<p><button>" + repeat("<div>", kDepth) + repeat("<p>", kDepth),
      repeat("<span>", kDepth) + repeat("</x>", kDepth),
      "<svg>" + repeat("<g>", kDepth) + repeat("</x>", kDepth),
      repeat("<div>", kDepth) + repeat("<dd>", kDepth),
      "<table>" + repeat("<tr><td><table>", kDepth / 10) + repeat("</table>x", kDepth / 10),
      repeat("<a>", kDepth) + repeat("</a>", kDepth),
      // The adoption agency on a deep stack: each end tag moves the formatting
      // element one block down, and a run of spans leaves the stack at once.
      "<b>" + repeat("<div>", kDepth) + repeat("</b>", kDepth),
      "<b>" + repeat("<span>", kDepth) + "<div>" + repeat("</b>x", kDepth),
      "<table><b>" + repeat("<div>", kDepth) + repeat("</b>", kDepth),
  };
  for (const std::string& html : cases) {
    Document doc = parseDocument(html, 0);
    EXPECT_GT(doc.elements().size(), 3u);
  }
}

bool hasElementWithId(const Document& doc, std::string_view id) {
  for (NodeId e : doc.elements()) {
    std::string_view value;
    if (doc.attributeValue(e, atoms::id, value) && value == id) return true;
  }
  return false;
}

// The formatting elements the tree builder makes again count against
// ParseLimits::maxReopenedBytes with the markup that writes them: `<b id="1"></b>` is
// 14 bytes, `<b id="22"></b>` 15, `<b class="xy"></b>` 18.
TEST(ParserRobustness, ReopenedMarkupStopsAtItsBudget) {
  struct Case {
    const char* name;
    std::string html;
    bool fragment;
    uint64_t reopenedBytes;  // what the whole input reopens
  };
  const std::string twoParagraphs = "<div><b id=1><b id=22></div><p>x</p><p>y</p><p id=end></p>";
  const Case cases[] = {
      {"two elements reconstructed in two paragraphs", twoParagraphs, false, 2 * (14 + 15)},
      {"the same as a fragment", twoParagraphs, true, 2 * (14 + 15)},
      {"the adoption agency's new element", "<b class=\"xy\"><p>x</b>y<p id=end></p>", false, 18},
      {"nothing reopened", "<b>x</b><p>y</p><p id=end></p>", false, 0},
  };
  auto parse = [](const Case& c, uint64_t budget) {
    ParseLimits limits;
    limits.maxReopenedBytes = budget;
    return c.fragment ? parseFragment(c.html, 0, InputLifetime::Transient, nullptr, {}, limits)
                      : parseDocument(c.html, 0, InputLifetime::Transient, nullptr, {}, limits);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Document whole = parse(c, UINT64_MAX);
    ASSERT_FALSE(whole.reopenLimitReached());
    ASSERT_TRUE(hasElementWithId(whole, "end"));
    // A budget of exactly what the input reopens builds the same tree.
    const Document exact = parse(c, c.reopenedBytes);
    EXPECT_FALSE(exact.reopenLimitReached());
    EXPECT_EQ(exact.nodeCount(), whole.nodeCount());
    EXPECT_TRUE(hasElementWithId(exact, "end"));
    if (c.reopenedBytes == 0) continue;
    // One byte less stops the parse there: the rest of the input is not read.
    const Document stopped = parse(c, c.reopenedBytes - 1);
    EXPECT_TRUE(stopped.reopenLimitReached());
    EXPECT_LT(stopped.nodeCount(), whole.nodeCount());
    EXPECT_FALSE(hasElementWithId(stopped, "end"));
  }
}

// An element the tree builder makes again takes its attributes in source order, not
// in the order their names have in memory (which differs between calls).
TEST(ParserRobustness, ReopenedElementsKeepTheAttributeOrder) {
  const std::string_view html = "<div><a title=1 href=2 id=3 zz-x=4 data-q=5></div><p>x</p>";
  for (int run = 0; run < 2; ++run) {
    Document doc = parseDocument(html, 0);
    size_t copies = 0;
    for (NodeId e : doc.elements()) {
      if (doc.element(e).name.local != atoms::a) continue;
      std::string order;
      for (const Attribute& a : doc.attributes(e)) order += std::string(a.name.local.text()) + " ";
      EXPECT_EQ(order, "title href id zz-x data-q ");
      ++copies;
    }
    EXPECT_EQ(copies, 2u);
  }
}

// n different unclosed formatting elements before n blocks: the standard's tree has
// n * n reopened elements (here 4 * 10^8); the budget stops it at a few thousand.
TEST(ParserRobustness, QuadraticReopeningStopsAtTheBudget) {
  constexpr size_t kCount = 20'000;
  std::string html = "<div>";
  for (size_t i = 0; i < kCount; ++i) html += "<b id=" + std::to_string(i) + ">";
  html += "</div>" + repeat("<div>x</div>", kCount);
  ParseLimits limits;
  limits.maxReopenedBytes = 1'000'000;
  Document doc = parseDocument(html, 0, InputLifetime::Transient, nullptr, {}, limits);
  EXPECT_TRUE(doc.reopenLimitReached());
  // Every reopened element takes at least 7 bytes of the budget.
  EXPECT_LT(doc.elements().size(), 2 * kCount + 1'000'000 / 7);
}

}  // namespace
}  // namespace velarn::html
