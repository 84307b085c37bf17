#pragma once
// UTS #46 ToASCII for the URL parser's domain to ASCII, on top of libidn2, and
// Punycode (RFC 3492).

#include <optional>
#include <string>
#include <string_view>

namespace velarn::url {

/// UTS #46 ToASCII of a non-ASCII, valid UTF-8 `domain` with the URL Standard's
/// flags (CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off; CheckBidi,
/// CheckJoiners on; non-transitional). Nothing when it fails.
std::optional<std::string> unicodeToAscii(std::string_view domain);

/// Punycode encoding of the code points `input` (no "xn--"); nothing on overflow.
std::optional<std::string> punycodeEncode(std::u32string_view input);
/// Punycode decoding of `input` (no "xn--"); nothing when it is not Punycode.
std::optional<std::u32string> punycodeDecode(std::string_view input);

}  // namespace velarn::url
