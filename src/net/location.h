#pragma once
// Small text helpers on stylesheet locations shared by the file and HTTP sources.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velarn::net {

/// True when `location` starts with the scheme "http:" or "https:" in any letter case.
bool isHttpLocation(std::string_view location) noexcept;

/// `error` with every URL password in its texts hidden (url::redactCredentials, with
/// `location` the location it is about). Every message a source gives passes here.
InlineError withoutCredentials(InlineError error, std::string_view location);

/// "larger than maxStylesheetBytes (N bytes)": how a source over the size limit is
/// described in messages.
std::string tooLargeText(size_t maxBytes);

}  // namespace velarn::net
