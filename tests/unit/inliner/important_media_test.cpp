/*
 * Checks two helpers for !important declarations in media rules: one tells whether two properties
 * may set the same thing, the other writes markers into the text and shifts the recorded offsets
 * to fit.
 */
#include "inliner/important_media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velarn {
namespace {

// Ordinary names ignore case, custom properties do not. The answer may be broad: border-color and
// border-top-width count as overlapping. Each pair is asked both ways round.
TEST(ImportantMedia, WhichPropertiesMayOverlap) {
  struct Case {
    std::string_view a, b;
    bool overlap;
  } cases[] = {
      {"width", "width", true},
      {"WIDTH", "width", true},
      {"padding", "padding-top", true},
      {"border-color", "border-top-width", true},
      {"border-radius", "border-top-left-radius", true},
      {"-webkit-border-radius", "border-radius", true},
      {"font", "line-height", true},
      {"inset", "top", true},
      {"gap", "row-gap", true},
      {"gap", "column-gap", true},
      {"place-items", "align-items", true},
      {"all", "color", true},
      {"--x", "--x", true},
      {"width", "height", false},
      {"color", "background-color", false},
      {"margin", "padding", false},
      {"--x", "--X", false},
      {"--x", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(propertiesMayOverlap(c.a, c.b), c.overlap) << c.a << " " << c.b;
    EXPECT_EQ(propertiesMayOverlap(c.b, c.a), c.overlap) << c.b << " " << c.a;
  }
}

TEST(ImportantMedia, MarkersMoveTheOffsetsAfterThem) {
  std::string text = "@media x{a{b:1;c:2}} @media y{d{e:3}} ";
  // The search from 25 skips the first "}} " and finds the one that closes the second rule.
  // Positions are ascending.
  std::vector<size_t> positions = {text.find(";c"), text.find("}} @media y"), text.find("}} ", 25)};
  std::vector<uint32_t> offsets = {0, 21, static_cast<uint32_t>(text.size())};
  insertImportantMarkers(text, positions, offsets);
  EXPECT_EQ(text, "@media x{a{b:1 !important;c:2 !important}} @media y{d{e:3 !important}} ");
  // Two 11-character markers go in before offset 21, which becomes 43; offset 0 stays.
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 43, static_cast<uint32_t>(text.size())}));
  std::vector<uint32_t> none;
  insertImportantMarkers(text, {}, none);
  EXPECT_EQ(text, "@media x{a{b:1 !important;c:2 !important}} @media y{d{e:3 !important}} ");
}

}  // namespace
}  // namespace velarn
