#pragma once
// Escaping for the serializer: text content and attribute values. Both copy the runs
// between special characters in one piece; the search for the next special byte
// looks at 16 bytes per step (SSE2) or 8 bytes per step (portable word scan).

#include <cstddef>
#include <string>
#include <string_view>

namespace velarn::html {

/// Appends `text` with "&", "<", ">", U+00A0 and CR written as "&amp;", "&lt;", "&gt;",
/// "&nbsp;" and "&#13;"; every other byte (double quotes included) is copied unchanged.
void appendEscapedText(std::string& out, std::string_view text);

/// Appends `value` with "&", '"', U+00A0 and CR written as "&amp;", "&quot;", "&nbsp;"
/// and "&#13;"; "<" and ">" are copied unchanged.
void appendEscapedAttribute(std::string& out, std::string_view value);

/// The offset of the first byte of `text` that is "&", "<", ">", CR or 0xC2 (the lead
/// byte of U+00A0), or `text.size()` when there is none.
size_t findTextSpecial(std::string_view text) noexcept;

/// The offset of the first byte of `value` that is "&", '"', CR or 0xC2, or `value.size()`.
size_t findAttributeSpecial(std::string_view value) noexcept;

/// Appends CSS text as the content of an HTML `style` element. Deliberately breaks up
/// every "</style" (in any letter case) as "<\\/style", the same text to CSS, so that
/// the text cannot close the element early and inject markup.
void appendStyleElementText(std::string& out, std::string_view css);

}  // namespace velarn::html
