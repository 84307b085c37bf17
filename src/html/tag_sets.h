#pragma once
// Element categories of the HTML tree builder, as one bit table over the static
// atoms: a category test is an index and a mask, never a string comparison.
// https://html.spec.whatwg.org/multipage/parsing.html#special

#include <array>
#include <cstdint>

#include "base/atom.h"

namespace velarn::html::tags {

enum : uint16_t {
  kSpecial = 1 << 0,            // HTML elements of the "special" category
  kScopeBoundary = 1 << 1,      // HTML elements that end the default scope
  kFormatting = 1 << 2,         // formatting elements
  kImpliedEnd = 1 << 3,         // closed by "generate implied end tags"
  kImpliedEndThorough = 1 << 4, // closed by "generate all implied end tags thoroughly"
  kHeading = 1 << 5,            // h1 to h6
  kClosesP = 1 << 6,            // start tags that close a p element in button scope
  kBlockEnd = 1 << 7,           // end tags handled as "address, article, aside, ..."
  kForeignBreakout = 1 << 8,    // start tags that leave foreign content
  kSvgSpecial = 1 << 9,         // SVG foreignObject, desc, title
  kMathSpecial = 1 << 10,       // MathML mi, mo, mn, ms, mtext, annotation-xml
  kBodyStartRule = 1 << 11,     // start tags with a rule of their own in the "in body" mode
};

namespace detail {
using namespace atom_detail;

constexpr std::array<uint16_t, kStaticCount> makeTable() {
  std::array<uint16_t, kStaticCount> t{};
  for (StaticIndex i : {address, applet, area, article, aside, base, basefont, bgsound, blockquote, body, br,
                        button, caption, center, col, colgroup, dd, details, dir, div, dl, dt, embed, fieldset,
                        figcaption, figure, footer, form, frame, frameset, h1, h2, h3, h4, h5, h6, head,
                        header, hgroup, hr, atom_detail::html, iframe, img, input, keygen, li, link, listing, main, marquee,
                        menu, meta, nav, noembed, noframes, noscript, object, ol, p, param, plaintext, pre,
                        script, search, section, select, source, style, summary, table, tbody, td, template_,
                        textarea, tfoot, th, thead, title, tr, track, ul, wbr, xmp})
    t[i] |= kSpecial;
  for (StaticIndex i : {applet, caption, atom_detail::html, table, td, th, marquee, object, select, template_})
    t[i] |= kScopeBoundary;
  for (StaticIndex i : {a, b, big, code, em, font, i, nobr, s, small_, strike, strong, tt, u}) t[i] |= kFormatting;
  for (StaticIndex i : {dd, dt, li, optgroup, option, p, rb, rp, rt, rtc}) t[i] |= kImpliedEnd | kImpliedEndThorough;
  for (StaticIndex i : {caption, colgroup, tbody, td, tfoot, th, thead, tr}) t[i] |= kImpliedEndThorough;
  for (StaticIndex i : {h1, h2, h3, h4, h5, h6}) t[i] |= kHeading;
  for (StaticIndex i : {address, article, aside, blockquote, center, details, dialog, dir, div, dl, fieldset,
                        figcaption, figure, footer, header, hgroup, main, menu, nav, ol, p, search, section,
                        summary, ul})
    t[i] |= kClosesP;
  for (StaticIndex i : {address, article, aside, blockquote, button, center, details, dialog, dir, div, dl,
                        fieldset, figcaption, figure, footer, header, hgroup, listing, main, menu, nav, ol, pre,
                        search, section, select, summary, ul})
    t[i] |= kBlockEnd;
  for (StaticIndex i : {b, big, blockquote, body, br, center, code, dd, div, dl, dt, em, embed, h1, h2, h3, h4,
                        h5, h6, head, hr, i, img, li, listing, menu, meta, nobr, ol, p, pre, ruby, s, small_,
                        span, strong, strike, sub, sup, table, tt, u, ul, var})
    t[i] |= kForeignBreakout;
  for (StaticIndex i : {foreignObject, desc, title}) t[i] |= kSvgSpecial;
  for (size_t i = 0; i < kStaticCount; ++i)
    if (t[i] & (kClosesP | kHeading | kFormatting)) t[i] |= kBodyStartRule;
  for (StaticIndex i : {atom_detail::html, base, basefont, bgsound, link, meta, noframes, script, style, template_,
                        title, body, frameset, pre, listing, form, li, dd, dt, plaintext, button, applet, marquee,
                        object, table, area, br, embed, img, keygen, wbr, input, param, source, track, hr, image,
                        textarea, xmp, iframe, noembed, noscript, select, option, optgroup, rb, rtc, rp, rt, math,
                        svg, caption, col, colgroup, frame, head, tbody, td, tfoot, th, thead, tr})
    t[i] |= kBodyStartRule;
  for (StaticIndex i : {mi, mo, mn, ms, mtext, annotation_xml}) t[i] |= kMathSpecial;
  return t;
}

inline constexpr std::array<uint16_t, kStaticCount> kTable = makeTable();
}  // namespace detail

/// The category bits of a name; dynamic names belong to no category.
inline uint16_t flags(Atom name) noexcept {
  if (!name.isStatic()) return 0;
  return detail::kTable[static_cast<size_t>(name.entry() - atom_detail::kStatic)];
}
inline bool is(Atom name, uint16_t mask) noexcept { return (flags(name) & mask) != 0; }

}  // namespace velarn::html::tags
