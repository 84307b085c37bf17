#pragma once
// CSS Nesting: the selector text of a nested style rule, written out in full
// against its parent's selector list, so that the rest of the system sees plain
// rules.
// https://drafts.csswg.org/css-nesting-1/

#include <cstddef>
#include <string>
#include <string_view>

namespace velarn::css {

/// Appends to `out` the selector list that a style rule with the selector list
/// `nested` means when it is nested in a style rule whose (full) selector list is
/// `parent`, one complex selector per piece of `nested`, joined by ", ":
/// - each "&" stands for the parent's elements with the parent's largest
///   specificity, written `:is(parent)`; where the parent is one complex selector
///   and writing it in place means the same (a compound selector, or the "&" that
///   starts the piece), it is written as it is;
/// - a piece without "&" is relative to the parent: "& " is put before it (also
///   before a leading combinator such as "> .c").
/// White space around pieces is trimmed; the pieces are not validated here (the
/// selector engine rejects what does not parse). Returns false, appending
/// nothing, when the result could exceed `limit` bytes (each "&" copies the
/// parent, so deep nesting would otherwise grow the text exponentially).
bool composeNestedSelector(std::string_view parent, std::string_view nested, std::string& out, size_t limit);

/// Whether `name` (an at-rule's name, ASCII case-insensitive) is a conditional or
/// grouping rule whose content may hold style rules and, inside a style rule,
/// declarations: media, supports, container, layer, starting-style.
bool isNestableGroupRule(std::string_view name) noexcept;

}  // namespace velarn::css
