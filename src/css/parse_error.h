#pragma once
// The syntax errors the CSS reader and its handlers report, and their message texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "css/token.h"

namespace velarn::css {

enum class ParseErrorKind : uint8_t {
  UnexpectedToken,       // carries `token`
  EndOfInput,            // the construct ended before it was complete
  AtRuleInvalid,         // carries `name`
  AtRuleBodyInvalid,
  QualifiedRuleInvalid,
  Custom,                // raised by a handler rather than by the reader
};

/// A syntax error of one construct. Never a failure of a whole stylesheet: callers
/// skip it or (for `style` attributes) turn it into an `InlineError`.
struct ParseError {
  ParseErrorKind kind = ParseErrorKind::Custom;
  /// UnexpectedToken: the token met.
  Token token;
  /// AtRuleInvalid: the at-rule's name, escapes resolved.
  std::string_view name;
  /// The source text of the list entry or rule that failed (set by the list
  /// readers).
  std::string_view source;

  static ParseError unexpectedToken(const Token& token) {
    ParseError e;
    e.kind = ParseErrorKind::UnexpectedToken;
    e.token = token;
    return e;
  }
  static ParseError endOfInput() { return make(ParseErrorKind::EndOfInput); }
  static ParseError atRuleInvalid(std::string_view name) {
    ParseError e = make(ParseErrorKind::AtRuleInvalid);
    e.name = name;
    return e;
  }
  static ParseError atRuleBodyInvalid() { return make(ParseErrorKind::AtRuleBodyInvalid); }
  static ParseError qualifiedRuleInvalid() { return make(ParseErrorKind::QualifiedRuleInvalid); }
  static ParseError custom() { return make(ParseErrorKind::Custom); }

  /// The message: "Unexpected token: Ident(\"bold\")", "End of input",
  /// "Invalid @ rule: media", "Invalid @ rule body", "Invalid qualified rule" or
  /// "Unknown error".
  std::string text() const;
  /// The `Parse` error carrying `text()`.
  InlineError toInlineError() const { return InlineError::parse(text()); }

 private:
  static ParseError make(ParseErrorKind kind) {
    ParseError e;
    e.kind = kind;
    return e;
  }
};

}  // namespace velarn::css
