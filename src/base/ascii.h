#pragma once
// ASCII helpers: the standards' code point classes ("ASCII alpha", "ASCII digit",
// ...), "ASCII lowercase" and "ASCII case-insensitive". Bytes outside ASCII belong to
// no class and are left alone, so UTF-8 passes through unchanged. The classes take an
// int so that a tokenizer's end-of-input value (-1) is simply in none of them.
#include <string>
#include <string_view>

namespace velarn {

constexpr bool isAsciiUpper(int c) noexcept { return static_cast<unsigned>(c) - 'A' < 26u; }
constexpr bool isAsciiAlpha(int c) noexcept { return (static_cast<unsigned>(c) | 0x20) - 'a' < 26u; }
constexpr bool isAsciiDigit(int c) noexcept { return static_cast<unsigned>(c) - '0' < 10u; }
constexpr bool isAsciiAlnum(int c) noexcept { return isAsciiAlpha(c) || isAsciiDigit(c); }
constexpr bool isAsciiHexDigit(int c) noexcept {
  return isAsciiDigit(c) || (static_cast<unsigned>(c) | 0x20) - 'a' < 6u;
}

/// ASCII whitespace: TAB, LF, FF, CR and SPACE (the set HTML, CSS and Fetch share).
constexpr bool isAsciiWhitespace(int c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

/// `s` without its leading and trailing ASCII whitespace.
constexpr std::string_view trimAsciiWhitespace(std::string_view s) noexcept {
  while (!s.empty() && isAsciiWhitespace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiWhitespace(s.back())) s.remove_suffix(1);
  return s;
}

/// The value of an ASCII hex digit, or -1.
constexpr int hexValue(int c) noexcept {
  if (isAsciiDigit(c)) return c - '0';
  if (isAsciiHexDigit(c)) return (c | 0x20) - 'a' + 10;
  return -1;
}

constexpr char toLowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toLowerAscii(c);
  return out;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  }
  return true;
}

/// Whether `text` starts with `prefix`, ASCII case-insensitively.
constexpr bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace velarn
