#include "html/char_ref.h"

#include <algorithm>
#include <array>

namespace velarn::html {
namespace {

struct NamedRef {
  std::string_view name;
  std::string_view value;
};

constexpr NamedRef kNamedRefs[] = {
#define VELARN_NAMED_REF(name, value) {std::string_view(name, sizeof(name) - 1), std::string_view(value, sizeof(value) - 1)},
#include "html/named_char_refs.inc"
#undef VELARN_NAMED_REF
};

constexpr size_t kNamedRefCount = sizeof(kNamedRefs) / sizeof(kNamedRefs[0]);
static_assert(kNamedRefCount == 2231, "the standard lists 2,231 named character references");

// The character at `index` of `name`, or -1 past its end (so shorter names sort first).
constexpr int charAt(std::string_view name, size_t index) noexcept {
  return index < name.size() ? static_cast<unsigned char>(name[index]) : -1;
}

// Perf: the references e-mails are full of, answered before the table search (whose
// dozens of probes into a 2,231-entry table cost a cache miss each when the table is
// cold). Each name ends with ';', so no longer name can start with it: a match here
// is the longest match.
constexpr std::string_view kCommonNames[] = {
    "nbsp;",  "amp;",   "lt;",    "gt;",     "quot;", "copy;",  "reg;",   "trade;", "mdash;",
    "ndash;", "rsquo;", "lsquo;", "ldquo;",  "rdquo;", "bull;", "hellip;", "middot;", "raquo;",
    "laquo;", "zwnj;",  "apos;",  "shy;",    "euro;",  "times;",
};
constexpr size_t kCommonCount = sizeof(kCommonNames) / sizeof(kCommonNames[0]);

constexpr std::array<NamedRef, kCommonCount> commonRefs() {
  std::array<NamedRef, kCommonCount> refs{};
  for (size_t i = 0; i < kCommonCount; ++i) {
    for (const NamedRef& r : kNamedRefs) {
      if (r.name == kCommonNames[i]) refs[i] = r;
    }
  }
  return refs;
}
constexpr std::array<NamedRef, kCommonCount> kCommonRefs = commonRefs();

constexpr bool allCommonFound() {
  for (const NamedRef& r : kCommonRefs) {
    if (r.name.empty() || r.name.back() != ';') return false;
  }
  return true;
}
static_assert(allCommonFound(), "every common name is in the table and ends with ';'");

// https://html.spec.whatwg.org/multipage/parsing.html#numeric-character-reference-end-state
// Windows-1252 code points for 0x80..0x9F; 0 where the control stays as it is.
constexpr char16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

size_t namedCharRefCount() noexcept { return kNamedRefCount; }

size_t matchNamedCharRef(std::string_view text, std::string_view& value) noexcept {
  if (!text.empty()) {
    for (const NamedRef& r : kCommonRefs) {
      if (r.name[0] == text[0] && text.starts_with(r.name)) {
        value = r.value;
        return r.name.size();
      }
    }
  }
  return matchNamedCharRefInTable(text, value);
}

size_t matchNamedCharRefInTable(std::string_view text, std::string_view& value) noexcept {
  // Every entry in [lo, hi) starts with text[0, depth); narrow by the next character.
  const NamedRef* lo = kNamedRefs;
  const NamedRef* hi = kNamedRefs + kNamedRefCount;
  size_t matched = 0;
  for (size_t depth = 0; depth < text.size(); ++depth) {
    int ch = static_cast<unsigned char>(text[depth]);
    lo = std::lower_bound(lo, hi, ch, [depth](const NamedRef& r, int c) { return charAt(r.name, depth) < c; });
    hi = std::upper_bound(lo, hi, ch, [depth](int c, const NamedRef& r) { return c < charAt(r.name, depth); });
    if (lo == hi) break;
    // The shortest name of the range sorts first; it matches when it ends here.
    if (lo->name.size() == depth + 1) {
      matched = depth + 1;
      value = lo->value;
    }
  }
  return matched;
}

char32_t numericCharRefValue(uint32_t number, bool& isError) noexcept {
  isError = false;
  if (number == 0 || number > 0x10FFFF || (number >= 0xD800 && number <= 0xDFFF)) {
    isError = true;
    return 0xFFFD;
  }
  // Noncharacters: U+FDD0..U+FDEF and the last two code points of every plane.
  if ((number >= 0xFDD0 && number <= 0xFDEF) || (number & 0xFFFE) == 0xFFFE) isError = true;
  // U+000D or a control other than ASCII whitespace.
  bool control = number < 0x20 || (number >= 0x7F && number <= 0x9F);
  bool whitespace = number == 0x09 || number == 0x0A || number == 0x0C || number == 0x20;
  if (number == 0x0D || (control && !whitespace)) isError = true;
  if (number >= 0x80 && number <= 0x9F && kC1Replacements[number - 0x80] != 0) return kC1Replacements[number - 0x80];
  return static_cast<char32_t>(number);
}

}  // namespace velarn::html
