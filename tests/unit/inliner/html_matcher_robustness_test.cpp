// Sizes here would take minutes if matching were quadratic or recursed per level.
#include <gtest/gtest.h>

#include <string>

#include "tree_builder.h"

namespace velarn::selectors {
namespace {

using html::documentId;
using html::NodeId;
using testing::matchIds;
using testing::TreeBuilder;

constexpr int kDepth = 100000;

// Builds one path for each test: kDepth nested divs, with class top on the outermost, and a single
// span.leaf in the innermost, so kDepth + 1 elements and no siblings.
class DeepChain : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeId parent = b.element(documentId, "div", {{"class", "top"}});
    for (int i = 1; i < kDepth; ++i) parent = b.element(parent, "div");
    leaf = b.element(parent, "span", {{"class", "leaf"}});
  }
  size_t count(const char* selector) {
    // A lone -1 from matchIds has size 1 and would pass as a real single match, so it is ruled out
    // before the size is used.
    auto ids = matchIds(b.doc(), selector);
    EXPECT_NE(ids, std::vector<int>{-1}) << selector;
    return ids.size();
  }
  TreeBuilder b;
  NodeId leaf{1};
};

TEST_F(DeepChain, AncestorCombinatorsStayLinear) {
  EXPECT_EQ(count(".missing div"), 0u);
  // The outermost div carries the class itself but has no .top ancestor, hence one less than
  // kDepth.
  EXPECT_EQ(count(".top div"), size_t(kDepth - 1));
  EXPECT_EQ(count(".top span"), 1u);
  EXPECT_EQ(count(".top div div span"), 1u);
  EXPECT_EQ(count("div > div .leaf"), 1u);
  EXPECT_EQ(count(":not(.missing div)"), size_t(kDepth) + 1);
  EXPECT_EQ(count(":is(.top div) > span"), 1u);
  EXPECT_EQ(count(":is(.top > div span)"), 1u);
}

TEST_F(DeepChain, HasAndStructureStayLinear) {
  EXPECT_EQ(count("div:has(.leaf)"), size_t(kDepth));
  EXPECT_EQ(count("div:has(> .leaf)"), 1u);
  EXPECT_EQ(count("div:has(.missing)"), 0u);
  // The innermost div drops out: it contains the leaf, but no further div lies between the two.
  EXPECT_EQ(count("div:has(div .leaf)"), size_t(kDepth) - 1);
  EXPECT_EQ(count("div:has(.missing .leaf)"), 0u);
  EXPECT_EQ(count("div:has(> div > .leaf)"), 1u);
  EXPECT_EQ(count(":has(div ~ div)"), 0u);
  EXPECT_EQ(count(":has(+ div)"), 0u);
  EXPECT_EQ(count(":only-child"), size_t(kDepth) + 1);
  EXPECT_EQ(count(":nth-last-child(1 of div, span)"), size_t(kDepth) + 1);
  EXPECT_EQ(count(":empty"), 1u);
}

TEST(Robustness, WideSiblingsStayLinear) {
  constexpr int kWidth = 100000;
  TreeBuilder b;
  NodeId ul = b.element(documentId, "ul");
  // Even indexes are p and odd ones li, so the row starts with a p and ends with the li at 99999,
  // the one element with class last.
  for (int i = 0; i < kWidth; ++i) b.element(ul, i % 2 ? "li" : "p", {{"class", i == kWidth - 1 ? "last" : "x"}});
  auto count = [&](const char* s) { return matchIds(b.doc(), s).size(); };
  EXPECT_EQ(count("li:nth-last-child(2)"), 0u);
  EXPECT_EQ(count("p:nth-last-child(2)"), 1u);
  EXPECT_EQ(count("li:nth-last-of-type(2)"), 1u);
  // Of the 50000 p elements every second one matches, giving 25000.
  EXPECT_EQ(count("p:nth-of-type(2n)"), size_t(kWidth / 4));
  // Only 99999 children have class x, and half of that rounded down is 49999.
  EXPECT_EQ(count(":nth-child(2n of .x)"), size_t(kWidth / 2 - 1));
  EXPECT_EQ(count(".missing ~ li"), 0u);
  EXPECT_EQ(count("p ~ li"), size_t(kWidth / 2));
  EXPECT_EQ(count(":has(~ .last)"), size_t(kWidth - 1));
  EXPECT_EQ(count(":has(~ .missing)"), 0u);
  // The p just before .last is at index 99998, and it must be a later sibling of the match, which
  // leaves indexes 0 to 99997.
  EXPECT_EQ(count(":has(~ p + .last)"), size_t(kWidth - 2));
  EXPECT_EQ(count("ul:has(p ~ li)"), 1u);
  EXPECT_EQ(count("ul:has(> .last)"), 1u);
}

// Matching costs selector length times depth here by nature; the point is that
// no native stack grows with either.
TEST(Robustness, LongCombinatorChainsUseNoNativeStack) {
  constexpr int kLength = 2000;
  TreeBuilder b;
  NodeId parent = documentId;
  for (int i = 0; i < kLength; ++i) parent = b.element(parent, "div");
  std::string descendant = "div";
  std::string child = "div";
  for (int i = 1; i < kLength; ++i) {
    descendant += " div";
    child += ">div";
  }
  // With as many compounds as there are divs, only the innermost div has enough ancestors to
  // match.
  EXPECT_EQ(matchIds(b.doc(), descendant).size(), 1u);
  EXPECT_EQ(matchIds(b.doc(), child).size(), 1u);
  EXPECT_EQ(matchIds(b.doc(), ":is(" + child + ")").size(), 1u);
}

TEST(Robustness, DeepestAllowedNestingMatches) {
  TreeBuilder b;
  NodeId body = b.element(documentId, "body");
  b.element(body, "p", {{"class", "a"}});
  std::string nested = ".a";
  for (uint32_t i = 0; i < kMaxNesting; ++i) nested = ":is(" + nested + ")";
  EXPECT_EQ(matchIds(b.doc(), nested).size(), 1u);
  // Cutting the four characters of ":is(" keeps its closing parenthesis, which now closes :has(,
  // so the nesting depth stays at kMaxNesting.
  std::string hasNested = "body:has(" + nested.substr(4);  // :has( replaces the outermost :is(
  EXPECT_EQ(matchIds(b.doc(), hasNested).size(), 1u);
}

}  // namespace
}  // namespace velarn::selectors
