#pragma once
// The tokens of CSS Syntax Level 3.
// https://www.w3.org/TR/css-syntax-3/#tokenization

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velarn::css {

/// Every kind of token the tokenizer delivers. The four opening kinds (`Function`,
/// `ParenthesisBlock`, `SquareBracketBlock`, `CurlyBracketBlock`) stand for the
/// start of a block; its content follows as further tokens up to the matching closer.
enum class TokenType : uint8_t {
  Ident,
  AtKeyword,
  Hash,    // a hash whose name does not start an identifier ("#0a")
  IDHash,  // a hash whose name is an identifier ("#main")
  QuotedString,
  UnquotedUrl,
  Delim,
  Number,
  Percentage,
  Dimension,
  WhiteSpace,
  Comment,
  Colon,
  Semicolon,
  Comma,
  IncludeMatch,    // ~=
  DashMatch,       // |=
  PrefixMatch,     // ^=
  SuffixMatch,     // $=
  SubstringMatch,  // *=
  CDO,             // <!--
  CDC,             // -->
  Function,
  ParenthesisBlock,
  SquareBracketBlock,
  CurlyBracketBlock,
  BadUrl,
  BadString,
  CloseParenthesis,
  CloseSquareBracket,
  CloseCurlyBracket,
};

/// The kind's name as error texts show it ("Ident", "CurlyBracketBlock", ...).
std::string_view tokenTypeName(TokenType type) noexcept;

/// One token. `text` is a view into the source, or into the tokenizer's arena when
/// an escape, a NUL or an encoded surrogate forced a copy; it stays valid as long as
/// both do.
struct Token {
  TokenType type = TokenType::Delim;
  /// Numeric kinds: an explicit "+" or "-" was written.
  bool hasSign = false;
  /// Numeric kinds: written as an integer (no "." and no exponent); `intValue` is
  /// then meaningful.
  bool hasIntValue = false;
  /// QuotedString, UnquotedUrl and Comment: the input ended before the closing
  /// quote, ")" or "*/".
  bool unterminated = false;
  /// Delim: the code point.
  char32_t delim = 0;
  /// Numeric kinds: the integer value, clamped to the int32 range.
  int32_t intValue = 0;
  /// Numeric kinds: the value as written (a Percentage of "50%" has 50).
  float value = 0;
  /// Ident, Function: the name; AtKeyword, Hash, IDHash: the name without "@"/"#";
  /// QuotedString: the content without quotes; UnquotedUrl: the URL;
  /// Number, Percentage, Dimension: the number as written (sign included);
  /// WhiteSpace: the white space; Comment: the text between "/*" and "*/";
  /// BadString: the source text after the quote, up to the newline; BadUrl: the
  /// source text of the whole token; punctuation: empty.
  std::string_view text;
  /// Dimension: the unit, escapes resolved.
  std::string_view unit;
  /// The token's source text is [start, end) of the tokenizer's input.
  size_t start = 0;
  size_t end = 0;

  /// Percentage: the value divided by 100 ("50%" gives 0.5).
  float unitValue() const noexcept { return value / 100.0f; }
  bool is(TokenType t) const noexcept { return type == t; }
  bool isDelim(char32_t c) const noexcept { return type == TokenType::Delim && delim == c; }
  /// Whether the token opens a block that ends at a matching closer.
  bool opensBlock() const noexcept {
    return type == TokenType::Function || type == TokenType::ParenthesisBlock ||
           type == TokenType::SquareBracketBlock || type == TokenType::CurlyBracketBlock;
  }
};

/// The closer that ends the block `opener` starts (`Function` and
/// `ParenthesisBlock` end at `CloseParenthesis`). `opener` must open a block.
TokenType closerOf(TokenType opener) noexcept;

/// The token as error texts render it: the kind name, then its payload:
/// `Ident("bold")`, `Delim('+')`,
/// `Number { has_sign: false, value: 1.0, int_value: Some(1) }`,
/// `Percentage { has_sign: false, unit_value: 0.5, int_value: Some(50) }`,
/// `Dimension { has_sign: false, value: 2.0, int_value: Some(2), unit: "px" }`,
/// `CurlyBracketBlock`.
std::string renderToken(const Token& token);

}  // namespace velarn::css
