#include "html/escape.h"

#include <cstdint>
#include <cstring>

#include "base/short_copy.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velarn::html {
namespace {

// U+00A0 NO-BREAK SPACE is C2 A0 in UTF-8. The scan stops at every C2 lead byte and
// the writer checks the second byte; other C2 sequences (U+0080..U+00BF) are copied.
constexpr unsigned char kNbspLead = 0xC2;
constexpr unsigned char kNbspTrail = 0xA0;

// The bytes each escaping mode stops at. The lead byte is repeated in the attribute
// set so that both sets have the same shape. A carriage return (which only a character
// reference puts into a tree) is written as a reference, because the input stream
// turns a raw one into a line feed.
struct TextSet {
  static constexpr unsigned char a = '&', b = '<', c = '>', d = kNbspLead, e = '\r';
};
struct AttributeSet {
  static constexpr unsigned char a = '&', b = '"', c = kNbspLead, d = kNbspLead, e = '\r';
};

template <class Set>
constexpr bool isSpecial(unsigned char ch) noexcept {
  return ch == Set::a || ch == Set::b || ch == Set::c || ch == Set::d || ch == Set::e;
}

// One flag per byte value: set for the bytes of `Set`.
template <class Set>
struct SpecialTable {
  bool bytes[256] = {};
  constexpr SpecialTable() {
    for (unsigned ch = 0; ch < 256; ++ch) bytes[ch] = isSpecial<Set>(static_cast<unsigned char>(ch));
  }
};
template <class Set>
constexpr SpecialTable<Set> kSpecial{};

// Nonzero when some byte of `word` is zero (exact as a yes/no answer).
constexpr uint64_t hasZeroByte(uint64_t word) noexcept {
  return (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
}

constexpr uint64_t broadcast(unsigned char ch) noexcept { return 0x0101010101010101ull * ch; }

template <class Set>
size_t findSpecial(const char* data, size_t size) noexcept {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + size;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(static_cast<char>(Set::a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(Set::b));
  const __m128i vc = _mm_set1_epi8(static_cast<char>(Set::c));
  const __m128i vd = _mm_set1_epi8(static_cast<char>(Set::d));
  const __m128i ve = _mm_set1_epi8(static_cast<char>(Set::e));
  if (size < 16) {
    // Perf: most texts and values are short (the white space between tags, a width):
    // copied into a zeroed block (no byte of either set is zero) and scanned in one
    // step rather than word by word and byte by byte.
    unsigned char block[16] = {};
    copyShort(block, p, size);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, ve));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)) & ((1u << size) - 1);
    return mask != 0 ? static_cast<size_t>(__builtin_ctz(mask)) : size;
  }
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, ve));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(data)) +
                          static_cast<size_t>(__builtin_ctz(mask));
    p += 16;
  }
  // The last bytes of an input of 16 or more: one load of its final 16 bytes, the
  // bytes already looked at masked off.
  if (p != end && size >= 16) {
    const size_t seen = 16 - static_cast<size_t>(end - p);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, ve));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)) >> seen;
    if (mask != 0) return static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(data)) +
                          static_cast<size_t>(__builtin_ctz(mask));
    return size;
  }
#endif
  // Portable word scan: test 8 bytes at once, then locate the byte inside the word.
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if ((hasZeroByte(word ^ broadcast(Set::a)) | hasZeroByte(word ^ broadcast(Set::b)) |
         hasZeroByte(word ^ broadcast(Set::c)) | hasZeroByte(word ^ broadcast(Set::d)) |
         hasZeroByte(word ^ broadcast(Set::e))) != 0) {
      break;
    }
    p += 8;
  }
  while (p < end && !kSpecial<Set>.bytes[*p]) ++p;
  return static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(data));
}

template <class Set>
void appendEscaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    size_t run = findSpecial<Set>(p, left);
    out.append(p, run);
    if (run == left) return;
    p += run;
    left -= run;
    unsigned char ch = static_cast<unsigned char>(*p);
    size_t used = 1;
    switch (ch) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\r': out.append("&#13;"); break;
      default:  // the C2 lead byte
        if (left >= 2 && static_cast<unsigned char>(p[1]) == kNbspTrail) {
          out.append("&nbsp;");
          used = 2;
        } else {
          out.push_back(static_cast<char>(ch));
        }
        break;
    }
    p += used;
    left -= used;
  }
}

bool startsWithStyleEndTag(std::string_view rest) noexcept {
  // `rest` follows "</"; the tokenizer ends raw text at "</style" in any letter case.
  constexpr std::string_view kName = "style";
  if (rest.size() < kName.size()) return false;
  for (size_t i = 0; i < kName.size(); ++i) {
    char c = rest[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

size_t findTextSpecial(std::string_view text) noexcept { return findSpecial<TextSet>(text.data(), text.size()); }

size_t findAttributeSpecial(std::string_view value) noexcept {
  return findSpecial<AttributeSet>(value.data(), value.size());
}

void appendEscapedText(std::string& out, std::string_view text) { appendEscaped<TextSet>(out, text); }

void appendEscapedAttribute(std::string& out, std::string_view value) { appendEscaped<AttributeSet>(out, value); }

void appendStyleElementText(std::string& out, std::string_view css) {
  size_t pos = 0;
  while (pos < css.size()) {
    const void* hit = std::memchr(css.data() + pos, '<', css.size() - pos);
    if (hit == nullptr) break;
    size_t lt = static_cast<size_t>(static_cast<const char*>(hit) - css.data());
    if (lt + 1 < css.size() && css[lt + 1] == '/' && startsWithStyleEndTag(css.substr(lt + 2))) {
      out.append(css.data() + pos, lt + 1 - pos);
      out.push_back('\\');
      pos = lt + 1;
    } else {
      out.append(css.data() + pos, lt + 1 - pos);
      pos = lt + 1;
    }
  }
  out.append(css.data() + pos, css.size() - pos);
}


}  // namespace velarn::html
