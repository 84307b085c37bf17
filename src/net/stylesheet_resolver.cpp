#include "net/stylesheet_resolver.h"

#include "net/file_source.h"
#include "net/http_source.h"
#include "net/location.h"

namespace velarn::net {

Result<std::string> StylesheetResolver::retrieve(std::string_view location) const {
  if (isHttpLocation(location)) return retrieveFromUrl(location);
  return retrieveFromPath(location);
}

Result<std::string> StylesheetResolver::retrieveFromUrl(std::string_view url) const {
  return HttpSource().fetch(url);
}

Result<std::string> StylesheetResolver::retrieveFromPath(std::string_view path) const {
  return readStylesheetFile(path);
}

InlineError StylesheetResolver::unsupported(std::string_view reason) { return InlineError::io(std::string(reason)); }

}  // namespace velarn::net
