#include "selectors/nth.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/ascii.h"

namespace velarn::selectors {
namespace {

using css::Token;
using css::TokenType;

// Digits only, saturating at INT32_MAX; false for anything else (or nothing).
bool parseDigits(std::string_view s, int32_t& out) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = std::min<int64_t>(v * 10 + (c - '0'), INT32_MAX);
  }
  out = static_cast<int32_t>(v);
  return true;
}

int32_t negate(int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; }

void skipWhitespace(std::span<const Token> t, size_t& pos) {
  while (pos < t.size() && t[pos].type == TokenType::WhiteSpace) ++pos;
}

bool isInteger(const Token& t) { return t.type == TokenType::Number && t.hasIntValue; }

// After "An" (with "n" as the whole unit or ident): an optional
// <signed-integer> or ['+' | '-'] <signless-integer>.
void parseTail(std::span<const Token> t, size_t& pos, int32_t& b) {
  b = 0;
  size_t p = pos;
  skipWhitespace(t, p);
  if (p == t.size()) return;
  if (isInteger(t[p]) && t[p].hasSign) {
    b = t[p].intValue;
    pos = p + 1;
    return;
  }
  if (t[p].isDelim('+') || t[p].isDelim('-')) {
    bool minus = t[p].isDelim('-');
    size_t q = p + 1;
    skipWhitespace(t, q);
    if (q < t.size() && isInteger(t[q]) && !t[q].hasSign) {
      b = minus ? negate(t[q].intValue) : t[q].intValue;
      pos = q + 1;
    }
    // Otherwise the sign is left for the caller, which rejects it.
  }
}

// After "An-": white space and a <signless-integer>, which becomes -B.
bool parseDashTail(std::span<const Token> t, size_t& pos, int32_t& b) {
  skipWhitespace(t, pos);
  if (pos == t.size() || !isInteger(t[pos]) || t[pos].hasSign) return false;
  b = negate(t[pos].intValue);
  ++pos;
  return true;
}

// `rest` is what follows "n" in a unit or ident: "", "-" or "-<digits>".
bool parseAfterN(std::string_view rest, std::span<const Token> t, size_t& pos, int32_t& b) {
  if (rest.empty()) {
    parseTail(t, pos, b);
    return true;
  }
  if (rest == "-") return parseDashTail(t, pos, b);
  if (rest[0] != '-') return false;
  int32_t digits;
  if (!parseDigits(rest.substr(1), digits)) return false;
  b = negate(digits);
  return true;
}

}  // namespace

bool parseAnPlusB(std::span<const Token> t, size_t& pos, int32_t& a, int32_t& b) {
  skipWhitespace(t, pos);
  if (pos == t.size()) return false;
  const Token& first = t[pos];
  switch (first.type) {
    case TokenType::Number:
      if (!first.hasIntValue) return false;
      a = 0;
      b = first.intValue;
      ++pos;
      return true;
    case TokenType::Dimension: {
      if (!first.hasIntValue) return false;
      std::string unit = toLowerAscii(first.unit);
      if (unit.empty() || unit[0] != 'n') return false;
      a = first.intValue;
      ++pos;
      return parseAfterN(std::string_view(unit).substr(1), t, pos, b);
    }
    case TokenType::Ident: {
      std::string name = toLowerAscii(first.text);
      ++pos;
      if (name == "odd") {
        a = 2;
        b = 1;
        return true;
      }
      if (name == "even") {
        a = 2;
        b = 0;
        return true;
      }
      std::string_view n = name;
      if (n.starts_with("-n")) {
        a = -1;
        return parseAfterN(n.substr(2), t, pos, b);
      }
      if (n.starts_with("n")) {
        a = 1;
        return parseAfterN(n.substr(1), t, pos, b);
      }
      return false;
    }
    case TokenType::Delim: {
      // '+' directly followed (no white space) by an ident starting with "n".
      if (!first.isDelim('+') || pos + 1 == t.size() || t[pos + 1].type != TokenType::Ident) return false;
      std::string name = toLowerAscii(t[pos + 1].text);
      if (name.empty() || name[0] != 'n') return false;
      pos += 2;
      a = 1;
      return parseAfterN(std::string_view(name).substr(1), t, pos, b);
    }
    default:
      return false;
  }
}

}  // namespace velarn::selectors
