/*
 * Turns raw body bytes into UTF-8 text in two stages: a leading byte order mark picks the decoder
 * outright, and without one the label cut from the Content-Type is looked up in the tables. Each
 * decoder builds a new string and replaces what it can't decode, so there is no error result to
 * handle. The functions share only constant tables, so calls don't depend on one another.
 */
#include "net/charset.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "base/utf8.h"

namespace velarn::net {
namespace {

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

// https://encoding.spec.whatwg.org/#names-and-labels (the four encodings decoded here).
constexpr std::string_view kUtf8Labels[] = {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                                            "utf-8",             "utf8",          "x-unicode20utf8"};
// Latin-1 and ASCII labels share this decoder, so byte 0x93 under "iso-8859-1" becomes U+201C, not
// a control character.
constexpr std::string_view kWindows1252Labels[] = {
    "ansi_x3.4-1968", "ascii",   "cp1252",          "cp819", "csisolatin1", "ibm819",  "iso-8859-1",   "iso-ir-100",
    "iso8859-1",      "iso88591", "iso_8859-1",     "iso_8859-1:1987",      "l1",      "latin1",       "us-ascii",
    "windows-1252",   "x-cp1252"};
constexpr std::string_view kUtf16BeLabels[] = {"unicodefffe", "utf-16be"};
// A plain "utf-16" label means little-endian; big-endian needs its own label or a byte order mark.
constexpr std::string_view kUtf16LeLabels[] = {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode",
                                               "unicodefeff", "utf-16",         "utf-16le"};

// Compares byte for byte, so entries must be lower case to match what charsetOf returns.
template <size_t N>
bool among(std::string_view label, const std::string_view (&labels)[N]) {
  for (std::string_view l : labels) {
    if (l == label) return true;
  }
  return false;
}

// The charset parameter of a Content-Type value ("text/css; charset=ISO-8859-1"),
// lower-cased, quotes removed; empty when there is none.
std::string charsetOf(std::string_view contentType) {
  // Starting at the first semicolon skips the media type itself. The first charset parameter wins,
  // even when its value is empty.
  size_t semicolon = contentType.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = contentType.substr(semicolon + 1);
    size_t next = rest.find(';');
    std::string_view parameter = trimAsciiWhitespace(rest.substr(0, next));
    size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && equalsIgnoringAsciiCase(trimAsciiWhitespace(parameter.substr(0, equals)), "charset")) {
      std::string_view value = trimAsciiWhitespace(parameter.substr(equals + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return toLowerAscii(trimAsciiWhitespace(value));
    }
    // `next` counts from the start of `rest`: in "a;b;charset=x", 1 + 1 + 1 gives 3, the second
    // semicolon.
    semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
  }
  return {};
}

// An empty label is in none of the tables and so ends at the UTF-8 fallback.
Encoding encodingOf(std::string_view contentType) {
  std::string label = charsetOf(contentType);
  if (among(label, kUtf8Labels)) return Encoding::Utf8;
  if (among(label, kWindows1252Labels)) return Encoding::Windows1252;
  if (among(label, kUtf16LeLabels)) return Encoding::Utf16Le;
  if (among(label, kUtf16BeLabels)) return Encoding::Utf16Be;
  return Encoding::Utf8;  // the UTF-8 labels, and every label not decoded here
}

// https://encoding.spec.whatwg.org/index-windows-1252.txt: 0x80 to 0x9F (the rest of
// the bytes are their own code points).
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decodeWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      // Byte 0x80 reads entry 0, U+20AC; byte 0xE9 is past the table and stays U+00E9.
      utf8::appendCodePoint(out, b < 0xA0 ? kWindows1252High[b - 0x80] : b);
    }
  }
  return out;
}

// https://encoding.spec.whatwg.org/#shared-utf-16-decoder
std::string decodeUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  // Needs i + 1 within `bytes`. The unsigned casts stop bytes from 0x80 up from sign-extending
  // into the other half.
  auto unit = [&](size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  };
  size_t i = 0;
  // Written as i + 1 < size because size() - 1 would wrap around on an empty body.
  for (; i + 1 < bytes.size(); i += 2) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A lead surrogate takes the next unit when it is a trail surrogate.
      if (i + 3 < bytes.size()) {
        char16_t t = unit(i + 2);
        if (t >= 0xDC00 && t <= 0xDFFF) {
          // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          utf8::appendCodePoint(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (t - 0xDC00));
          // Skips the trail surrogate; the loop's own step skips the lead.
          i += 2;
          continue;
        }
      }
      // Only the lead is replaced. The unit after it is decoded on its own, so D800 0041 gives
      // U+FFFD and then "A".
      utf8::appendCodePoint(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      utf8::appendCodePoint(out, 0xFFFD);
    } else {
      utf8::appendCodePoint(out, u);
    }
  }
  // "If byte is end-of-queue and either leading byte or leading surrogate is non-null,
  // ... return error": a lone last byte is one U+FFFD.
  if (i < bytes.size()) utf8::appendCodePoint(out, 0xFFFD);
  return out;
}

}  // namespace

std::string decodeBody(std::string_view body, std::string_view contentType) {
  // https://encoding.spec.whatwg.org/#decode: the BOM sniff wins over the label.
  if (body.starts_with("\xEF\xBB\xBF")) return utf8::decodeLossy(body.substr(3));
  if (body.starts_with("\xFE\xFF")) return decodeUtf16(body.substr(2), true);
  if (body.starts_with("\xFF\xFE")) return decodeUtf16(body.substr(2), false);
  switch (encodingOf(contentType)) {
    // Leaves the switch for the lossy UTF-8 decode at the end.
    case Encoding::Utf8: break;
    case Encoding::Utf16Le: return decodeUtf16(body, false);
    case Encoding::Utf16Be: return decodeUtf16(body, true);
    case Encoding::Windows1252: return decodeWindows1252(body);
  }
  return utf8::decodeLossy(body);
}

}  // namespace velarn::net
