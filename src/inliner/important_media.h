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

#include "base/text_arena.h"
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

/// An important inlined winner (declaration `declaration`, of the property numbered
/// `property` in the element's style map) to write without "!important".
struct RelaxedWinner {
  html::NodeId element;
  uint32_t property = 0;
  uint32_t declaration = 0;
};

/// What importantMediaPositions returns, and, from the same reading of the kept
/// rules, the winners to relax.
struct ImportantMedia {
  std::vector<size_t> positions;
  /// The important inlined winners that would, written "!important" into a `style`
  /// attribute, beat a kept conditional declaration that beat them in the sheet: an
  /// inline "!important" beats every style sheet declaration, while in the sheet a
  /// later or more specific "!important" inside @media, @supports or @container won
  /// when its condition held. Written without the marker, such a winner still beats
  /// every unimportant style sheet declaration and loses only to important ones, so it
  /// is relaxed only where an important kept declaration of an overlapping property
  /// that selects the element beat it, every one that may select it and lost to it is
  /// beaten wherever it applies by one of those that beat it (same property, more
  /// specific or later, and conditions its own imply: the same group rules, or plain
  /// media queries such as `(max-width: 505px)` within `(max-width: 650px)`), no other inlined winner
  /// of an overlapping property is important or written after it, and the element
  /// declares no overlapping property in its own `style` attribute. Important
  /// declarations whose elements the engine cannot tell (rules with `:hover` and other
  /// selectors it does not match, blocks of other at-rules) count as selecting every
  /// element. Gives up (returns nothing) when the comparison would grow beyond a bound.
  std::vector<RelaxedWinner> relaxed;
};
ImportantMedia importantMedia(std::string_view keptText, const html::Document& doc, const DocumentStyleMap& styles,
                              std::span<const css::Declaration> declarations, std::span<const css::Rule> rules,
                              std::span<const uint32_t> ruleOffsets);

/// Writes each of `relaxed` without its "!important": the winner's entry in `styles`
/// comes to stand for a new declaration (appended to `declarations`, its value
/// without the marker, stored in `arena`) that takes the cascade position of the
/// winner (pushed to `origins`, which gives the positions of the declarations from
/// `firstAdded` on). An entry no longer held by that winner (var() substitution
/// chose another) is left alone.
void relaxImportantWinners(std::span<const RelaxedWinner> relaxed, DocumentStyleMap& styles,
                           std::vector<css::Declaration>& declarations, uint32_t firstAdded,
                           std::vector<uint32_t>& origins, TextArena& arena);

/// Writes " !important" into `text` at each of `positions` (ascending) and moves
/// every offset of `offsets` that lies after a position along with the text.
void insertImportantMarkers(std::string& text, std::span<const size_t> positions, std::vector<uint32_t>& offsets);

}  // namespace velarn
