// UTS #46 ToASCII through libidn2. https://www.unicode.org/reports/tr46/#ToASCII
//
// libidn2 (2.3) maps with the UTS #46 table but validates labels against IDNA2008
// as well, and it always applies the hyphen and DNS length rules. The URL Standard
// wants UTS #46 alone with CheckHyphens and VerifyDnsLength off. So a domain is
// first given to libidn2 whole (non-transitional); when that fails only for one of
// those extra rules, each label is rebuilt from pieces that libidn2 can check on
// their own (see `rebuildLabel`), and Punycode is applied here. A Bidi domain name
// (one holding a right-to-left code point) gets no such retry, as its rules span
// whole labels: there libidn2's verdict stands.
#include "url/idna.h"

#include <idn2.h>

#include <cstdint>

#include "base/utf8.h"

namespace velarn::url {
namespace {

// RFC 3492 parameters.
constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;

// Perf: Punycode costs the label length times its number of distinct code points
// (and decoding inserts into the middle), so labels are limited to this many code
// points here. DNS allows 63 bytes; nothing real comes near the limit, and a longer
// label fails instead of taking quadratic time.
constexpr size_t kMaxPunycodeLabel = 4096;

uint32_t adapt(uint32_t delta, uint32_t numPoints, bool firstTime) {
  delta = firstTime ? delta / kDamp : delta / 2;
  delta += delta / numPoints;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encodeDigit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decodeDigit(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

// libidn2's A-label round trip re-decodes each label it produced, and its decoder
// refuses ASCII outside letters, digits and hyphen, which UTS #46 keeps when
// UseSTD3ASCIIRules is off ("xn--nh`r-cpe"). A-labels in the input are still
// decoded and checked without it.
constexpr int kNonTransitional = IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP;
constexpr int kTransitional = IDN2_TRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP;

struct Idn2Result {
  int rc = IDN2_OK;
  std::string text;
};

Idn2Result idn2(const std::string& input, int flags) {
  uint8_t* output = nullptr;
  Idn2Result r;
  r.rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()), &output, flags);
  if (r.rc == IDN2_OK && output != nullptr) r.text = reinterpret_cast<const char*>(output);
  if (output != nullptr) idn2_free(output);
  return r;
}

// The four UTS #46 deviation characters (ß, ς, ZWNJ, ZWJ): the only code points
// whose transitional and non-transitional mappings differ.
bool hasDeviation(std::u32string_view s) {
  for (char32_t c : s) {
    if (c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D) return true;
  }
  return false;
}

// Right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, N'Ko, ... and their
// presentation forms): a domain holding one is a Bidi domain name, whose rules span
// whole labels, so it is left to libidn2 alone.
bool hasRightToLeft(std::u32string_view s) {
  for (char32_t c : s) {
    if ((c >= 0x590 && c <= 0x8FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
        (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF)) {
      return true;
    }
  }
  return false;
}

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  size_t pos = 0;
  while (pos < utf8.size()) out.push_back(utf8::decodeAt(utf8, pos));
  return out;
}

std::string encode(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) utf8::appendCodePoint(out, c);
  return out;
}

bool isAscii(std::u32string_view s) {
  for (char32_t c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// An ASCII code point that starts a composition with a following combining mark
// (letters, and < = > with U+0338): it must stay in the same piece as the marks.
bool composesWithMarks(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '<' || c == '=' || c == '>';
}

// Maps one piece (non-ASCII code points, possibly after one ASCII base letter) with
// libidn2 and returns the mapped code points. A code point that IDNA2008 disallows
// but UTS #46 keeps is mapped transitionally, which is the same mapping whenever no
// deviation character is present, and skips the IDNA2008 checks. A piece inside a
// label (`afterAscii`) may start with a combining mark, as it follows an ASCII code
// point there: it is mapped behind a "0", which composes with nothing.
std::optional<std::u32string> mapPiece(std::u32string_view piece, bool afterAscii) {
  std::string utf8 = encode(piece);
  Idn2Result r = idn2(utf8, kNonTransitional);
  bool prefixed = false;
  if (r.rc == IDN2_LEADING_COMBINING && afterAscii) {
    utf8 = std::string(1, '0') + utf8;
    prefixed = true;
    r = idn2(utf8, kNonTransitional);
  }
  if (r.rc == IDN2_DISALLOWED && !hasDeviation(piece)) r = idn2(utf8, kTransitional);
  if (r.rc != IDN2_OK) return std::nullopt;
  std::string_view text = r.text;
  if (text.find('.') != std::string_view::npos) return std::nullopt;
  std::optional<std::u32string> mapped;
  if (text.size() >= 4 && text.substr(0, 4) == "xn--") {
    mapped = punycodeDecode(text.substr(4));
  } else {
    mapped = decode(text);
  }
  if (mapped && prefixed) {
    if (mapped->empty() || mapped->front() != U'0') return std::nullopt;
    mapped->erase(0, 1);
  }
  return mapped;
}

// Builds the ASCII form of one non-ASCII label, mapping it in pieces that split
// before ASCII code points, which keeps hyphens and length out of libidn2's view.
// A split before an ASCII code point never separates what NFC would compose, and
// an ASCII code point breaks every CONTEXTJ context.
std::optional<std::string> rebuildLabel(std::u32string_view label) {
  std::u32string mapped;
  size_t i = 0;
  while (i < label.size()) {
    if (label[i] < 0x80 && !(composesWithMarks(label[i]) && i + 1 < label.size() && label[i + 1] >= 0x80)) {
      char32_t c = label[i];
      mapped.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ++i;
      continue;
    }
    size_t start = i;
    if (label[i] < 0x80) ++i;  // the base letter
    while (i < label.size() && label[i] >= 0x80) ++i;
    std::u32string_view run = label.substr(start, i - start);
    auto piece = mapPiece(run, start > 0);
    if (!piece) return std::nullopt;
    mapped += *piece;
  }
  if (isAscii(mapped)) return encode(mapped);
  auto puny = punycodeEncode(mapped);
  if (!puny) return std::nullopt;
  return "xn--" + *puny;
}

// Label separators of UTS #46: "." and the ideographic and full-width full stops.
bool isLabelSeparator(char32_t c) { return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

std::optional<std::string> toAsciiByLabel(std::u32string_view domain) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i <= domain.size(); ++i) {
    if (i < domain.size() && !isLabelSeparator(domain[i])) continue;
    std::u32string_view label = domain.substr(start, i - start);
    if (isAscii(label)) {
      std::string ascii = encode(label);
      for (char& c : ascii) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (ascii.size() >= 4 && ascii.substr(0, 4) == "xn--") {
        // An A-label must decode to a label that maps to itself.
        auto decoded = punycodeDecode(std::string_view(ascii).substr(4));
        if (!decoded || decoded->empty() || isAscii(*decoded)) return std::nullopt;
        auto again = rebuildLabel(*decoded);
        if (!again || *again != ascii) return std::nullopt;
      }
      out += ascii;
    } else {
      auto rebuilt = rebuildLabel(label);
      if (!rebuilt) return std::nullopt;
      out += *rebuilt;
    }
    if (i < domain.size()) out.push_back('.');
    start = i + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> punycodeEncode(std::u32string_view input) {
  if (input.size() > kMaxPunycodeLabel) return std::nullopt;
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const size_t basic = out.size();
  size_t handled = basic;
  if (basic > 0) out.push_back('-');
  uint32_t n = kInitialN;
  uint32_t delta = 0;
  uint32_t bias = kInitialBias;
  while (handled < input.size()) {
    uint32_t m = UINT32_MAX;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    const uint64_t step = uint64_t{m - n} * (handled + 1);
    if (step > UINT32_MAX - delta) return std::nullopt;
    delta += static_cast<uint32_t>(step);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        uint32_t q = delta;
        for (uint32_t k = kBase;; k += kBase) {
          uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) break;
          out.push_back(encodeDigit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(encodeDigit(q));
        bias = adapt(delta, static_cast<uint32_t>(handled + 1), handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycodeDecode(std::string_view input) {
  if (input.size() > kMaxPunycodeLabel) return std::nullopt;
  std::u32string out;
  size_t b = input.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (size_t j = 0; j < b; ++j) {
    if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
    out.push_back(static_cast<unsigned char>(input[j]));
  }
  uint32_t n = kInitialN;
  uint32_t i = 0;
  uint32_t bias = kInitialBias;
  for (size_t in = b > 0 ? b + 1 : 0; in < input.size();) {
    const uint32_t oldi = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      int digit = decodeDigit(input[in++]);
      if (digit < 0) return std::nullopt;
      const auto d = static_cast<uint32_t>(digit);
      if (d > (UINT32_MAX - i) / w) return std::nullopt;
      i += d * w;
      uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (d < t) break;
      if (w > UINT32_MAX / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto count = static_cast<uint32_t>(out.size() + 1);
    bias = adapt(i - oldi, count, oldi == 0);
    if (i / count > UINT32_MAX - n) return std::nullopt;
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::optional<std::string> unicodeToAscii(std::string_view domain) {
  const std::string text(domain);
  Idn2Result whole = idn2(text, kNonTransitional);
  if (whole.rc == IDN2_OK) return whole.text;
  // Failures for a rule that UTS #46 with the URL Standard's flags does not have.
  const bool extraRule = whole.rc == IDN2_DISALLOWED || whole.rc == IDN2_2HYPHEN || whole.rc == IDN2_HYPHEN_STARTEND ||
                         whole.rc == IDN2_TOO_BIG_LABEL || whole.rc == IDN2_TOO_BIG_DOMAIN ||
                         whole.rc == IDN2_PUNYCODE_BIG_OUTPUT;
  if (!extraRule) return std::nullopt;
  const std::u32string cps = decode(domain);
  if (hasRightToLeft(cps)) return std::nullopt;
  return toAsciiByLabel(cps);
}

}  // namespace velarn::url
