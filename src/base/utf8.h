#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace velarn::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

/// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool isValid(std::string_view bytes) noexcept;

/// Appends `bytes` to `out`, replacing every ill-formed sequence by U+FFFD following
/// the Encoding standard's maximal-subpart rule (one U+FFFD per maximal subpart).
void appendLossy(std::string& out, std::string_view bytes);

/// `bytes` decoded lossily; returns the input unchanged (one copy) when it is valid.
std::string decodeLossy(std::string_view bytes);

/// Appends the UTF-8 encoding of `cp` (which must be a scalar value) to `out`.
void appendCodePoint(std::string& out, char32_t cp);

/// Appends UTF-16 `units` as UTF-8 to `out`; a lone surrogate becomes U+FFFD.
void appendUtf16(std::string& out, std::u16string_view units);

/// Decodes one code point starting at `bytes[pos]`, advancing `pos`; ill-formed input
/// yields U+FFFD and advances by its maximal subpart (at least one byte).
char32_t decodeAt(std::string_view bytes, size_t& pos) noexcept;

}  // namespace velarn::utf8
