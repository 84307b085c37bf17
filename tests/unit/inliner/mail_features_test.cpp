// The options for mail clients that read attributes rather than CSS, and the
// CSS features that mail clients lack, through the core's entry points.
#include <gtest/gtest.h>

#include <string>

#include "inliner/inliner.h"
#include "inliner/presentational_attributes.h"

namespace velarn {
namespace {

std::string fragment(const InlineOptions& options, std::string_view html, std::string_view css) {
  auto out = Inliner(options).inlineFragment(html, css);
  EXPECT_TRUE(out.has_value());
  return out ? *out : std::string("<failed>");
}

InlineOptions withAttributes(bool width, bool height, bool table) {
  InlineOptions options;
  options.applyWidthAttributes = width;
  options.applyHeightAttributes = height;
  options.applyTableAttributes = table;
  return options;
}

TEST(PresentationalAttributes, DimensionAndColorValues) {
  struct Case {
    std::string_view css;
    std::string_view dimension;
    std::string_view color;
  } cases[] = {
      {"600px", "600", ""},   {" 600PX ", "600", ""}, {"12.5px", "12.5", ""}, {"50%", "50%", ""},
      {"0px", "0", ""},       {"auto", "", ""},       {"3em", "", ""},         {"-5px", "", ""},
      {".5px", "", ""},       {"5 px", "", ""},       {"5px 6px", "", ""},     {"calc(5px)", "", ""},
      {"#fff", "", "#fff"},   {"#A0b1C2", "", "#A0b1C2"}, {"#ffff", "", ""},   {"#ggg", "", ""},
      {"White", "", "White"}, {"rebeccapurple", "", "rebeccapurple"},          {"transparent", "", ""},
      {"bluish", "", ""},     {"rgb(0, 0, 0)", "", ""}, {"currentcolor", "", ""}, {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dimensionAttribute(c.css), c.dimension) << c.css;
    EXPECT_EQ(colorAttribute(c.css), c.color) << c.css;
  }
}

TEST(PresentationalAttributes, WrittenPerElementAndOption) {
  struct Case {
    InlineOptions options;
    std::string_view html;
    std::string_view css;
    std::string_view expected;
  } cases[] = {
      // Off by default: nothing is added.
      {InlineOptions{}, "<img src=a>", "img{width:600px;height:20px}",
       "<img src=\"a\" style=\"width: 600px;height: 20px\">"},
      {withAttributes(true, false, false), "<img src=a>", "img{width:600px;height:20px}",
       "<img src=\"a\" style=\"width: 600px;height: 20px\" width=\"600\">"},
      {withAttributes(false, true, false), "<img src=a>", "img{width:600px;height:20px}",
       "<img src=\"a\" style=\"width: 600px;height: 20px\" height=\"20\">"},
      {withAttributes(true, true, false), "<img src=a>", "img{width:50%;height:auto}",
       "<img src=\"a\" style=\"width: 50%;height: auto\" width=\"50%\">"},
      // An attribute already present (any case) is never changed.
      {withAttributes(true, true, false), "<img WIDTH=7 src=a>", "img{width:600px;height:2px}",
       "<img width=\"7\" src=\"a\" style=\"width: 600px;height: 2px\" height=\"2\">"},
      // Only img, table, td, th; other elements get nothing.
      {withAttributes(true, true, true), "<div></div><p></p>", "div,p{width:6px;background-color:#fff}",
       "<div style=\"width: 6px;background-color: #fff\"></div><p style=\"width: 6px;background-color: #fff\"></p>"},
      // The value a browser reads: the existing inline one unless only the
      // collected one is important.
      {withAttributes(true, false, false), "<img style=\"width:9px\">", "img{width:600px}",
       "<img style=\"width: 9px\" width=\"9\">"},
      {withAttributes(true, false, false), "<img style=\"width:9px\">", "img{width:600px !important}",
       "<img style=\"width: 600px !important\" width=\"600\">"},
      {withAttributes(true, false, false), "<img style=\"width:9px !important\">", "img{width:6px !important}",
       "<img style=\"width: 9px !important\" width=\"9\">"},
      // Table attributes: bgcolor and valign on table, td, th; align on cells only.
      {withAttributes(false, false, true), "<table><tr><td>x</td></tr></table>",
       "table,td{background-color:#abc;vertical-align:Top;text-align:center}",
       "<table style=\"background-color: #abc;vertical-align: Top;text-align: center\" bgcolor=\"#abc\" "
       "valign=\"top\"><tbody><tr><td style=\"background-color: #abc;vertical-align: Top;text-align: center\" "
       "bgcolor=\"#abc\" valign=\"top\" align=\"center\">x</td></tr></tbody></table>"},
      {withAttributes(false, false, true), "<table><tr><th bgcolor=red align=left>x</th></tr></table>",
       "th{background-color:blue;vertical-align:sub;text-align:start}",
       "<table><tbody><tr><th bgcolor=\"red\" align=\"left\" style=\"background-color: blue;vertical-align: "
       "sub;text-align: start\">x</th></tr></tbody></table>"},
      // Values a browser would not read the same way from the attribute are not
      // mirrored.
      {withAttributes(true, true, true), "<table><tr><td>x</td></tr></table>",
       "td{width:calc(50% - 1px);height:1em;background-color:rgb(1,2,3)}",
       "<table><tbody><tr><td style=\"width: calc(50% - 1px);height: 1em;background-color: "
       "rgb(1,2,3)\">x</td></tr></tbody></table>"},
      // Elements that matched no rule, or are ignored, keep their attributes as
      // they are.
      {withAttributes(true, true, true), "<img data-velarn=ignore style=\"width:5px\"><img style=\"width:5px\">",
       "img{height:5px}",
       "<img data-velarn=\"ignore\" style=\"width:5px\"><img style=\"height: 5px;width: 5px\" width=\"5\" "
       "height=\"5\">"},
  };
  for (const Case& c : cases) EXPECT_EQ(fragment(c.options, c.html, c.css), c.expected) << c.html << " " << c.css;
}

}  // namespace
}  // namespace velarn
