#include "css/value_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ascii.h"
#include "base/text_arena.h"
#include "base/utf8.h"
#include "css/token.h"
#include "css/tokenizer.h"

namespace velarn::css {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

char closerChar(TokenType opener) noexcept {
  switch (opener) {
    case TokenType::SquareBracketBlock: return ']';
    case TokenType::CurlyBracketBlock: return '}';
    default: return ')';  // Function, ParenthesisBlock
  }
}

char closerOfToken(TokenType type) noexcept {
  switch (type) {
    case TokenType::CloseParenthesis: return ')';
    case TokenType::CloseSquareBracket: return ']';
    case TokenType::CloseCurlyBracket: return '}';
    default: return 0;
  }
}

// The body of a string token's source (`src` starts with its quote) written as a
// single-quoted string. Escapes keep their meaning in either kind of string, except
// that an escaped double quote becomes a hex escape; a raw apostrophe is escaped,
// a raw double quote (possible only in a single-quoted string) becomes a hex
// escape. A backslash at the very end of the input escapes nothing in CSS (it is
// dropped). A bad string (ended by a newline) stays unclosed, so that it stays bad.
void appendSingleQuoted(std::string& out, std::string_view src, bool terminated, bool bad) {
  const char quote = src[0];
  std::string_view body = src.substr(1, src.size() - 1 - (terminated ? 1 : 0));
  if (quote == '\'' && terminated && body.find('"') == std::string_view::npos) {
    out.append(src);  // Perf: nothing to change
    return;
  }
  out.push_back('\'');
  size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    if (c == '\\') {
      if (i + 1 == body.size()) break;  // "\" then the end of the input: nothing
      if (body[i + 1] == '"') {
        out.append("\\22 ");
      } else {
        // The escaped byte (a lead byte's continuation bytes follow as plain bytes),
        // an escaped backslash, or a line continuation.
        out.append(body.substr(i, 2));
      }
      i += 2;
      continue;
    }
    if (c == '\'') {
      out.append("\\'");
    } else if (c == '"') {
      out.append("\\22 ");
    } else {
      out.push_back(c);
    }
    ++i;
  }
  if (!bad) out.push_back('\'');
}

// The source of a token that is not a string or a comment. A double quote there is
// escaped ("\"" becomes the equivalent "\22 "), or raw inside a bad URL, where an
// apostrophe keeps the URL just as bad. A backslash that ends the input reads as
// U+FFFD in CSS; written as it is it would escape whatever follows the value.
void appendOutsideStrings(std::string& out, std::string_view src, bool endsInput) {
  size_t i = 0;
  while (i < src.size()) {
    char c = src[i];
    if (c == '\\') {
      if (i + 1 == src.size()) {
        if (endsInput) out.append(kReplacementUtf8);
        else out.push_back(c);  // a lone "\" before a newline: a delimiter
        break;
      }
      if (src[i + 1] == '"') out.append("\\22 ");
      else out.append(src.substr(i, 2));
      i += 2;
      continue;
    }
    out.push_back(c == '"' ? '\'' : c);
    ++i;
  }
}

// Whether a bad URL's source ends with the ")" that closed it (and not at the end
// of the input): a ")" preceded by an even number of backslashes.
bool badUrlClosed(std::string_view src) noexcept {
  if (src.empty() || src.back() != ')') return false;
  size_t backslashes = 0;
  for (size_t i = src.size() - 1; i > 0 && src[i - 1] == '\\'; --i) ++backslashes;
  return backslashes % 2 == 0;
}

// Calls `visit` with each token of `value` that stands outside every block: a block
// (its opening token included) is one component value, whose inner tokens are skipped.
template <class Visit>
void forEachOutermostToken(std::string_view value, Visit&& visit) {
  TextArena arena;
  Tokenizer tokenizer(value, arena);
  // Closers of the blocks open at the current token.
  std::string open;
  Token token;
  while (tokenizer.next(token)) {
    if (!open.empty()) {
      if (token.opensBlock()) {
        open.push_back(closerChar(token.type));
      } else if (char closer = closerOfToken(token.type); closer != 0 && closer == open.back()) {
        open.pop_back();
      }
      continue;
    }
    if (token.opensBlock()) open.push_back(closerChar(token.type));
    visit(token);
  }
}

}  // namespace

// https://www.w3.org/TR/css-syntax-3/#consume-declaration (the "!important" step)
bool isImportant(std::string_view value) {
  if (value.find('!') == std::string_view::npos) return false;  // Perf: most values
  enum class Kind : uint8_t { Other, Bang, Important };
  Kind previous = Kind::Other;
  Kind last = Kind::Other;
  forEachOutermostToken(value, [&](const Token& token) {
    if (token.is(TokenType::WhiteSpace) || token.is(TokenType::Comment)) return;
    Kind kind = Kind::Other;
    if (token.isDelim('!')) {
      kind = Kind::Bang;
    } else if (token.is(TokenType::Ident) && equalsIgnoringAsciiCase(token.text, "important")) {
      kind = Kind::Important;
    }
    previous = last;
    last = kind;
  });
  return previous == Kind::Bang && last == Kind::Important;
}

std::string_view withoutImportant(std::string_view value) {
  if (!isImportant(value)) return trimAsciiWhitespace(value);
  // The flag's "!" is the last "!" delimiter outside blocks.
  size_t bang = value.size();
  forEachOutermostToken(value, [&](const Token& token) {
    if (token.isDelim('!')) bang = token.start;
  });
  return trimAsciiWhitespace(value.substr(0, bang));
}

// https://drafts.csswg.org/cssom/#serialize-an-identifier
void appendIdentifier(std::string& out, std::string_view name) {
  // Perf: one table lookup per byte.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
      table[c] = c >= 0x80 || c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                 (c >= 'A' && c <= 'Z');
    }
    return table;
  }();
  auto plain = [](unsigned char c) { return kPlain[c]; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const bool simple = !name.empty() && !digit(name[0]) && !(name[0] == '-' && (name.size() == 1 || digit(name[1]))) &&
                      std::all_of(name.begin(), name.end(), [](char c) { return kPlain[static_cast<unsigned char>(c)]; });
  if (simple) {
    out.append(name);  // Perf: nearly every name
    return;
  }
  auto hexEscape = [&](unsigned char c) {
    constexpr char kHex[] = "0123456789abcdef";
    out.push_back('\\');
    if (c >= 0x10) out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
    out.push_back(' ');
  };
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == 0) {
      out.append(kReplacementUtf8);
    } else if ((c >= 0x01 && c <= 0x1F) || c == 0x7F) {
      hexEscape(c);
    } else if (digit(static_cast<char>(c)) && (i == 0 || (i == 1 && name[0] == '-'))) {
      hexEscape(c);
    } else if (i == 0 && c == '-' && name.size() == 1) {
      out.append("\\-");
    } else if (plain(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
  }
}

void appendSelfContainedValue(std::string& out, std::string_view value) {
  // Perf: without quotes, escapes, comments or blocks a value is its trimmed text.
  // A table lookup per byte; find_first_of would test each byte against each of the
  // seven characters in turn.
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("\"'\\/([{")) table[c] = true;
    return table;
  }();
  if (std::none_of(value.begin(), value.end(), [](char c) { return kSpecial[static_cast<unsigned char>(c)]; })) {
    out.append(trimAsciiWhitespace(value));
    return;
  }
  TextArena arena;
  Tokenizer tokenizer(value, arena);
  size_t kept = out.size();  // the output without the white space written last
  bool started = false;
  bool keepNewline = false;
  std::string open;  // closers of the blocks still open
  Token token;
  while (tokenizer.next(token)) {
    std::string_view src = value.substr(token.start, token.end - token.start);
    const bool endsInput = token.end == value.size();
    switch (token.type) {
      case TokenType::WhiteSpace:
        if (!started) continue;
        out.append(src);
        // The newline after a bad string or a lone backslash stays: trimmed, the
        // string would end at the end of the value and be a good one, the backslash
        // would escape what follows the value.
        if (keepNewline) kept = out.size() - src.size() + 1;
        keepNewline = false;
        continue;
      case TokenType::QuotedString:
        appendSingleQuoted(out, src, !token.unterminated, false);
        break;
      case TokenType::BadString:
        appendSingleQuoted(out, src, false, true);
        break;
      case TokenType::Comment: {
        size_t at = out.size();
        out.append(src);
        for (; at < out.size(); ++at) {
          if (out[at] == '"') out[at] = '\'';
        }
        if (token.unterminated) out.append("*/");
        break;
      }
      case TokenType::UnquotedUrl:
        appendOutsideStrings(out, src, endsInput);
        if (token.unterminated) out.push_back(')');
        break;
      case TokenType::BadUrl:
        appendOutsideStrings(out, src, endsInput);
        if (!badUrlClosed(src)) out.push_back(')');
        break;
      default:
        appendOutsideStrings(out, src, endsInput);
        if (token.opensBlock()) {
          open.push_back(closerChar(token.type));
        } else if (char closer = closerOfToken(token.type); closer != 0 && !open.empty() && open.back() == closer) {
          open.pop_back();
        }
        break;
    }
    started = true;
    kept = out.size();
    keepNewline = token.is(TokenType::BadString) || token.isDelim('\\');
  }
  out.resize(kept);
  out.append(open.rbegin(), open.rend());
}

// https://www.w3.org/TR/css-syntax-3/#input-preprocessing
void appendPreprocessed(std::string& out, std::string_view text) {
  // An empty view may have no address, which memchr must not be given.
  if (text.empty()) return;
  // Perf: three memchr scans; find_first_of would test each byte against each of the
  // three characters in turn.
  const bool plain = std::memchr(text.data(), '\0', text.size()) == nullptr &&
                     std::memchr(text.data(), '\r', text.size()) == nullptr &&
                     std::memchr(text.data(), '\f', text.size()) == nullptr;
  if (plain && utf8::isValid(text)) {
    out.append(text);
    return;
  }
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t start = i;
      char32_t cp = utf8::decodeAt(text, i);
      if (cp == utf8::kReplacement) out.append(kReplacementUtf8);
      else out.append(text.substr(start, i - start));
      continue;
    }
    if (c == 0) {
      out.append(kReplacementUtf8);
    } else if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\f') {
      out.push_back('\n');
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
}

}  // namespace velarn::css
