#pragma once
// The CSS Syntax Level 3 reader: walks the structure of a token stream (blocks,
// rules, at-rules, declarations) and calls handlers for each construct, limiting
// every handler to its own construct.
// https://www.w3.org/TR/css-syntax-3/#parser-algorithms

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text_arena.h"
#include "css/parse_error.h"
#include "css/token.h"
#include "css/tokenizer.h"

namespace velarn::css {

/// Reads tokens within the current construct. A construct ends at the closer of the
/// block being read, at one of its stop tokens (";" or "{" at the construct's own
/// nesting level) or at the end of the input; the reading functions then return
/// false and leave the ending token unread. A block opened by a returned token is
/// skipped whole by the next read unless `enterBlock` is called first, so a
/// handler sees only the top level of its construct. Block nesting is tracked on
/// an explicit stack: any depth is read in constant stack space.
class Reader {
 public:
  enum Stop : uint8_t { kStopSemicolon = 1, kStopCurly = 2 };

  /// What `limitTo` and `enterBlock` replace, for `leave` to restore.
  struct Scope {
    uint8_t stops = 0;
    bool inBlock = false;
    TokenType blockEnd = TokenType::CloseCurlyBracket;
    bool leavesBlock = false;  // returned by enterBlock
  };

  /// Reads `input` (which must outlive the reader); escaped names are copied into
  /// `arena`.
  Reader(std::string_view input, TextArena& arena) noexcept : tokenizer_(input, arena) {}

  /// The next token of the construct, skipping white space and comments.
  bool next(Token& token);
  /// The next token, skipping comments only.
  bool nextIncludingWhitespace(Token& token);
  /// The next token, comments included.
  bool nextIncludingComments(Token& token);
  /// Reads (and skips) everything left in the construct.
  void drain();
  /// Whether the construct has no token left (comments and white space count).
  bool atEnd();

  /// Byte offset just after the last token read (before the token that ended the
  /// construct, if one did).
  size_t position() const noexcept { return haveLookahead_ ? lookahead_.start : tokenizer_.position(); }
  /// The input between two byte offsets.
  std::string_view slice(size_t from, size_t to) const noexcept { return tokenizer_.slice(from, to); }
  std::string_view input() const noexcept { return tokenizer_.input(); }
  TextArena& arena() noexcept { return tokenizer_.arena(); }

  /// Limits reading to a nested construct that also ends at `stops`.
  Scope limitTo(uint8_t stops) noexcept;
  /// The last token returned opened a block: read its content. Returns the scope to
  /// hand to `leave`.
  Scope enterBlock() noexcept;
  /// Skips what is left of the current construct (and the block's closer when it
  /// was a block), then restores `outer`.
  void leave(const Scope& outer);
  /// Whether the current construct is a block's content (its closer ends it).
  bool inBlock() const noexcept { return inBlock_; }
  /// The token that ended the current construct, if one did (";", "{", a closer).
  const Token* endingToken() const noexcept { return haveLookahead_ ? &lookahead_ : nullptr; }
  /// Goes back to `position`, a token boundary inside the current construct that
  /// was read before.
  void rewind(size_t position) noexcept;
  /// Skipped content (`drain`, unentered blocks) is found by a byte scanner that
  /// only looks at what can end a construct; off, every token is read instead. The
  /// two agree; the switch exists so that tests can compare them.
  void setFastSkipping(bool on) noexcept { fastSkipping_ = on; }

 private:
  bool endsConstruct(const Token& token) const noexcept;
  void skipPendingBlock();
  void scan(bool blockOnly);
  bool structuralToken(const Token& token, bool blockOnly);

  Tokenizer tokenizer_;
  Token lookahead_;
  bool haveLookahead_ = false;
  bool pending_ = false;  // the last token returned opened a block not entered
  TokenType pendingCloser_ = TokenType::CloseParenthesis;
  uint8_t stops_ = 0;
  bool inBlock_ = false;
  TokenType blockEnd_ = TokenType::CloseCurlyBracket;
  std::vector<TokenType> skipStack_;
  bool fastSkipping_ = true;
};

/// What the list readers call for each construct. Each function receives the
/// reader limited to its construct; what it leaves unread is skipped. The default
/// of every handler rejects its construct.
class Handlers {
 public:
  virtual ~Handlers() = default;
  /// An at-rule's prelude, with the reader just after the at-keyword.
  virtual Result<void, ParseError> atRulePrelude(std::string_view name, Reader& reader);
  /// The block of an at-rule whose prelude was accepted, with the reader just
  /// after the "{".
  virtual Result<void, ParseError> atRuleBlock(Reader& reader);
  /// An at-rule whose prelude was accepted ended with ";" or the end of its input.
  virtual Result<void, ParseError> atRuleWithoutBlock();
  /// A qualified rule's prelude, with the reader at its first token.
  virtual Result<void, ParseError> qualifiedRulePrelude(Reader& reader);
  /// The block of a qualified rule whose prelude was accepted, with the reader
  /// just after the "{".
  virtual Result<void, ParseError> qualifiedRuleBlock(Reader& reader);
  /// A declaration `name`, with the reader just after its colon and limited to the
  /// declaration.
  virtual Result<void, ParseError> declaration(std::string_view name, Reader& reader);
};

/// One entry of a list: [start, end) of the input, and the error when it failed
/// (with `error->source` set to that text).
struct ListEntry {
  size_t start = 0;
  size_t end = 0;
  std::optional<ParseError> error;
};

/// Consumes a list of rules from the reader's current construct.
/// https://www.w3.org/TR/css-syntax-3/#consume-list-of-rules
class RuleListReader {
 public:
  struct Options {
    /// Stylesheet level: white space, "<!--" and "-->" between rules are skipped.
    bool topLevel = true;
    /// A first rule that is an at-rule named charset (any case) is skipped.
    bool skipLeadingCharset = false;
  };

  RuleListReader(Reader& reader, Handlers& handlers, Options options) noexcept
      : reader_(reader), handlers_(handlers), options_(options) {}

  /// Reads the next rule; false when the list is done.
  bool next(ListEntry& entry);

 private:
  Reader& reader_;
  Handlers& handlers_;
  Options options_;
  bool first_ = true;
};

/// Consumes a list of declarations (a block's content or a `style` attribute):
/// entries separated by ";", each a declaration, an at-rule or a nested qualified
/// rule, each handed to the handlers. White space, comments, empty entries and
/// stray "}" between entries are skipped.
/// https://www.w3.org/TR/css-syntax-3/#consume-list-of-declarations
class DeclarationListReader {
 public:
  DeclarationListReader(Reader& reader, Handlers& handlers) noexcept : reader_(reader), handlers_(handlers) {}

  /// Reads the next entry; false when the list is done.
  bool next(ListEntry& entry);

 private:
  Result<void, ParseError> nestedQualifiedRule();

  Reader& reader_;
  Handlers& handlers_;
};

/// Reads an at-rule whose at-keyword (`name`) was just read: the prelude up to ";"
/// or "{", then the block if any. Shared by both list readers.
Result<void, ParseError> readAtRule(Reader& reader, Handlers& handlers, std::string_view name);

}  // namespace velarn::css
