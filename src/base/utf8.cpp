#include "base/utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velarn::utf8 {
namespace {

// Length of the well-formed prefix of the sequence starting at p (1..4), or 0 with
// `consumed` set to the maximal subpart when the sequence is ill-formed.
// https://encoding.spec.whatwg.org/#utf-8-decoder
inline int sequence(const unsigned char* p, const unsigned char* end, int& consumed) noexcept {
  unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  int i = 1;
  for (; i <= need; ++i) {
    if (p + i >= end) break;
    unsigned char b = p[i];
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  if (i == need + 1) return need + 1;
  consumed = i;
  return 0;
}

}  // namespace

char32_t decodeAt(std::string_view bytes, size_t& pos) noexcept {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
  auto* end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
  int consumed = 0;
  int n = sequence(p, end, consumed);
  if (n == 0) {
    pos += static_cast<size_t>(consumed);
    return kReplacement;
  }
  pos += static_cast<size_t>(n);
  switch (n) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

bool isValid(std::string_view bytes) noexcept {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = p + bytes.size();
  while (p < end) {
    // Perf: skip ASCII 32, then eight bytes at a time.
    while (end - p >= 32) {
      uint64_t w[4];
      __builtin_memcpy(w, p, 32);
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
      p += 32;
    }
    while (end - p >= 8) {
      uint64_t w;
      __builtin_memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    int consumed = 0;
    int n = sequence(p, end, consumed);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

void appendLossy(std::string& out, std::string_view bytes) {
  auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* p = begin;
  auto* end = p + bytes.size();
  auto* run = p;  // start of the pending well-formed run
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int consumed = 0;
    int n = sequence(p, end, consumed);
    if (n) {
      p += n;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    out.append("\xEF\xBF\xBD");
    p += consumed;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
}

std::string decodeLossy(std::string_view bytes) {
  if (isValid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  appendLossy(out, bytes);
  return out;
}

void appendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

constexpr bool isSurrogate(char16_t u) noexcept { return (u & 0xF800) == 0xD800; }
constexpr bool isLowSurrogate(char16_t u) noexcept { return (u & 0xFC00) == 0xDC00; }

constexpr uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80ull;

#if !defined(__SSE2__)
// Four UTF-16 units below U+0080, as four bytes in memory order.
inline uint32_t packAscii(uint64_t w) noexcept {
  uint64_t x = w;
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x) >> 8;
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
  x = (x | (x >> 16)) & 0x00000000FFFFFFFFull;
  return static_cast<uint32_t>(x);
}
#endif

// The UTF-8 length of one unit (a surrogate counted as three bytes).
inline size_t unitLength(char16_t u) noexcept { return 1 + static_cast<size_t>(u >= 0x80) + (u >= 0x800); }

// The UTF-8 length of `units`, lone surrogates counted as U+FFFD (three bytes).
size_t encodedLength(const char16_t* p, size_t n) noexcept {
  size_t length = n;
  bool surrogates = false;
  size_t i = 0;
  // Perf: blocks of eight ASCII units add nothing.
  for (; n - i >= 8; i += 8) {
    uint64_t w[2];
    std::memcpy(w, p + i, sizeof w);
    if (((w[0] | w[1]) & kNonAsciiUnits) == 0) continue;
    for (size_t k = i; k < i + 8; ++k) {
      length += unitLength(p[k]) - 1;
      surrogates |= isSurrogate(p[k]);
    }
  }
  for (; i < n; ++i) {
    length += unitLength(p[i]) - 1;
    surrogates |= isSurrogate(p[i]);
  }
  if (!surrogates) return length;
  // Each half of a well-formed pair was counted as three bytes: the pair is four.
  for (i = 0; i + 1 < n; ++i) {
    if (p[i] >= 0xD800 && p[i] < 0xDC00 && isLowSurrogate(p[i + 1])) {
      length -= 2;
      ++i;
    }
  }
  return length;
}

// Encodes the leading run of ASCII units of `p` into `o`; returns its length.
size_t encodeAsciiRun(const char16_t* p, size_t n, unsigned char* o) noexcept {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(-0x80);
  for (; n - i >= 16; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), high), _mm_setzero_si128())) != 0xFFFF) {
      break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(a, b));
  }
#else
  for (; n - i >= 8; i += 8) {
    uint64_t w[2];
    std::memcpy(w, p + i, sizeof w);
    if ((w[0] | w[1]) & kNonAsciiUnits) break;
    const uint32_t bytes[2] = {packAscii(w[0]), packAscii(w[1])};
    std::memcpy(o + i, bytes, sizeof bytes);
  }
#endif
  for (; i < n && p[i] < 0x80; ++i) o[i] = static_cast<unsigned char>(p[i]);
  return i;
}

}  // namespace

void appendUtf16(std::string& out, std::u16string_view units) {
  const char16_t* p = units.data();
  const size_t n = units.size();
  const size_t start = out.size();
  // Perf: sized for ASCII first, which most mail is; the length of the rest is
  // measured only where a unit that is not ASCII shows up.
  out.resize(start + n);
  size_t i = encodeAsciiRun(p, n, reinterpret_cast<unsigned char*>(out.data() + start));
  if (i == n) return;
  out.resize(start + i + encodedLength(p + i, n - i));
  auto* o = reinterpret_cast<unsigned char*>(out.data() + start + i);
  while (i < n) {
    const size_t run = encodeAsciiRun(p + i, n - i, o);
    i += run;
    o += run;
    const size_t stop = std::min(n, i + 8);  // back to the block loop after at most eight units
    while (i < stop) {
      char32_t u = p[i++];
      if (u < 0x80) {
        *o++ = static_cast<unsigned char>(u);
      } else if (u < 0x800) {
        *o++ = static_cast<unsigned char>(0xC0 | (u >> 6));
        *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
      } else if (!isSurrogate(static_cast<char16_t>(u))) {
        *o++ = static_cast<unsigned char>(0xE0 | (u >> 12));
        *o++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
      } else if (u < 0xDC00 && i < n && isLowSurrogate(p[i])) {
        char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (p[i++] - 0xDC00);
        *o++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
        *o++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      } else {
        *o++ = 0xEF;  // U+FFFD for a lone surrogate
        *o++ = 0xBF;
        *o++ = 0xBD;
      }
    }
  }
}

}  // namespace velarn::utf8
