#pragma once
// Turns raw input bytes into the text the tokenizer reads.
// https://html.spec.whatwg.org/multipage/parsing.html#preprocessing-the-input-stream

#include <string>
#include <string_view>

namespace velarn::html {

/// `bytes` decoded as UTF-8 (every ill-formed sequence becomes U+FFFD, maximal-subpart
/// rule), a leading U+FEFF dropped, CR LF and lone CR normalized to LF.
std::string preprocessInput(std::string_view bytes);

}  // namespace velarn::html
