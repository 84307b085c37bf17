#pragma once
// https://drafts.csswg.org/selectors-4/#specificity-rules

#include <algorithm>
#include <cstdint>

namespace velarn::selectors {

/// Packed specificity: (min(a,1023) << 20) | (min(b,1023) << 10) | min(c,1023), where a
/// counts ID selectors, b class-like selectors (classes, attributes, pseudo-classes)
/// and c type selectors. Compared as a plain unsigned number.
using Specificity = uint32_t;

/// Unpacked counts, used while a selector is parsed. Counts saturate instead of
/// wrapping, so absurd selectors still compare sensibly.
struct SpecificityCounts {
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;

  static constexpr uint32_t kMax = 1023;

  constexpr void addA(uint32_t n = 1) noexcept { a = std::min(kMax, a + n); }
  constexpr void addB(uint32_t n = 1) noexcept { b = std::min(kMax, b + n); }
  constexpr void addC(uint32_t n = 1) noexcept { c = std::min(kMax, c + n); }
  constexpr void add(const SpecificityCounts& o) noexcept {
    addA(o.a);
    addB(o.b);
    addC(o.c);
  }
  constexpr Specificity packed() const noexcept { return (a << 20) | (b << 10) | c; }
  static constexpr SpecificityCounts unpack(Specificity s) noexcept { return {s >> 20, (s >> 10) & kMax, s & kMax}; }
};

constexpr Specificity packSpecificity(uint32_t a, uint32_t b, uint32_t c) noexcept {
  return SpecificityCounts{std::min(a, SpecificityCounts::kMax), std::min(b, SpecificityCounts::kMax),
                           std::min(c, SpecificityCounts::kMax)}
      .packed();
}

}  // namespace velarn::selectors
