#pragma once
// A WHATWG URL record and the basic URL parser.
// https://url.spec.whatwg.org/
//
// Interface fixed by the foundation; the parser itself lives in parser.cpp/host.cpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velarn::url {

/// A parsed URL, kept as its serialization plus component offsets.
class Url {
 public:
  /// The serialization (href).
  const std::string& href() const noexcept { return href_; }
  /// Offset of the ":" that ends the scheme in `href()`.
  size_t schemeEnd() const noexcept { return schemeEnd_; }
  std::string_view scheme() const noexcept { return std::string_view(href_).substr(0, schemeEnd_); }

  // Parser-internal layout; see parser.cpp.
  std::string href_;
  size_t schemeEnd_ = 0;
};

/// The basic URL parser with no base. On failure, the error's text is one of the
/// WHATWG validation-failure texts used by callers ("empty host", "invalid port
/// number", "relative URL without a base", ...).
Result<Url, std::string> parse(std::string_view input);
/// The basic URL parser against `base`.
Result<Url, std::string> parse(std::string_view input, const Url& base);

}  // namespace velarn::url
