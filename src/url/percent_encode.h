#pragma once
// The percent-encode sets of the URL parser and the byte-level encode/decode helpers.
// https://url.spec.whatwg.org/#percent-encoded-bytes
//
// The parser works on UTF-8 bytes. Every set holds all code points above U+007E, so
// UTF-8 percent-encoding a code point is the same as percent-encoding each of its
// bytes that is >= 0x80: a set is therefore a 256-entry byte table.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.h"

namespace velarn::url {

using EncodeSet = std::array<bool, 256>;

namespace detail {

consteval EncodeSet makeSet(std::string_view extra, EncodeSet base) {
  EncodeSet set = base;
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// https://url.spec.whatwg.org/#c0-control-percent-encode-set
consteval EncodeSet makeC0ControlSet() {
  EncodeSet set{};
  for (int b = 0; b < 0x20; ++b) set[b] = true;
  for (int b = 0x7F; b < 0x100; ++b) set[b] = true;
  return set;
}

}  // namespace detail

/// C0 controls and everything above U+007E (~).
inline constexpr EncodeSet kC0ControlSet = detail::makeC0ControlSet();
// https://url.spec.whatwg.org/#fragment-percent-encode-set
inline constexpr EncodeSet kFragmentSet = detail::makeSet(" \"<>`", kC0ControlSet);
// https://url.spec.whatwg.org/#query-percent-encode-set
inline constexpr EncodeSet kQuerySet = detail::makeSet(" \"#<>", kC0ControlSet);
// https://url.spec.whatwg.org/#special-query-percent-encode-set
inline constexpr EncodeSet kSpecialQuerySet = detail::makeSet("'", kQuerySet);
// https://url.spec.whatwg.org/#path-percent-encode-set
inline constexpr EncodeSet kPathSet = detail::makeSet("?^`{}", kQuerySet);
// https://url.spec.whatwg.org/#userinfo-percent-encode-set
inline constexpr EncodeSet kUserinfoSet = detail::makeSet("/:;=@[\\]^|", kPathSet);
// https://url.spec.whatwg.org/#component-percent-encode-set
inline constexpr EncodeSet kComponentSet = detail::makeSet("$%&+,", kUserinfoSet);
// https://url.spec.whatwg.org/#application-x-www-form-urlencoded-percent-encode-set
inline constexpr EncodeSet kFormUrlencodedSet = detail::makeSet("!'()~", kComponentSet);

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

/// Appends byte `b`, percent-encoded ("%" and two upper-case hex digits) when `set`
/// holds it.
inline void appendEncoded(std::string& out, unsigned char b, const EncodeSet& set) {
  if (set[b]) {
    out.push_back('%');
    out.push_back(kUpperHex[b >> 4]);
    out.push_back(kUpperHex[b & 0xF]);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

/// Appends `bytes` (UTF-8) percent-encoded with `set`.
inline void appendEncoded(std::string& out, std::string_view bytes, const EncodeSet& set) {
  size_t run = 0;  // start of the bytes kept as they are
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (!set[b]) continue;
    out.append(bytes.substr(run, i - run));
    appendEncoded(out, b, set);
    run = i + 1;
  }
  out.append(bytes.substr(run));
}

/// https://url.spec.whatwg.org/#percent-decode: "%" followed by two hex digits
/// becomes that byte; every other byte (a lone "%" included) is copied.
inline std::string percentDecode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      int hi = hexValue(input[i + 1]);
      int lo = hexValue(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

}  // namespace velarn::url
