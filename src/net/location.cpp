#include "net/location.h"

#include "base/ascii.h"

namespace velarn::net {

bool isHttpLocation(std::string_view location) noexcept {
  // Deliberately a scheme test, not a byte-prefix test: "HTTP://x" is fetched while a
  // relative file such as "httpstyles.css" stays a file.
  return startsWithIgnoringAsciiCase(location, "http:") || startsWithIgnoringAsciiCase(location, "https:");
}

std::string redactPassword(std::string_view text) {
  // The authority runs from "//" after the scheme to the first "/", "\", "?" or "#";
  // its last "@" ends the user information, whose first ":" starts the password.
  size_t slashes = text.find("//");
  size_t colon = text.find(':');
  if (slashes == std::string_view::npos || colon == std::string_view::npos || colon > slashes) {
    return std::string(text);
  }
  size_t authorityStart = slashes + 2;
  size_t authorityEnd = text.find_first_of("/\\?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = text.size();
  std::string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  size_t passwordColon = authority.substr(0, at).find(':');
  if (passwordColon == std::string_view::npos || passwordColon + 1 == at) return std::string(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, authorityStart + passwordColon + 1));
  out.append("***");
  out.append(text.substr(authorityStart + at));
  return out;
}

std::string tooLargeText(size_t maxBytes) {
  return "larger than maxStylesheetBytes (" + std::to_string(maxBytes) + " bytes)";
}

}  // namespace velarn::net
