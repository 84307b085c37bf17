#pragma once
// Conditional rules that still win: a declaration kept inside @media, @supports or
// @container that beat the declarations inlined on the elements it selects would
// lose to them once they stand in `style` attributes; written "!important" it wins
// again, as it did in the sheet.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "css/rule_parser.h"
#include "html/document.h"
#include "inliner/rule_application.h"

namespace velarn {

/// Whether declarations of the properties `a` and `b` may set a common longhand
/// (`padding` and `padding-top`, `border-color` and `border-top-width`, `font` and
/// `line-height`): same name (ASCII case aside; custom properties exactly), or the
/// same family (the first word, vendor prefixes aside, with the few shorthands whose
/// longhands are named otherwise). Errs towards yes.
bool propertiesMayOverlap(std::string_view a, std::string_view b);

/// The positions in `keptText` (the kept at-rules) right after the values of the
/// declarations to write "!important": each declaration of a style rule inside
/// @media, @supports or @container (nested to any depth, not inside another kind of
/// block) that is not important already, whose selector matches at least one element
/// that received an inlined declaration of an overlapping property, and that, as if
/// its condition held, would have beaten in the original cascade (by importance,
/// specificity and order) every inlined declaration of an overlapping property on
/// every element it matches. Never one whose elements carry an overlapping
/// declaration in their own `style` attribute, and never one that another kept
/// conditional declaration, left as it is, beat on a common element (or that would
/// beat an important one it lost to). `ruleOffsets[i]` is where rule i stood in
/// `keptText`; `styles` are the inlined winners. Sorted ascending. Gives up (returns
/// nothing) when the comparison would grow beyond a bound.
std::vector<size_t> importantMediaPositions(std::string_view keptText, const html::Document& doc,
                                            const DocumentStyleMap& styles,
                                            std::span<const css::Declaration> declarations,
                                            std::span<const css::Rule> rules, std::span<const uint32_t> ruleOffsets);

/// Writes " !important" into `text` at each of `positions` (ascending) and moves
/// every offset of `offsets` that lies after a position along with the text.
void insertImportantMarkers(std::string& text, std::span<const size_t> positions, std::vector<uint32_t>& offsets);

}  // namespace velarn
