#pragma once
// Loading a stylesheet's text for a location (a file path, a file URL or an HTTP(S)
// URL).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace velarn::net {

/// The largest stylesheet loaded unless the caller chooses otherwise: 16 MiB.
inline constexpr size_t kDefaultMaxStylesheetBytes = size_t{16} << 20;

/// What the caller of one load controls besides the location.
struct LoadControl {
  /// Set from any thread to abandon the load: a fetch waiting on the network stops
  /// within about a second (libcurl's progress interval) and fails with kind
  /// Cancelled. Null: never.
  const std::atomic<bool>* cancelled = nullptr;
  /// The largest source read (see StylesheetResolver).
  size_t maxBytes = kDefaultMaxStylesheetBytes;
  /// Time allowed for an HTTP exchange, once for the response head (redirects
  /// included) and once more for the body.
  std::chrono::milliseconds fetchTimeout{30000};
};

/// Produces stylesheet text for a location. Implementations must be safe to call
/// from several threads at once, and must not read more than `maxBytes` bytes of a
/// source: a larger one fails (the default sources stop the transfer at the limit).
class StylesheetResolver {
 public:
  virtual ~StylesheetResolver() = default;

  /// Dispatches to retrieveFromUrl for http:/https: locations, else retrieveFromPath.
  virtual Result<std::string> retrieve(std::string_view location,
                                       size_t maxBytes = kDefaultMaxStylesheetBytes) const;
  /// Fetches an HTTP or HTTPS URL; failures are of kind Network.
  virtual Result<std::string> retrieveFromUrl(std::string_view url,
                                              size_t maxBytes = kDefaultMaxStylesheetBytes) const;
  /// Reads a local regular file or file URL; failures are MissingStylesheet or Io.
  virtual Result<std::string> retrieveFromPath(std::string_view path,
                                               size_t maxBytes = kDefaultMaxStylesheetBytes) const;
  /// retrieve under `control`. The default calls retrieve with the control's byte
  /// limit, so a resolver that cannot be cancelled need not know about the rest.
  virtual Result<std::string> load(std::string_view location, const LoadControl& control) const;
  /// An Io error of kind "unsupported" carrying `reason`.
  static InlineError unsupported(std::string_view reason);
};

/// The built-in resolver: local files, file:// URLs, HTTP and HTTPS. Its loads
/// honour LoadControl (cancellation, fetch time-out).
class DefaultStylesheetResolver final : public StylesheetResolver {
 public:
  Result<std::string> load(std::string_view location, const LoadControl& control) const override;
};

}  // namespace velarn::net
