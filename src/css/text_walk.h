#pragma once
// Walking CSS text without tokenizing it: stepping over strings, comments and
// escapes, and in a selector list, where its pieces end and which bytes stand
// outside attribute selectors. The rule parser composes nested selectors with it;
// the inliner cuts rules' selector lists into the pieces it matches one by one and
// scans values and kept rules.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace velarn::css {

/// When a quoted string, a comment or an escape starts at `i`: the index just past
/// it, at most `text.size()` (a string ends at its quote or at an unescaped newline;
/// an unterminated string or comment runs to the end). Otherwise `i`.
inline size_t pastOpaque(std::string_view text, size_t i) noexcept {
  const char c = text[i];
  if (c == '\\') return std::min(text.size(), i + 2);
  if (c == '"' || c == '\'') {
    size_t j = i + 1;
    while (j < text.size() && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
    return std::min(text.size(), j + 1);
  }
  if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
    const size_t close = text.find("*/", i + 2);
    return close == std::string_view::npos ? text.size() : close + 2;
  }
  return i;
}

/// Calls `f(index, depth)` for every byte of `text` outside quoted strings,
/// comments, escapes and attribute selectors, in order; `depth` counts the
/// parentheses open around the byte (a `(` is reported at the depth outside it, a
/// `)` at the depth it returns to). Strings, comments and escapes are stepped over
/// whole, and an attribute selector up to its `]`; an unterminated one runs to the
/// end. A `)` with no `(` open and a `]` with no `[` open are ordinary bytes (the
/// `]` is not reported); braces are ordinary bytes.
template <class F>
void forEachPlainByte(std::string_view text, F&& f) {
  size_t depth = 0;
  size_t brackets = 0;
  size_t i = 0;
  while (i < text.size()) {
    // An escaped character is part of a name. (A multi-byte character is stepped
    // over byte by byte below, which is harmless.)
    if (const size_t next = pastOpaque(text, i); next != i) {
      i = next;
      continue;
    }
    const char c = text[i];
    if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
    } else if (brackets == 0) {
      if (c == ')' && depth > 0) --depth;
      f(i, depth);
      if (c == '(') ++depth;
    }
    ++i;
  }
}

/// Calls `f(piece)` for each piece of a selector list: the text between the commas
/// that forEachPlainByte reports at depth 0 (commas inside parentheses, attribute
/// selectors, strings, comments and escapes do not separate), untrimmed, in order.
/// Empty pieces are passed too. Cutting at every comma would break `:is(h1, h2)` or
/// `[title="x,y"]` into pieces that select nothing.
template <class F>
void forEachSelectorPiece(std::string_view text, F&& f) {
  if (text.find(',') == std::string_view::npos) {
    // Perf: no comma, one piece (most selector texts).
    f(text);
    return;
  }
  size_t start = 0;
  forEachPlainByte(text, [&](size_t i, size_t depth) {
    if (depth == 0 && text[i] == ',') {
      f(text.substr(start, i - start));
      start = i + 1;
    }
  });
  f(text.substr(std::min(start, text.size())));
}

}  // namespace velarn::css
