#pragma once
// Small text helpers on stylesheet locations shared by the file and HTTP sources.

#include <cstddef>
#include <string>
#include <string_view>

namespace velarn::net {

/// True when `location` starts with the scheme "http:" or "https:" in any letter case.
bool isHttpLocation(std::string_view location) noexcept;

/// `text` with the password of a URL's user information replaced by "***"
/// ("http://ann:secret@host/" becomes "http://ann:***@host/"). Text without a password
/// is returned unchanged. Works on the raw text, so it also covers URLs that fail to
/// parse.
std::string redactPassword(std::string_view text);

/// "larger than maxStylesheetBytes (N bytes)": how a source over the size limit is
/// described in messages.
std::string tooLargeText(size_t maxBytes);

}  // namespace velarn::net
