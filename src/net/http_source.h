#pragma once
// Fetching a stylesheet over HTTP or HTTPS (libcurl). Internal to net/: the resolver
// uses the defaults; tests construct an HttpSource with short time-outs and their own
// root certificate.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/stylesheet_resolver.h"

namespace velarn::net {

struct HttpSettings {
  /// From sending the first request until the head of the final response has arrived
  /// (redirects included).
  std::chrono::milliseconds headTimeout{30000};
  /// From the final response head until the whole body has arrived.
  std::chrono::milliseconds bodyTimeout{30000};
  /// PEM certificates trusted in addition to the built-in roots (tests only).
  std::string extraRootCertificates;
  /// When set (from any thread), the exchange is abandoned and the fetch fails with
  /// kind Cancelled. Must outlive the fetch.
  const std::atomic<bool>* cancelled = nullptr;
};

class HttpSource {
 public:
  HttpSource() = default;
  explicit HttpSource(HttpSettings settings) : settings_(std::move(settings)) {}

  /// GETs `url` with a client of its own, following at most 10 redirects, and returns
  /// the final body decoded as UTF-8 (a leading byte order mark is dropped, ill-formed
  /// bytes become U+FFFD). Any failure, including a final status outside 200-299 and a
  /// body of more than `maxBytes` bytes (the transfer stops there), is a Network error
  /// whose texts show URLs with their password replaced by "***".
  Result<std::string> fetch(std::string_view url, size_t maxBytes = kDefaultMaxStylesheetBytes) const;

 private:
  HttpSettings settings_;
};

}  // namespace velarn::net
