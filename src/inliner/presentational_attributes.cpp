/*
 * Turns a few effective CSS values of an element into the HTML attributes that say the same thing.
 * presentationalAttributesFor chooses attributes by element name, asks the caller's lookup for
 * each CSS value and passes it through a converter for sizes, colours or keywords. The converters
 * share one convention: an empty string means there is nothing to mirror, and `add` drops it, so a
 * refused value and a missing declaration end alike. No state is kept between calls; results are
 * appended to `out`.
 */
#include "inliner/presentational_attributes.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"

namespace velarn {
namespace {

// The leading non-negative number of `s` (digits, optionally "." and digits):
// its length, or 0.
size_t numberLength(std::string_view s) noexcept {
  size_t i = 0;
  while (i < s.size() && isAsciiDigit(s[i])) ++i;
  const size_t whole = i;
  if (whole == 0) return 0;  // HTML reads a dimension only from a leading digit
  // A point counts only when a digit follows it: "12.5px" gives 4, while "12.px" gives 2 and
  // leaves ".px", a unit that dimensionAttribute refuses.
  if (i < s.size() && s[i] == '.') {
    size_t j = i + 1;
    while (j < s.size() && isAsciiDigit(s[j])) ++j;
    if (j > i + 1) return j;
  }
  return whole;
}

// https://drafts.csswg.org/css-color-4/#named-colors (transparent and the system
// colours aside: the legacy colour parsing of `bgcolor` reads those differently).
constexpr std::array<std::string_view, 148> kNamedColors = {
    "aliceblue", "antiquewhite", "aqua", "aquamarine", "azure", "beige", "bisque", "black", "blanchedalmond",
    "blue", "blueviolet", "brown", "burlywood", "cadetblue", "chartreuse", "chocolate", "coral",
    "cornflowerblue", "cornsilk", "crimson", "cyan", "darkblue", "darkcyan", "darkgoldenrod", "darkgray",
    "darkgreen", "darkgrey", "darkkhaki", "darkmagenta", "darkolivegreen", "darkorange", "darkorchid", "darkred",
    "darksalmon", "darkseagreen", "darkslateblue", "darkslategray", "darkslategrey", "darkturquoise",
    "darkviolet", "deeppink", "deepskyblue", "dimgray", "dimgrey", "dodgerblue", "firebrick", "floralwhite",
    "forestgreen", "fuchsia", "gainsboro", "ghostwhite", "gold", "goldenrod", "gray", "green", "greenyellow",
    "grey", "honeydew", "hotpink", "indianred", "indigo", "ivory", "khaki", "lavender", "lavenderblush",
    "lawngreen", "lemonchiffon", "lightblue", "lightcoral", "lightcyan", "lightgoldenrodyellow", "lightgray",
    "lightgreen", "lightgrey", "lightpink", "lightsalmon", "lightseagreen", "lightskyblue", "lightslategray",
    "lightslategrey", "lightsteelblue", "lightyellow", "lime", "limegreen", "linen", "magenta", "maroon",
    "mediumaquamarine", "mediumblue", "mediumorchid", "mediumpurple", "mediumseagreen", "mediumslateblue",
    "mediumspringgreen", "mediumturquoise", "mediumvioletred", "midnightblue", "mintcream", "mistyrose",
    "moccasin", "navajowhite", "navy", "oldlace", "olive", "olivedrab", "orange", "orangered", "orchid",
    "palegoldenrod", "palegreen", "paleturquoise", "palevioletred", "papayawhip", "peachpuff", "peru", "pink",
    "plum", "powderblue", "purple", "rebeccapurple", "red", "rosybrown", "royalblue", "saddlebrown", "salmon",
    "sandybrown", "seagreen", "seashell", "sienna", "silver", "skyblue", "slateblue", "slategray", "slategrey",
    "snow", "springgreen", "steelblue", "tan", "teal", "thistle", "tomato", "turquoise", "violet", "wheat",
    "white", "whitesmoke", "yellow", "yellowgreen",
};

bool isNamedColor(std::string_view name) noexcept {
  // The whole text must equal an entry, so the caller trims it first.
  return std::any_of(kNamedColors.begin(), kNamedColors.end(),
                     [&](std::string_view known) { return equalsIgnoringAsciiCase(name, known); });
}

// Looks at names only, so an attribute that is present with an empty value still counts as
// present.
bool hasAttribute(std::span<const html::Attribute> attributes, std::string_view name) noexcept {
  return std::any_of(attributes.begin(), attributes.end(),
                     [&](const html::Attribute& a) { return equalsIgnoringAsciiCase(a.name.local.text(), name); });
}

// The keyword of `cssValue` when it is one of `allowed` (any letter case), in
// lower case; empty otherwise.
template <size_t N>
std::string keywordAttribute(std::string_view cssValue, const std::array<std::string_view, N>& allowed) {
  cssValue = trimAsciiWhitespace(cssValue);
  for (std::string_view word : allowed) {
    // The result is the table's spelling, not the input's, so `allowed` must hold lower-case
    // words: " TOP " gives "top".
    if (equalsIgnoringAsciiCase(cssValue, word)) return std::string(word);
  }
  return {};
}

}  // namespace

std::string dimensionAttribute(std::string_view cssValue) {
  cssValue = trimAsciiWhitespace(cssValue);
  const size_t n = numberLength(cssValue);
  if (n == 0) return {};
  // Everything after the number is the unit, so "10px 20px" leaves "px 20px" and is refused, as is
  // a bare "0", whose unit is empty.
  const std::string_view unit = cssValue.substr(n);
  if (equalsIgnoringAsciiCase(unit, "px")) return std::string(cssValue.substr(0, n));
  // The sign stays in the result: "50" alone would mean 50 pixels.
  if (unit == "%") return std::string(cssValue);
  return {};
}

std::string colorAttribute(std::string_view cssValue) {
  cssValue = trimAsciiWhitespace(cssValue);
  // Only "#rgb" and "#rrggbb" have these sizes; the hex forms with an alpha part (5 and 9
  // characters) fall through and give nothing. The size test also keeps the read of the first
  // character off an empty value.
  if (cssValue.size() == 4 || cssValue.size() == 7) {
    if (cssValue[0] == '#' && std::all_of(cssValue.begin() + 1, cssValue.end(), [](char c) {
          return isAsciiHexDigit(c);
        })) {
      return std::string(cssValue);
    }
  }
  if (isNamedColor(cssValue)) return std::string(cssValue);
  return {};
}

void presentationalAttributesFor(Atom local, std::span<const html::Attribute> attributes,
                                 const PresentationalAttributes& which, EffectiveValue lookup, void* context,
                                 std::vector<std::pair<std::string_view, std::string>>& out) {
  const bool cell = local == atoms::td || local == atoms::th;
  const bool table = local == atoms::table;
  const bool image = local == atoms::img;
  if (!cell && !table && !image) return;
  // `value` is computed before the call, so the lookup runs even when the attribute turns out to
  // be present. `attribute` is stored as a view and must outlive `out`; each call here passes a
  // string literal.
  auto add = [&](std::string_view attribute, std::string value) {
    if (value.empty() || hasAttribute(attributes, attribute)) return;
    out.emplace_back(attribute, std::move(value));
  };
  if (which.width) add("width", dimensionAttribute(lookup(context, "width")));
  if (which.height) add("height", dimensionAttribute(lookup(context, "height")));
  // An image never gets past this point, whatever `which.table` says; from here on the element is
  // a table or a cell.
  if (!which.table || image) return;
  static constexpr std::array<std::string_view, 4> kVertical = {"top", "middle", "bottom", "baseline"};
  static constexpr std::array<std::string_view, 4> kHorizontal = {"left", "right", "center", "justify"};
  add("bgcolor", colorAttribute(lookup(context, "background-color")));
  add("valign", keywordAttribute(lookup(context, "vertical-align"), kVertical));
  // Deliberately never on a table: there `align` floats the table in browsers.
  if (cell) add("align", keywordAttribute(lookup(context, "text-align"), kHorizontal));
}

}  // namespace velarn
