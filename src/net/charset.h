#pragma once
// Decoding an HTTP response body into stylesheet text by its byte order mark or the
// charset of its Content-Type.

#include <string>
#include <string_view>

namespace velarn::net {

/// The body as UTF-8 text. A byte order mark decides first (UTF-8, UTF-16BE,
/// UTF-16LE; it is dropped); otherwise the `charset` parameter of `contentType`,
/// when it names UTF-8, UTF-16LE/BE or windows-1252 (ISO-8859-1, US-ASCII and the
/// other labels the Encoding standard gives these); otherwise UTF-8. Ill-formed input
/// becomes U+FFFD, as the Encoding standard's decoders do.
std::string decodeBody(std::string_view body, std::string_view contentType);

}  // namespace velarn::net
