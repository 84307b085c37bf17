#include "base/utf8.h"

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

}  // namespace velarn::utf8
