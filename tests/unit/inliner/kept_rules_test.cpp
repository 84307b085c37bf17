#include "inliner/kept_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_arena.h"
#include "css/rule_parser.h"

namespace velarn {
namespace {

TEST(KeptRules, WhichSelectorsCannotBeInlined) {
  struct Case {
    std::string_view selector;
    bool uninlinable;
  } cases[] = {
      // Inlinable: the engine reads them and their match does not depend on state.
      {"p", false},
      {" .a > b ", false},
      {"a:not(:hover)", false},  // the state at rest: inlined as today
      {"a:first-child", false},
      {"a:link", false},
      {"", false},
      // User-action and UI-state pseudo-classes, anywhere but under :not().
      {"a:hover", true},
      {"A:HOVER", true},
      {"a:focus", true},
      {"a:active", true},
      {"a:visited", true},
      {"input:checked + label", true},
      {"input:disabled", true},
      {":is(a:hover, b)", true},
      {"p:has(a:focus)", true},
      {".nav :hover > span", true},
      // Selectors the engine does not read, that read once their pseudo-classes and
      // pseudo-elements are set aside.
      {"p::before", true},
      {"p:before", true},
      {"p::AFTER", true},
      {"::selection", true},
      {"::-moz-selection", true},
      {"input::placeholder", true},
      {"input::-webkit-input-placeholder", true},
      {"li::marker", true},
      {"a:focus-visible", true},
      {"a:focus-within", true},
      {"section:target", true},
      {"p::part(x)", true},
      {"a:-webkit-any(b, c)", true},
      {"a > ::before", true},
      // Text that is no selector at all is not kept (a file that is no style sheet).
      {"root:x:0:0:root:/root:/bin/bash", false},
      {"p..a::before", false},
      {"{", false},
      {"a:", false},
      {"12px", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isUninlinableSelector(c.selector), c.uninlinable) << c.selector;
}

TEST(KeptRules, KeptAmongTheAtRulesInSourceOrder) {
  std::string at = "@media x{p{a:b}} @font-face{f:g} ";
  std::vector<css::Declaration> declarations = {{"color", " red "}, {"top", "0"}, {"x\"y", "\"v\""}, {"m", "1"}};
  std::vector<css::Rule> rules = {
      {"a:hover ", 0, 1},        // before everything
      {"p", 1, 2},               // fully inlined: nothing
      {"p, b::after", 2, 3},     // only b::after, after @media
      {"a:focus", 3, 3},         // no declarations: nothing
      {"i:hover,u:focus", 3, 4},  // at the end
  };
  std::vector<uint32_t> offsets = {0, 0, 17, 17, static_cast<uint32_t>(at.size())};
  EXPECT_EQ(keptRulesText(at, rules, offsets, declarations),
            "a:hover{color:red;} @media x{p{a:b}} b::after{x\\\"y:'v';} @font-face{f:g} i:hover, u:focus{m:1;} ");
  EXPECT_EQ(keptRulesText("", {}, {}, declarations), "");
}

// Several sources' kept text in one style sheet: @import and @namespace statements
// after another rule would be ignored, so they move to the front, in order.
TEST(KeptRules, ImportStatementsGoFirst) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"@import 'a.css'; a:hover{x:y;} ", "@import 'a.css'; a:hover{x:y;} "},
      {"a:hover{x:y;} @import 'a.css' print; @media x{p{a:b}} @IMPORT url(b.css); @namespace s url(x); ",
       "@import 'a.css' print; @IMPORT url(b.css); @namespace s url(x); a:hover{x:y;}  @media x{p{a:b}}   "},
      {"@import 'a.css'; @media x{@import 'no';} @import 'b.css'; ",
       "@import 'a.css'; @import 'b.css';  @media x{@import 'no';}  "},
      // An unended one stays at the end: in front it would take in the rest.
      {"@media x{p{a:b}} @import url(a.css", "@media x{p{a:b}} @import url(a.css"},
  };
  for (const Case& c : cases) EXPECT_EQ(hoistImports(c.in), c.out) << c.in;
}

// The offsets the rule parser reports place each rule among the at-rules it was
// read between, with quick and token-by-token reading alike.
TEST(KeptRules, RuleOffsetsFollowTheAtRules) {
  for (bool quick : {true, false}) {
    std::string css = "a{x:1} @media x{p{y:2}} b{z:3} c{w:4} @font-face{f:g} d{v:5}";
    std::vector<css::Declaration> declarations;
    std::vector<css::Rule> rules;
    std::vector<uint32_t> offsets;
    std::string at;
    TextArena names;
    css::StylesheetOptions options;
    options.atRulesText = &at;
    options.ruleOffsets = &offsets;
    options.quickReading = quick;
    css::parseStylesheet(css, declarations, rules, names, options);
    ASSERT_EQ(rules.size(), 4u);
    const uint32_t afterMedia = static_cast<uint32_t>(at.find("@font-face"));
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, afterMedia, afterMedia, static_cast<uint32_t>(at.size())})) << quick;
  }
}

}  // namespace
}  // namespace velarn
