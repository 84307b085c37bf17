#pragma once
// Turns raw input bytes into the text the tokenizer reads.
// https://html.spec.whatwg.org/multipage/parsing.html#preprocessing-the-input-stream

#include <string>
#include <string_view>

namespace velarn::html {

/// `bytes` decoded as UTF-8 (every ill-formed sequence becomes U+FFFD, maximal-subpart
/// rule), a leading U+FEFF dropped, CR LF and lone CR normalized to LF.
std::string preprocessInput(std::string_view bytes);

/// The same text without a copy when none is needed: a view into `bytes` when they
/// are well-formed UTF-8 without CR (a leading BOM is skipped), otherwise the
/// preprocessed text stored in `storage`. The result lives as long as both.
std::string_view preprocessInput(std::string_view bytes, std::string& storage);

}  // namespace velarn::html
