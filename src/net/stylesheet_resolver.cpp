#include "net/stylesheet_resolver.h"

namespace velarn::net {

Result<std::string> StylesheetResolver::retrieve(std::string_view location) const {
  return retrieveFromPath(location);
}

Result<std::string> StylesheetResolver::retrieveFromUrl(std::string_view) const {
  return Unexpected(unsupported("HTTP loading is not built yet"));
}

Result<std::string> StylesheetResolver::retrieveFromPath(std::string_view) const {
  return Unexpected(unsupported("file loading is not built yet"));
}

InlineError StylesheetResolver::unsupported(std::string_view reason) { return InlineError::io(std::string(reason)); }

}  // namespace velarn::net
