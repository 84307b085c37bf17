#pragma once
// Character reference tables for the tokenizer.
// https://html.spec.whatwg.org/multipage/parsing.html#character-reference-state

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velarn::html {

/// The longest named character reference that `text` starts with (the name without
/// its '&', e.g. "amp;" or the legacy "amp"). Returns the matched name's length, 0
/// when no name matches; `value` receives the replacement text (UTF-8).
size_t matchNamedCharRef(std::string_view text, std::string_view& value) noexcept;
/// The same, always by searching the whole table (no shortcut for common names).
size_t matchNamedCharRefInTable(std::string_view text, std::string_view& value) noexcept;

/// The number of entries in the named table (2,231).
size_t namedCharRefCount() noexcept;

/// The code point that a numeric character reference with value `number` stands for:
/// U+FFFD for zero, surrogates and values above U+10FFFF, the Windows-1252 mapping
/// for the C1 controls that have one, `number` itself otherwise. `isError` is set
/// when the reference is a parse error (also for noncharacters and controls).
/// https://html.spec.whatwg.org/multipage/parsing.html#numeric-character-reference-end-state
char32_t numericCharRefValue(uint32_t number, bool& isError) noexcept;

}  // namespace velarn::html
