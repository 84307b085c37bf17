#pragma once
// The CSS Syntax Level 3 tokenizer over UTF-8 text.
// https://www.w3.org/TR/css-syntax-3/#tokenizer-algorithms

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/text_arena.h"
#include "css/token.h"

namespace velarn::css {

/// Splits a text into tokens. The input preprocessing of the standard (CR, CRLF and
/// FF read as LF; NUL and surrogates read as U+FFFD) happens on the fly: token
/// payloads show the preprocessed text, while positions and slices refer to the
/// input as given. The tokenizer keeps no state besides its position, so `seek`
/// to any token boundary it reported restarts tokenizing there.
class Tokenizer {
 public:
  /// Tokenizes `input`, which must outlive the tokenizer and its tokens. Payloads
  /// that need a copy (escapes, NUL, encoded surrogates) go into `arena`.
  Tokenizer(std::string_view input, TextArena& arena) noexcept;
  /// As above with an arena of the tokenizer's own (payloads then live as long as
  /// the tokenizer).
  explicit Tokenizer(std::string_view input);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  /// Reads the next token into `token`; false (and `token` untouched) at the end of
  /// the input.
  bool next(Token& token);

  /// Byte offset of the next token.
  size_t position() const noexcept { return static_cast<size_t>(p_ - begin_); }
  /// Continues tokenizing at byte offset `position` (a token boundary).
  void seek(size_t position) noexcept { p_ = begin_ + position; }
  bool atEnd() const noexcept { return p_ == end_; }
  /// Advances over white space (what a WhiteSpace token would cover).
  void skipWhitespace() noexcept {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r' || *p_ == '\f')) ++p_;
  }

  std::string_view input() const noexcept { return {begin_, static_cast<size_t>(end_ - begin_)}; }
  /// The input between two byte offsets.
  std::string_view slice(size_t from, size_t to) const noexcept { return {begin_ + from, to - from}; }
  TextArena& arena() noexcept { return *arena_; }

 private:
  void consumeNumeric(Token& token);
  void consumeIdentLike(Token& token);
  void consumeString(Token& token, char quote);
  void consumeUrl(Token& token);
  void consumeBadUrlRemnants();
  std::string_view consumeName();
  std::string_view consumeNameSlow(const char* start);
  void appendEscape(std::string& out);
  bool startsIdentSequence(const char* p) const noexcept;
  bool startsNumber(const char* p) const noexcept;
  bool validEscape(const char* p) const noexcept;

  const char* begin_;
  const char* end_;
  const char* p_;
  std::unique_ptr<TextArena> ownArena_;
  TextArena* arena_;
  std::string scratch_;
};

}  // namespace velarn::css
