#pragma once
// The at-rules that CSS defines, for code that keeps at-rules as text: anything
// else is dropped, as browsers drop at-rules they do not know.

#include <string_view>

namespace velarn::css {

/// True when `name` (the at-keyword without "@", escapes resolved) names a
/// top-level at-rule that CSS defines or that browsers still read in a vendor-prefixed
/// form (`-webkit-keyframes`, `-moz-document`, `-ms-viewport`); ASCII
/// case-insensitive. False for "charset", which is a marker for the start of a
/// stylesheet, not a rule.
bool isKnownAtRule(std::string_view name) noexcept;

/// True when the known at-rule `name` may have a block (every one but "import" and
/// "namespace").
bool atRuleTakesBlock(std::string_view name) noexcept;

/// True when the known at-rule `name`, written without a block and with the raw
/// `prelude` (the text between the name and the ";"), is a valid statement:
/// "@import" and "@namespace" naming a string or url(), "@layer" with a list of
/// layer names. Every other at-rule needs a block.
bool isValidAtRuleStatement(std::string_view name, std::string_view prelude) noexcept;

}  // namespace velarn::css
