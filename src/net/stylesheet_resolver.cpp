#include "net/stylesheet_resolver.h"

#include "net/file_source.h"
#include "net/http_source.h"
#include "net/location.h"

namespace velarn::net {

Result<std::string> StylesheetResolver::retrieve(std::string_view location, size_t maxBytes) const {
  if (isHttpLocation(location)) return retrieveFromUrl(location, maxBytes);
  return retrieveFromPath(location, maxBytes);
}

Result<std::string> StylesheetResolver::retrieveFromUrl(std::string_view url, size_t maxBytes) const {
  Result<std::string> text = HttpSource().fetch(url, maxBytes);
  if (!text) return Unexpected(withoutCredentials(std::move(text).error(), url));
  return text;
}

Result<std::string> StylesheetResolver::retrieveFromPath(std::string_view path, size_t maxBytes) const {
  Result<std::string> text = readStylesheetFile(path, maxBytes);
  // "file://user:password@host/x.css" names a file "user:password@host/x.css".
  if (!text) return Unexpected(withoutCredentials(std::move(text).error(), path));
  return text;
}

Result<std::string> StylesheetResolver::load(std::string_view location, const LoadControl& control) const {
  return retrieve(location, control.maxBytes);
}

Result<std::string> DefaultStylesheetResolver::load(std::string_view location, const LoadControl& control) const {
  if (!isHttpLocation(location)) return retrieveFromPath(location, control.maxBytes);
  HttpSettings settings;
  settings.headTimeout = control.fetchTimeout;
  settings.bodyTimeout = control.fetchTimeout;
  settings.cancelled = control.cancelled;
  return HttpSource(std::move(settings)).fetch(location, control.maxBytes);
}

InlineError StylesheetResolver::unsupported(std::string_view reason) { return InlineError::io(std::string(reason)); }

}  // namespace velarn::net
