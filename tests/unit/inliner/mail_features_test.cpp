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

namespace velarn {
namespace {

InlineOptions withVariables(bool keepAtRules = false) {
  InlineOptions options;
  options.resolveCssVariables = true;
  options.keepAtRules = keepAtRules;
  return options;
}

TEST(CssVariables, SubstitutedPerElementAsTheyCascadeAndInherit) {
  struct Case {
    std::string_view html;
    std::string_view css;
    std::string_view expected;
  } cases[] = {
      // Inherited through elements that declare none; the nearest declaration wins.
      {"<div class=a><section><p>x</p></section></div>", ".a{--c:red} p{color:var(--c)}",
       "<div class=\"a\"><section><p style=\"color: red\">x</p></section></div>"},
      {"<div class=a><p class=b>x</p></div>", ".a{--c:red} .b{--c:blue} p{color:var(--c)}",
       "<div class=\"a\"><p class=\"b\" style=\"color: blue\">x</p></div>"},
      // Custom properties in a style attribute count (and are left as written).
      {"<div style=\"--c: green\"><p>x</p></div>", "p{color:var(--c)}",
       "<div style=\"--c: green\"><p style=\"color: green\">x</p></div>"},
      // Cascade among custom properties: importance and specificity.
      {"<p id=i class=b>x</p>", "#i{--c:red} .b{--c:blue !important} p{color:var(--c)}",
       "<p class=\"b\" id=\"i\" style=\"color: blue\">x</p>"},
      // Values that reference other custom properties, and fallbacks, nested.
      {"<p>x</p>", "p{--a:1px;--b:var(--a) solid;border:var(--b) var(--c, var(--d, red))}",
       "<p style=\"border: 1px solid red\">x</p>"},
      {"<p>x</p>", "p{--a:2px;margin:var(--a, var(--missing))}", "<p style=\"margin: 2px\">x</p>"},
      {"<p>x</p>", "p{margin:var( --missing , 0 auto )}", "<p style=\"margin: 0 auto\">x</p>"},
      {"<p>x</p>", "p{--a:#fff;color:var(--a) !important}", "<p style=\"color: #fff !important\">x</p>"},
      {"<p>x</p>", "p{content:\"var(--a)\";--a:1}", "<p style=\"content: 'var(--a)'\">x</p>"},
      // A reference that cannot be resolved: the next winner of the cascade.
      {"<p class=b>x</p>", "p{color:blue} .b{color:var(--missing)}", "<p class=\"b\" style=\"color: blue\">x</p>"},
      {"<p class=b>x</p>", "p{color:var(--also-missing)} .b{color:var(--missing)}", "<p class=\"b\">x</p>"},
      {"<p class=b>x</p>", "p{color:blue} .b{--x:var(--y);--y:var(--x);color:var(--x)}",
       "<p class=\"b\" style=\"color: blue\">x</p>"},
      {"<p class=b>x</p>", "p{color:blue} .b{--x:var(--x, red);color:var(--x)}",
       "<p class=\"b\" style=\"color: blue\">x</p>"},
      // A cycle invalidates its members, not what merely references them with a
      // fallback.
      {"<p>x</p>", "p{--x:var(--y);--y:var(--x);--z:var(--x, 3px);margin:var(--z)}",
       "<p style=\"margin: 3px\">x</p>"},
      {"<p class=b>x</p>", "p{color:blue} .b{color:var(x)}", "<p class=\"b\" style=\"color: blue\">x</p>"},
      // Malformed or empty results are invalid too.
      {"<p class=b>x</p>", "p{color:blue} .b{color:var(--m, var(--m,))}", "<p class=\"b\" style=\"color: blue\">x</p>"},
      {"<p class=b>x</p>", "p{color:blue} .b{color:var(}", "<p class=\"b\" style=\"color: blue\">x</p>"},
      {"<p>x</p>", "p{--e:;margin:var(--e) 1px}", "<p style=\"margin: 1px\">x</p>"},
      // The existing inline declaration stays when the collected one fails.
      {"<p class=b style=\"color: green\">x</p>", ".b{color:var(--missing) !important}",
       "<p class=\"b\" style=\"color: green\">x</p>"},
      // CSS-wide keywords: initial is no value, inherit takes the parent's.
      {"<div class=a><p class=b>x</p></div>", ".a{--c:red} .b{--c:initial;color:var(--c, gray)}",
       "<div class=\"a\"><p class=\"b\" style=\"color: gray\">x</p></div>"},
      {"<div class=a><p class=b>x</p></div>", ".a{--c:red} .b{--c:inherit;color:var(--c, gray)}",
       "<div class=\"a\"><p class=\"b\" style=\"color: red\">x</p></div>"},
      // Custom property declarations are not written; an element that only had
      // those gets no style attribute, one matched by an empty rule keeps its
      // empty one.
      {"<div class=a><p>x</p></div>", ".a{--c:red} p{}", "<div class=\"a\"><p style=\"\">x</p></div>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fragment(withVariables(), c.html, c.css), c.expected) << c.html << " " << c.css;
  }
  // Off (the default): values and custom properties are written as they are.
  EXPECT_EQ(fragment(InlineOptions{}, "<p>x</p>", "p{--a:1px;margin:var(--a)}"),
            "<p style=\"--a: 1px;margin: var(--a)\">x</p>");
}

TEST(CssVariables, TailwindUtilitiesComeOutPlain) {
  const std::string_view css =
      "*, ::before, ::after { --tw-border-spacing-x: 0; --tw-ring-inset: var(--tw-empty,/*!*/ /*!*/); "
      "--tw-ring-offset-width: 0px; --tw-ring-offset-color: #fff; --tw-ring-color: rgb(59 130 246 / 0.5); "
      "--tw-ring-offset-shadow: 0 0 #0000; --tw-ring-shadow: 0 0 #0000; --tw-shadow: 0 0 #0000; }\n"
      ".bg-blue-500 { --tw-bg-opacity: 1; background-color: rgb(59 130 246 / var(--tw-bg-opacity)); }\n"
      ".shadow { --tw-shadow: 0 1px 3px 0 rgb(0 0 0 / 0.1); box-shadow: var(--tw-ring-offset-shadow, 0 0 #0000), "
      "var(--tw-ring-shadow, 0 0 #0000), var(--tw-shadow); }\n"
      ".ring { --tw-ring-shadow: var(--tw-ring-inset) 0 0 0 calc(3px + var(--tw-ring-offset-width)) "
      "var(--tw-ring-color); }\n"
      ".text-white { --tw-text-opacity: 1; color: rgb(255 255 255 / var(--tw-text-opacity)); }\n";
  const std::string out = fragment(withVariables(), "<div class=\"bg-blue-500 shadow ring text-white\">x</div>", css);
  EXPECT_EQ(out,
            "<div class=\"bg-blue-500 shadow ring text-white\" style=\"background-color: rgb(59 130 246 / 1);"
            "box-shadow: 0 0 #0000, 0 0 0 calc(3px + 0px) rgb(59 130 246 / 0.5), 0 1px 3px 0 rgb(0 0 0 / 0.1);"
            "color: rgb(255 255 255 / 1)\">x</div>");
  EXPECT_EQ(out.find("var("), std::string::npos);
  EXPECT_EQ(out.find("--tw"), std::string::npos);
}

TEST(CssVariables, KeptRulesTakeTheRootsAndTheirOwnValues) {
  InlineOptions options = withVariables(true);
  auto out = Inliner(options).inlineHtml(
      "<html><head><style>:root{--brand:#f00} @media (max-width:600px){.a{color:var(--brand)} "
      ".b{--o:1;opacity:var(--o)} .c{color:var(--nowhere);margin:var(--nowhere) !important}} "
      "@media (min-width:770px){nav{width:var(--w)} html{--w:20rem}} @media print{nav{width:var(--w, 1px)}}"
      "</style></head><body><p class=a>x</p></body></html>");
  ASSERT_TRUE(out.has_value());
  // The root's values; the block's own; what cannot be resolved is "unset", as
  // browsers read it; a root rule inside a grouping rule gives its values there
  // only.
  EXPECT_NE(out->find("@media (max-width:600px){.a{color:#f00} .b{--o:1;opacity:1} "
                      ".c{color:unset;margin:unset !important}} @media (min-width:770px){nav{width:20rem} "
                      "html{--w:20rem}} @media print{nav{width:1px}}"),
            std::string::npos)
      << *out;
  EXPECT_NE(out->find("<html>"), std::string::npos) << *out;  // its only declaration was a custom property
}

// A kept rule whose references the root does not settle takes what the elements it
// may select (its pseudo-elements and states aside) agree on: a pseudo-element
// inherits from its element, a state is one of its element's.
TEST(CssVariables, KeptRulesTakeWhatTheirElementsAgreeOn) {
  InlineOptions options = withVariables(true);
  options.keepUninlinable = true;
  options.keepAtRules = true;
  struct Case {
    std::string_view css;
    std::string_view body;
    std::string_view kept;
  } cases[] = {
      // Set on the elements themselves; the root's as before; own values first.
      {":root{--c:red} .x{--w:10px} .x::before{width:var(--w);color:var(--c)}", "<p class=x>a</p><p class=x>b</p>",
       ".x::before{width:10px;color:red}"},
      {".x{--w:10px} .x::before{--w:2px;width:var(--w)}", "<p class=x>a</p>", ".x::before{--w:2px;width:2px}"},
      // Inherited from an ancestor; a state pseudo-class; several selectors.
      {"div{--w:4px} div p:hover{width:var(--w)}", "<div><p>a</p></div>", "div p:hover{width:4px}"},
      {".a{--w:1px} .b{--w:1px} .a::after, .b:focus{width:var(--w)}", "<p class=a>a</p><p class=b>b</p>",
       ".a::after, .b:focus{width:1px}"},
      // Elements that disagree, or have none of it: as before (the root's, else unset).
      {".x{--w:1px} .y{--w:2px} p::before{width:var(--w)}", "<p class=x>a</p><p class=y>b</p>",
       "p::before{width:unset}"},
      {":root{--w:5px} .x{--w:1px} p::before{width:var(--w)}", "<p class=x>a</p><p>b</p>",
       "p::before{width:5px}"},
      {".x::before{width:var(--w)}", "<p class=x>a</p>", ".x::before{width:unset}"},
      {".x{--w:1px} .y::before{width:var(--w)}", "<p class=x>a</p>", ".y::before{width:unset}"},
      // A root rule of the grouping rule comes first, as it applies there.
      {".x{--w:1px} @media (min-width:1px){:root{--w:9px} .x::before{width:var(--w)}}", "<p class=x>a</p>",
       "@media (min-width:1px){:root{--w:9px} .x::before{width:9px}}"},
  };
  for (const Case& c : cases) {
    auto out = Inliner(options).inlineHtml("<html><head><style>" + std::string(c.css) + "</style></head><body>" +
                                           std::string(c.body) + "</body></html>");
    ASSERT_TRUE(out.has_value()) << c.css;
    EXPECT_NE(out->find(c.kept), std::string::npos) << c.css << "\n" << *out;
  }
}

// References that fan out (each level doubling the text) and long chains stay
// bounded in memory and linear in time; cycles through many properties too.
TEST(CssVariables, FanOutChainsAndCyclesStayBounded) {
  std::string fan = "p{--v0:xxxxxxxxxxxxxxxx;";
  for (int i = 1; i <= 60; ++i) fan += "--v" + std::to_string(i) + ":var(--v" + std::to_string(i - 1) + ") var(--v" + std::to_string(i - 1) + ");";
  fan += "color:blue;color:var(--v60)}";
  // Too long to substitute: invalid, and the block's earlier declaration applies.
  EXPECT_EQ(fragment(withVariables(), "<p>x</p>", fan), "<p style=\"color: blue\">x</p>");

  std::string chain = "p{--c0:1px;";
  constexpr int kChain = 100000;
  for (int i = 1; i <= kChain; ++i) chain += "--c" + std::to_string(i) + ":var(--c" + std::to_string(i - 1) + ");";
  chain += "margin:var(--c" + std::to_string(kChain) + ")}";
  EXPECT_EQ(fragment(withVariables(), "<p>x</p>", chain), "<p style=\"margin: 1px\">x</p>");

  std::string cycle = "p{";
  for (int i = 0; i < kChain; ++i) cycle += "--k" + std::to_string(i) + ":var(--k" + std::to_string((i + 1) % kChain) + ");";
  cycle += "margin:var(--k0, 2px)}";
  EXPECT_EQ(fragment(withVariables(), "<p>x</p>", cycle), "<p style=\"margin: 2px\">x</p>");

  // A deep tree where every element declares: the scope is a stack, lookups stay
  // constant.
  std::string deep;
  constexpr int kDepth = 20000;
  for (int i = 0; i < kDepth; ++i) deep += "<div>";
  auto out = Inliner(withVariables()).inlineFragment(deep, "div{--d:var(--d, 0) ;} div{margin:var(--d)}");
  ASSERT_TRUE(out.has_value());
}

}  // namespace
}  // namespace velarn

namespace velarn {
namespace {

TEST(KeepFallbacks, WinnersFollowTheirBlocksEarlierDeclarations) {
  InlineOptions on;
  on.keepFallbacks = true;
  struct Case {
    std::string_view html;
    std::string_view css;
    std::string_view expected;
  } cases[] = {
      {"<p>x</p>", "p{background:#fff;background:linear-gradient(#fff, #eee)}",
       "<p style=\"background: #fff;background: linear-gradient(#fff, #eee)\">x</p>"},
      // Every earlier one, in order; other properties between keep their places.
      {"<p>x</p>", "p{color:red;margin:0;color:rgb(0 0 0 / 50%);color:color(display-p3 1 0 0)}",
       "<p style=\"color: red;margin: 0;color: rgb(0 0 0 / 50%);color: color(display-p3 1 0 0)\">x</p>"},
      // Fallbacks across two rules: a winner brings only its own block's.
      {"<p class=a>x</p>", "p{color:red;color:blue} .a{color:green;color:lime}",
       "<p class=\"a\" style=\"color: green;color: lime\">x</p>"},
      {"<p class=a>x</p>", ".a{color:green;color:lime} p{color:red;color:blue}",
       "<p class=\"a\" style=\"color: green;color: lime\">x</p>"},
      // An important winner after an unimportant fallback; the other way round the
      // important one wins alone.
      {"<p>x</p>", "p{color:red;color:blue !important}", "<p style=\"color: red;color: blue !important\">x</p>"},
      {"<p>x</p>", "p{color:red !important;color:blue}", "<p style=\"color: red !important\">x</p>"},
      // Names are exact: a longhand is not a fallback of its shorthand.
      {"<p>x</p>", "p{margin-top:1px;margin:2px}", "<p style=\"margin-top: 1px;margin: 2px\">x</p>"},
      // An existing inline declaration still beats the collected ones.
      {"<p style=\"color: black\">x</p>", "p{color:red;color:blue}", "<p style=\"color: black\">x</p>"},
      // Nested blocks are blocks of their own.
      {"<p class=a>x</p>", ".a{color:red; &{color:blue;color:navy} color:green}",
       "<p class=\"a\" style=\"color: green\">x</p>"},
      {"<p class=a>x</p>", ".a{color:red; &{color:blue;color:navy}}",
       "<p class=\"a\" style=\"color: blue;color: navy\">x</p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(fragment(on, c.html, c.css), c.expected) << c.css;
  // Off (the default): the winner alone.
  EXPECT_EQ(fragment(InlineOptions{}, "<p>x</p>", "p{background:#fff;background:linear-gradient(#fff, #eee)}"),
            "<p style=\"background: linear-gradient(#fff, #eee)\">x</p>");
  // With resolved custom properties: the winner's substituted value keeps its
  // place; fallbacks holding var() are left out.
  on.resolveCssVariables = true;
  EXPECT_EQ(fragment(on, "<p>x</p>", "p{--c:#abc;color:red;color:var(--c);margin:1px;color:var(--c) !important}"),
            "<p style=\"color: red;margin: 1px;color: #abc !important\">x</p>");
  EXPECT_EQ(fragment(on, "<p>x</p>", "p{--m:4px;margin:var(--m);margin-top:1px}"),
            "<p style=\"margin: 4px;margin-top: 1px\">x</p>");
}

}  // namespace
}  // namespace velarn
