#pragma once
// Byte classes of CSS text, shared by the tokenizer and the byte scanners (the
// reader's skipping, the quick readings of rules, declarations and selectors),
// so that all of them see the same identifiers, white space and comments.

#include <array>
#include <cstdint>
#include <cstring>

namespace velarn::css::bytes {

enum : uint8_t {
  kNameStart = 1,   // ident-start code point, excluding the bytes that need a copy
  kName = 2,        // ident code point, excluding the bytes that need a copy
  kSpace = 4,       // whitespace (before preprocessing: LF, CR, FF, tab, space)
  kDigit = 8,
  kHex = 16,
  kUrlPlain = 32,   // may appear in an unquoted URL as itself
  kStringPlain = 64,  // may appear in a quoted string as itself (quotes aside)
};

consteval std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t v = 0;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    // NUL (read as U+FFFD) and 0xED (which may start an encoded surrogate) are
    // ident code points but need the copying path, so they carry no name bit.
    bool special = c == 0 || c == 0xED;
    if ((letter || c == '_' || c >= 0x80) && !special) v |= kNameStart;
    if ((letter || digit || c == '_' || c == '-' || c >= 0x80) && !special) v |= kName;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') v |= kSpace;
    if (digit) v |= kDigit;
    if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) v |= kHex;
    bool nonPrintable = (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
    if (!special && !nonPrintable && !(v & kSpace) && c != '"' && c != '\'' && c != '(' && c != ')' &&
        c != '\\')
      v |= kUrlPlain;
    if (!special && c != '"' && c != '\'' && c != '\\' && c != '\n' && c != '\r' && c != '\f')
      v |= kStringPlain;
    t[static_cast<size_t>(c)] = v;
  }
  return t;
}

inline constexpr std::array<uint8_t, 256> kClass = makeClasses();

inline uint8_t cls(char c) noexcept { return kClass[static_cast<unsigned char>(c)]; }
inline bool isSpace(char c) noexcept { return cls(c) & kSpace; }
inline bool isDigit(char c) noexcept { return cls(c) & kDigit; }
inline bool isHex(char c) noexcept { return cls(c) & kHex; }
/// An ident-start or ident byte that an identifier's text holds as itself.
inline bool isNameStart(char c) noexcept { return cls(c) & kNameStart; }
inline bool isName(char c) noexcept { return cls(c) & kName; }
/// The same, counting the bytes that need the tokenizer's copying path (NUL and
/// 0xED).
inline bool isNameStartAny(char c) noexcept {
  return (cls(c) & kNameStart) || c == '\0' || static_cast<unsigned char>(c) == 0xED;
}
inline bool isNameAny(char c) noexcept {
  return (cls(c) & kName) || c == '\0' || static_cast<unsigned char>(c) == 0xED;
}

/// The first byte in [p, end) that `stop` marks, or `end`. Perf: plain text is
/// stepped over four bytes a test.
inline const char* skipUnmarked(const std::array<bool, 256>& stop, const char* p, const char* end) noexcept {
  while (end - p >= 4 && !stop[static_cast<unsigned char>(p[0])] && !stop[static_cast<unsigned char>(p[1])] &&
         !stop[static_cast<unsigned char>(p[2])] && !stop[static_cast<unsigned char>(p[3])])
    p += 4;
  while (p < end && !stop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

/// For a comment that starts at `p` ("/*"): the byte just past its "*/", or
/// nullptr when the input ends first.
inline const char* commentEnd(const char* p, const char* end) noexcept {
  for (const char* q = p + 2; q < end;) {
    q = static_cast<const char*>(std::memchr(q, '*', static_cast<size_t>(end - q)));
    if (q == nullptr || end - q < 2) return nullptr;
    if (q[1] == '/') return q + 2;
    ++q;
  }
  return nullptr;
}

}  // namespace velarn::css::bytes
