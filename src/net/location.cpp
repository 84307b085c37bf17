#include "net/location.h"

#include "base/ascii.h"
#include "url/redact.h"

namespace velarn::net {

bool isHttpLocation(std::string_view location) noexcept {
  // Deliberately a scheme test, not a byte-prefix test: "HTTP://x" is fetched while a
  // relative file such as "httpstyles.css" stays a file.
  return startsWithIgnoringAsciiCase(location, "http:") || startsWithIgnoringAsciiCase(location, "https:");
}

InlineError withoutCredentials(InlineError error, std::string_view location) {
  error.detail = url::redactCredentials(error.detail, location);
  error.location = url::redactCredentials(error.location, location);
  return error;
}

std::string tooLargeText(size_t maxBytes) {
  return "larger than maxStylesheetBytes (" + std::to_string(maxBytes) + " bytes)";
}

}  // namespace velarn::net
