#pragma once
// A WHATWG URL record and the basic URL parser.
// https://url.spec.whatwg.org/
//
// A parsed URL is kept as its serialization (href) plus the offsets of its
// components inside it, so the getters return views and copying a Url copies one
// string. The parser lives in parser.cpp, host parsing in host.cpp, and the UTS #46
// step of domain to ASCII (through libidn2) in idna.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velarn::url {

/// The texts a failed parse carries (the error of `parse`). Every failure of the
/// basic URL parser maps to one of them; see parser.cpp for the mapping.
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidDomainName = "invalid international domain name";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view kSetHostOnOpaque = "a cannot-be-a-base URL doesn’t have a host to set";
inline constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";

/// What a URL's host is. https://url.spec.whatwg.org/#host-representation
enum class HostType : uint8_t { None, Domain, Ipv4, Ipv6, Opaque, Empty };

struct UrlBuilder;

/// A parsed URL, kept as its serialization plus component offsets.
class Url {
 public:
  /// The serialization (href).
  const std::string& href() const noexcept { return href_; }
  /// Offset of the ":" that ends the scheme in `href()`.
  size_t schemeEnd() const noexcept { return schemeEnd_; }
  /// The scheme, lower case, without the ":".
  std::string_view scheme() const noexcept { return view(0, schemeEnd_); }
  /// The scheme followed by ":" (the `protocol` getter of the URL API).
  std::string_view protocol() const noexcept { return view(0, schemeEnd_ + 1); }
  /// The percent-encoded username ("" when none).
  std::string_view username() const noexcept { return view(usernameStart_, usernameEnd_); }
  /// The percent-encoded password ("" when none).
  std::string_view password() const noexcept { return view(passwordStart_, passwordEnd_); }
  /// The serialized host: a domain, "1.2.3.4", "[::1]", an opaque host or "" (also
  /// "" when the URL has no host; see `hasHost`).
  std::string_view hostname() const noexcept { return view(hostStart_, hostEnd_); }
  /// The hostname followed by ":" and the port when there is one.
  std::string_view host() const noexcept { return view(hostStart_, portEnd_); }
  /// The port's digits, "" when the port is null (absent or the scheme's default).
  std::string_view port() const noexcept { return port_ < 0 ? std::string_view() : view(hostEnd_ + 1, portEnd_); }
  /// The port number, or nothing when it is null.
  std::optional<uint16_t> portNumber() const noexcept {
    return port_ < 0 ? std::nullopt : std::optional<uint16_t>(static_cast<uint16_t>(port_));
  }
  /// The serialized path (an opaque path as it is, else "/" + segments joined by "/").
  std::string_view pathname() const noexcept { return view(pathStart_, pathEnd()); }
  /// "?" + query, or "" when the query is null or empty (the `search` getter).
  std::string_view search() const noexcept {
    if (queryStart_ == kNone) return {};
    std::string_view s = view(queryStart_, fragmentStart_ == kNone ? href_.size() : fragmentStart_);
    return s.size() == 1 ? std::string_view() : s;
  }
  /// "#" + fragment, or "" when the fragment is null or empty (the `hash` getter).
  std::string_view hash() const noexcept {
    if (fragmentStart_ == kNone || fragmentStart_ + 1 == href_.size()) return {};
    return view(fragmentStart_, href_.size());
  }
  /// The query without "?", or nothing when it is null.
  std::optional<std::string_view> query() const noexcept {
    if (queryStart_ == kNone) return std::nullopt;
    return view(queryStart_ + 1, fragmentStart_ == kNone ? href_.size() : fragmentStart_);
  }
  /// The fragment without "#", or nothing when it is null.
  std::optional<std::string_view> fragment() const noexcept {
    if (fragmentStart_ == kNone) return std::nullopt;
    return view(fragmentStart_ + 1, href_.size());
  }
  /// The href without its fragment.
  std::string_view hrefWithoutFragment() const noexcept {
    return view(0, fragmentStart_ == kNone ? href_.size() : fragmentStart_);
  }
  /// True when the host is non-null (the href then has "//" after the scheme).
  bool hasHost() const noexcept { return hostType_ != HostType::None; }
  HostType hostType() const noexcept { return hostType_; }
  /// True when the path is a single opaque string ("mailto:x", "data:...").
  bool hasOpaquePath() const noexcept { return opaquePath_; }
  /// True when the scheme is one of ftp, file, http, https, ws, wss.
  bool isSpecial() const noexcept { return special_; }
  /// Number of path segments (0 for an opaque path).
  size_t pathSegmentCount() const noexcept { return pathSegments_; }
  /// The serialized origin: "scheme://host[:port]" for http(s), ws(s) and ftp, the
  /// origin of the inner URL for blob URLs over http(s) or file, else "null".
  std::string origin() const;

  /// The setters of the URL API (https://url.spec.whatwg.org/#urlutils-members).
  /// `setHref` replaces the URL with `value` parsed on its own, or fails with the
  /// parser's text and leaves it unchanged; the others run the basic URL parser
  /// with a state override, which keeps whatever it set before a failure (the
  /// standard's setters ignore failures).
  Result<void, std::string> setHref(std::string_view value);
  void setProtocol(std::string_view value);
  void setUsername(std::string_view value);
  void setPassword(std::string_view value);
  void setHost(std::string_view value);
  void setHostname(std::string_view value);
  void setPort(std::string_view value);
  void setPathname(std::string_view value);
  void setSearch(std::string_view value);
  void setHash(std::string_view value);

 private:
  friend struct UrlBuilder;
  static constexpr uint32_t kNone = UINT32_MAX;

  std::string_view view(size_t from, size_t to) const noexcept {
    return std::string_view(href_).substr(from, to - from);
  }
  size_t pathEnd() const noexcept {
    if (queryStart_ != kNone) return queryStart_;
    if (fragmentStart_ != kNone) return fragmentStart_;
    return href_.size();
  }

  std::string href_;
  uint32_t schemeEnd_ = 0;
  uint32_t usernameStart_ = 0;
  uint32_t usernameEnd_ = 0;
  uint32_t passwordStart_ = 0;
  uint32_t passwordEnd_ = 0;
  uint32_t hostStart_ = 0;
  uint32_t hostEnd_ = 0;
  uint32_t portEnd_ = 0;
  uint32_t pathStart_ = 0;
  uint32_t queryStart_ = kNone;
  uint32_t fragmentStart_ = kNone;
  uint32_t pathSegments_ = 0;
  int32_t port_ = -1;
  HostType hostType_ = HostType::None;
  bool opaquePath_ = false;
  bool special_ = false;
};

/// The basic URL parser with no base. On failure, the error's text is one of the
/// texts above ("empty host", "invalid port number", "relative URL without a base",
/// ...). Input that is not valid UTF-8 is read with U+FFFD for each ill-formed
/// sequence.
Result<Url, std::string> parse(std::string_view input);
/// The basic URL parser against `base`.
Result<Url, std::string> parse(std::string_view input, const Url& base);

}  // namespace velarn::url
