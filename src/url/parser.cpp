#include "url/url.h"

namespace velarn::url {

Result<Url, std::string> parse(std::string_view) { return Unexpected(std::string("relative URL without a base")); }
Result<Url, std::string> parse(std::string_view, const Url&) { return Unexpected(std::string("relative URL without a base")); }

}  // namespace velarn::url
