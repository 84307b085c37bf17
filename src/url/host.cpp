// Host parsing: domains (with domain to ASCII through libidn2), IPv4 in its number
// forms, IPv6 with compression and embedded IPv4, and opaque hosts.
// https://url.spec.whatwg.org/#host-parsing
#include "url/host.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#include "base/ascii.h"
#include "base/utf8.h"
#include "url/idna.h"
#include "url/percent_encode.h"

namespace velarn::url {
namespace {


// https://url.spec.whatwg.org/#forbidden-host-code-point
consteval std::array<bool, 256> makeForbiddenHost() {
  std::array<bool, 256> t{};
  // The explicit length 17 is needed because the literal starts with a NUL: a view built from the
  // bare pointer would stop there and be empty.
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kForbiddenHost = makeForbiddenHost();

// https://url.spec.whatwg.org/#forbidden-domain-code-point
consteval std::array<bool, 256> makeForbiddenDomain() {
  std::array<bool, 256> t = makeForbiddenHost();
  for (int b = 0; b < 0x20; ++b) t[b] = true;
  // parseHost decodes percent sequences once, so a "%" still present afterwards is rejected:
  // "a%2541" becomes "a%41" and fails.
  t['%'] = true;
  t[0x7F] = true;
  return t;
}
constexpr std::array<bool, 256> kForbiddenDomain = makeForbiddenDomain();

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Values above this are all "too big" for every use below; saturating keeps a
// million-digit part linear and overflow-free.
constexpr uint64_t kSaturated = uint64_t{1} << 40;

// https://url.spec.whatwg.org/#ipv4-number-parser: the number, or nothing on failure.
std::optional<uint64_t> parseIpv4Number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // The hex prefix is tested before the octal one, as both start with "0". The size checks keep a
  // lone "0" decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // "0x" and "0" followed by nothing are the number 0.
  if (input.empty()) return uint64_t{0};
  uint64_t value = 0;
  for (char c : input) {
    int digit = hexValue(c);
    // Digits are checked against the radix to the end, even after the value has saturated, so "08"
    // fails as octal.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // The last multiplication starts below 2^40 and the radix is at most 16, so the value stays
    // below 2^44.
    if (value < kSaturated) value = value * radix + static_cast<unsigned>(digit);
  }
  return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool endsInANumber(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // An empty last label has to leave here, because the digit loop below would count it as all
  // digits. "1.2.3.4.." is therefore not a number, while "1.2.3.4." is.
  if (last.empty()) return false;
  bool allDigits = true;
  for (char c : last) allDigits = allDigits && isAsciiDigit(c);
  // Digits alone decide, even where the number is malformed: "a.09" goes to parseIpv4 and fails
  // there instead of passing as a domain.
  if (allDigits) return true;
  return parseIpv4Number(last).has_value();
}

// Digits are produced lowest first and pushed in reverse. Ten characters hold the largest
// uint32_t, and the do-while writes "0" for zero.
void appendDecimal(std::string& out, uint32_t n) {
  char buf[10];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0) out.push_back(buf[--len]);
}

// https://url.spec.whatwg.org/#concept-ipv4-parser, then the IPv4 serializer.
Result<HostType, std::string_view> parseIpv4(std::string_view input, std::string& out) {
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  // A trailing empty part is dropped (a validation error only).
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t dot = input.find('.', start);
    std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before the store below, so a fifth part never writes past the array.
    if (count == 4) return Unexpected(kInvalidIpv4);  // more than four parts
    std::optional<uint64_t> n = parseIpv4Number(part);
    if (!n) return Unexpected(kInvalidIpv4);
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Every part but the last is one byte; the last fills the remaining bytes.
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return Unexpected(kInvalidIpv4);
  }
  uint64_t last = numbers[count - 1];
  // With `count` parts the last one covers 5 - count bytes: below 2^32 when alone, below 256 as
  // the fourth. Saturated values are at least 2^40 and always fail here.
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return Unexpected(kInvalidIpv4);
  uint64_t ipv4 = last;
  // For "192.168.257", 192 and 168 move to the top two bytes and 257 fills the lower two, giving
  // 192.168.1.1.
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  auto address = static_cast<uint32_t>(ipv4);
  for (int i = 3; i >= 0; --i) {
    appendDecimal(out, (address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
  return HostType::Ipv4;
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
Result<HostType, std::string_view> parseIpv6(std::string_view input, std::string& out) {
  // The zero fill matters: pieces skipped by "::" are never written, and the embedded IPv4 code
  // accumulates into its piece.
  std::array<uint16_t, 8> address{};
  size_t pieceIndex = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  const auto fail = Unexpected(kInvalidIpv6);

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    // The index is advanced past one zero piece before it is recorded, so "::" stands for at least
    // one piece and `compress` points at the first piece after it.
    compress = ++pieceIndex;
  }
  while (at(p) != -1) {
    if (pieceIndex == 8) return fail;
    // In "1::2" the first colon was consumed as the separator after "1", so a colon at the start
    // of a round means "::". A second one is refused.
    if (at(p) == ':') {
      if (compress) return fail;
      ++p;
      compress = ++pieceIndex;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // At most four hex digits are taken. A fifth is neither "." nor ":" and fails in the checks
    // below.
    while (length < 4 && at(p) != -1 && hexValue(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hexValue(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return fail;
      // The digits were just read as hex, so step back and read them again as decimal.
      p -= length;
      if (pieceIndex > 6) return fail;
      int numbersSeen = 0;
      while (at(p) != -1) {
        int ipv4Piece = -1;
        if (numbersSeen > 0) {
          if (at(p) == '.' && numbersSeen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (!isAsciiDigit(static_cast<char>(at(p)))) return fail;
        while (at(p) != -1 && isAsciiDigit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4Piece == -1) {
            ipv4Piece = number;
          } else if (ipv4Piece == 0) {
            return fail;  // leading zero
          } else {
            ipv4Piece = ipv4Piece * 10 + number;
          }
          // Checked after every digit, so a long run of digits fails before the int can overflow.
          if (ipv4Piece > 255) return fail;
          ++p;
        }
        // Two numbers share a piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8. The index moves
        // on after the second and fourth.
        address[pieceIndex] = static_cast<uint16_t>(address[pieceIndex] * 0x100 + ipv4Piece);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
      }
      if (numbersSeen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single trailing colon, as in "1:", is an error, whereas "1::" still has its second colon
      // here and goes on.
      if (at(p) == -1) return fail;
    } else if (at(p) != -1) {
      return fail;
    }
    address[pieceIndex++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. For "1::2", compress is 2 and
    // pieceIndex 3, so one swap exchanges address[2] with address[7] and leaves zeros between.
    size_t swaps = pieceIndex - *compress;
    pieceIndex = 7;
    while (pieceIndex != 0 && swaps > 0) {
      std::swap(address[pieceIndex], address[*compress + swaps - 1]);
      --pieceIndex;
      --swaps;
    }
  } else if (pieceIndex != 8) {
    return fail;
  }

  // https://url.spec.whatwg.org/#concept-ipv6-serializer: the first longest run of
  // two or more zero pieces becomes "::".
  int longestIndex = -1;
  // Starting at 1 means a lone zero piece is never compressed, and the strict comparisons keep the
  // first of equal runs.
  int longestSize = 1;
  int foundIndex = -1;
  int foundSize = 0;
  for (int i = 0; i < 8; ++i) {
    if (address[i] != 0) {
      if (foundSize > longestSize) {
        longestIndex = foundIndex;
        longestSize = foundSize;
      }
      foundIndex = -1;
      foundSize = 0;
    } else {
      if (foundIndex == -1) foundIndex = i;
      ++foundSize;
    }
  }
  // A run that reaches the last piece has no non-zero piece after it to close it, so it is
  // compared here.
  if (foundSize > longestSize) longestIndex = foundIndex;

  static constexpr char kLowerHex[] = "0123456789abcdef";
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (longestIndex == i) {
      // After an earlier piece one colon is already written, so a single one completes "::". At
      // index 0 both are needed.
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (v >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is always written so that a zero piece gives
      // "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kLowerHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return HostType::Ipv6;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
Result<HostType, std::string_view> parseOpaqueHost(std::string_view input, std::string& out) {
  for (char c : input) {
    if (kForbiddenHost[static_cast<unsigned char>(c)]) return Unexpected(kInvalidDomainCharacter);
  }
  // Runs only once the whole input has passed, so a forbidden character leaves `out` untouched.
  appendEncoded(out, input, kC0ControlSet);
  return HostType::Opaque;
}

}  // namespace

Result<std::string, std::string_view> domainToAscii(std::string_view domain) {
  std::string result;
  if (isAscii(domain)) {
    // An ASCII domain is lower-cased whatever ToASCII would say of it (web
    // compatibility: invalid "xn--" labels are kept as written).
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    // "UTF-8 decode without BOM" turns ill-formed bytes into U+FFFD, which ToASCII
    // always rejects; a NUL could not reach libidn2 and is a forbidden code point.
    if (!utf8::isValid(domain)) return Unexpected(kInvalidDomainName);
    if (domain.find('\0') != std::string_view::npos) return Unexpected(kInvalidDomainCharacter);
    auto ascii = unicodeToAscii(domain);
    if (!ascii) return Unexpected(kInvalidDomainName);
    result = std::move(*ascii);
  }
  if (result.empty()) return Unexpected(kInvalidDomainName);
  // Checked on the result, not the input, because the mapping can create ASCII that was not there,
  // such as "/" from a full-width slash.
  for (char c : result) {
    if (kForbiddenDomain[static_cast<unsigned char>(c)]) return Unexpected(kInvalidDomainCharacter);
  }
  return result;
}

Result<HostType, std::string_view> parseHost(std::string_view input, bool isOpaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" is caught by the first test, since its last character is not "]".
    if (input.back() != ']' || input.size() < 2) return Unexpected(kInvalidIpv6);
    return parseIpv6(input.substr(1, input.size() - 2), out);
  }
  // Comes before the empty check, so an empty opaque host succeeds and appends nothing.
  if (isOpaque) return parseOpaqueHost(input, out);
  if (input.empty()) return Unexpected(kEmptyHost);
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percentDecode(input);
    // `domain` now views `decoded`, which must outlive every use below.
    domain = decoded;
  }
  if (isAscii(domain)) {
    // Perf: the common case, lower-cased straight into the output.
    const size_t start = out.size();
    for (char c : domain) {
      if (kForbiddenDomain[static_cast<unsigned char>(c)]) return Unexpected(kInvalidDomainCharacter);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    // Only the part appended here is examined, as `out` may already hold text from the caller.
    if (!endsInANumber(std::string_view(out).substr(start))) return HostType::Domain;
    // parseIpv4 appends to `out` while its input is still a view, so the text is copied out first
    // and then removed from `out`.
    std::string ascii = out.substr(start);
    out.resize(start);
    return parseIpv4(ascii, out);
  }
  auto ascii = domainToAscii(domain);
  if (!ascii) return Unexpected(ascii.error());
  // Tested after ToASCII because full-width digits map to ASCII ones, so a host may turn into an
  // IPv4 address only at this point.
  if (endsInANumber(*ascii)) return parseIpv4(*ascii, out);
  out.append(*ascii);
  return HostType::Domain;
}

}  // namespace velarn::url
