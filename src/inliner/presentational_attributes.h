#pragma once
// HTML attributes that mirror inlined declarations for mail clients that read
// attributes rather than CSS (Outlook's Word engine reads `width`, `height`,
// `bgcolor`, `valign` and `align`). Only values that a browser reads the same
// way from the CSS are mirrored, so the attribute never changes what a browser
// shows: the element's `style` declaration beats the attribute's presentational
// hint, and the hint is written only when that declaration is valid.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/atom.h"
#include "html/node.h"

namespace velarn {

/// Which attributes to mirror (the options applyWidthAttributes,
/// applyHeightAttributes and applyTableAttributes).
struct PresentationalAttributes {
  bool width = false;
  bool height = false;
  bool table = false;
  bool any() const noexcept { return width || height || table; }
};

/// The value a declaration of `property` has on the element, as it will be
/// written (without "!important"), or empty when it has none.
using EffectiveValue = std::string_view (*)(void* context, std::string_view property);

/// Appends to `out` the attributes that an HTML element named `local`, which
/// carries `attributes`, gains from its effective values (`lookup`):
/// - `width` / `height` on img, table, td, th: a length in px becomes the number
///   ("600px" → "600"), a percentage stays one ("50%"); other units, `auto` and
///   anything else give nothing;
/// - on table, td, th: `bgcolor` from a background-color that is a hex colour or
///   a named colour, `valign` from a vertical-align of top, middle, bottom or
///   baseline; on td and th only: `align` from a text-align of left, right,
///   center or justify.
/// An attribute the element already has (any letter case) is never added.
void presentationalAttributesFor(Atom local, std::span<const html::Attribute> attributes,
                                 const PresentationalAttributes& which, EffectiveValue lookup, void* context,
                                 std::vector<std::pair<std::string_view, std::string>>& out);

/// The attribute value for a CSS width or height value ("600px" → "600", "50%"
/// → "50%"), or empty when it has none.
std::string dimensionAttribute(std::string_view cssValue);
/// The `bgcolor` value for a CSS background-color value (hex and named colours,
/// as written), or empty.
std::string colorAttribute(std::string_view cssValue);

}  // namespace velarn
