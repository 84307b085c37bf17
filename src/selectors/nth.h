#pragma once
// The An+B micro-syntax, read from tokens.
// https://drafts.csswg.org/css-syntax-3/#anb-microsyntax

#include <cstddef>
#include <cstdint>
#include <span>

#include "css/token.h"

namespace velarn::selectors {

/// Reads An+B from `tokens` starting at `pos` (leading white space allowed). On
/// success sets `a`, `b` and moves `pos` past the last token used (trailing white
/// space is left in place). Values saturate to the int32 range.
bool parseAnPlusB(std::span<const css::Token> tokens, size_t& pos, int32_t& a, int32_t& b);

}  // namespace velarn::selectors
