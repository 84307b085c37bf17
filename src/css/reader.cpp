#include "css/reader.h"

#include <array>
#include <cstring>

#include "base/ascii.h"
#include "css/byte_classes.h"

namespace velarn::css {

// ---------------------------------------------------------------------------
// Reader

bool Reader::endsConstruct(const Token& token) const noexcept {
  switch (token.type) {
    case TokenType::Semicolon: return (stops_ & kStopSemicolon) != 0;
    case TokenType::CurlyBracketBlock: return (stops_ & kStopCurly) != 0;
    case TokenType::CloseParenthesis:
    case TokenType::CloseSquareBracket:
    case TokenType::CloseCurlyBracket: return inBlock_ && token.type == blockEnd_;
    default: return false;
  }
}

// https://www.w3.org/TR/css-syntax-3/#consume-simple-block
// Skips the content of the block whose opener was returned last, up to and
// including its closer (or to the end of the input), on an explicit stack.
void Reader::skipPendingBlock() {
  pending_ = false;
  skipStack_.clear();
  skipStack_.push_back(pendingCloser_);
  if (fastSkipping_) return scan(true);
  Token token;
  while (tokenizer_.next(token)) {
    if (token.type == skipStack_.back()) {
      skipStack_.pop_back();
      if (skipStack_.empty()) return;
    } else if (token.opensBlock()) {
      skipStack_.push_back(closerOf(token.type));
    }
  }
}

namespace {

// The bytes the skipping scanner stops at.
consteval std::array<bool, 256> makeScanStops() {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\"'/()[]{};\\")) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kScanStop = makeScanStops();

inline char lowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

TokenType closerFor(char c) noexcept {
  switch (c) {
    case ')': return TokenType::CloseParenthesis;
    case ']': return TokenType::CloseSquareBracket;
    default: return TokenType::CloseCurlyBracket;
  }
}

}  // namespace

// Applies one token to the skipping state: true when it ends the scan (as the
// construct's end, now held as lookahead, or as the closer that empties the
// stack in block mode).
bool Reader::structuralToken(const Token& token, bool blockOnly) {
  if (!skipStack_.empty() && token.type == skipStack_.back()) {
    skipStack_.pop_back();
    return blockOnly && skipStack_.empty();
  }
  if (skipStack_.empty() && !blockOnly && endsConstruct(token)) {
    lookahead_ = token;
    haveLookahead_ = true;
    return true;
  }
  if (token.opensBlock()) skipStack_.push_back(closerOf(token.type));
  return false;
}

// Perf: skipping reads bytes, not tokens. Only ";", brackets, strings, comments,
// escapes and unquoted URLs can change where a construct ends; everything else
// is stepped over. An escape or a "url(" hands the stretch since the last token
// boundary to the tokenizer, so the result is exactly that of reading tokens.
// `skipStack_` holds the closers of the blocks open inside the skipped content;
// in block mode the scan ends once it is empty, otherwise at the construct's end.
void Reader::scan(bool blockOnly) {
  const std::string_view input = tokenizer_.input();
  const char* const begin = input.data();
  const char* const end = begin + input.size();
  const char* p = begin + tokenizer_.position();
  const char* safe = p;  // a token boundary at or before p
  Token token;
  auto endAt = [&](const char* at) {
    tokenizer_.seek(static_cast<size_t>(at - begin));
    (void)tokenizer_.next(token);
    return structuralToken(token, blockOnly);
  };
  for (;;) {
    // Perf: the bulk of the text (names, numbers, white space) is stepped over
    // in a tight loop.
    p = bytes::skipUnmarked(kScanStop, p, end);
    if (p == end) break;
    char c = *p;
    switch (c) {
      case '"': case '\'': {
        ++p;
        while (p < end) {
          char d = *p;
          if (d == c) {
            ++p;
            break;
          }
          if (d == '\n' || d == '\r' || d == '\f') break;  // a bad string ends before it
          if (d == '\\') {
            ++p;
            if (p < end && bytes::isHex(*p)) {
              // A hex escape also takes one white space after it, newlines included.
              int digits = 0;
              while (p < end && digits < 6 && bytes::isHex(*p)) ++p, ++digits;
              if (p < end && bytes::isSpace(*p)) {
                if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
                ++p;
              }
            } else {
              if (p < end && *p == '\r' && p + 1 < end && p[1] == '\n') ++p;
              if (p < end) ++p;
            }
            continue;
          }
          ++p;
        }
        safe = p;
        continue;
      }
      case '/':
        if (p + 1 < end && p[1] == '*') {
          const char* q = bytes::commentEnd(p, end);
          p = safe = q == nullptr ? end : q;  // an unterminated comment runs to the end
          continue;
        }
        ++p;
        continue;
      case '(':
        if (p - begin >= 3 && lowerAscii(p[-3]) == 'u' && lowerAscii(p[-2]) == 'r' && lowerAscii(p[-1]) == 'l')
          break;  // maybe an unquoted URL: let the tokenizer decide
        [[fallthrough]];
      case '[':
      case '{':
        if (c == '{' && skipStack_.empty() && !blockOnly && (stops_ & kStopCurly)) {
          if (endAt(p)) return;
        }
        skipStack_.push_back(closerFor(c == '(' ? ')' : c == '[' ? ']' : '}'));
        p = safe = p + 1;
        continue;
      case ')':
      case ']':
      case '}': {
        TokenType closer = closerFor(c);
        if (!skipStack_.empty()) {
          if (skipStack_.back() == closer) {
            skipStack_.pop_back();
            if (blockOnly && skipStack_.empty()) {
              tokenizer_.seek(static_cast<size_t>(p + 1 - begin));
              return;
            }
          }
        } else if (!blockOnly && inBlock_ && blockEnd_ == closer) {
          (void)endAt(p);
          return;
        }
        p = safe = p + 1;
        continue;
      }
      case ';':
        if (skipStack_.empty() && !blockOnly && (stops_ & kStopSemicolon)) {
          if (endAt(p)) return;
        }
        p = safe = p + 1;
        continue;
      case '\\':
        break;  // an escape: let the tokenizer read it
      default:
        ++p;
        continue;
    }
    // Tokenize from the last boundary until past the byte that needed it.
    tokenizer_.seek(static_cast<size_t>(safe - begin));
    const char* trigger = p;
    while (begin + tokenizer_.position() <= trigger && tokenizer_.next(token)) {
      if (structuralToken(token, blockOnly)) return;
    }
    p = safe = begin + tokenizer_.position();
  }
  tokenizer_.seek(input.size());
}

bool Reader::nextIncludingComments(Token& token) {
  if (haveLookahead_) {
    // Read before but it ended the construct; it may not end the current one.
    if (endsConstruct(lookahead_)) return false;
    token = lookahead_;
    haveLookahead_ = false;
  } else {
    if (pending_) skipPendingBlock();
    if (!tokenizer_.next(token)) return false;
    if (endsConstruct(token)) {
      lookahead_ = token;
      haveLookahead_ = true;
      return false;
    }
  }
  if (token.opensBlock()) {
    pending_ = true;
    pendingCloser_ = closerOf(token.type);
  }
  return true;
}

bool Reader::nextIncludingWhitespace(Token& token) {
  while (nextIncludingComments(token))
    if (token.type != TokenType::Comment) return true;
  return false;
}

bool Reader::next(Token& token) {
  for (;;) {
    // Perf: white space between tokens is passed over without making a token.
    if (!haveLookahead_ && !pending_) tokenizer_.skipWhitespace();
    if (!nextIncludingComments(token)) return false;
    if (token.type != TokenType::Comment && token.type != TokenType::WhiteSpace) return true;
  }
}

void Reader::drain() {
  Token token;
  if (!fastSkipping_) {
    while (nextIncludingComments(token)) {
    }
    return;
  }
  // A held token first goes through the ordinary path (it may end the construct).
  if (haveLookahead_ && !nextIncludingComments(token)) return;
  if (pending_) skipPendingBlock();
  skipStack_.clear();
  scan(false);
}

bool Reader::atEnd() {
  Token token;
  if (!nextIncludingComments(token)) return true;
  rewind(token.start);
  return false;
}

Reader::Scope Reader::limitTo(uint8_t stops) noexcept {
  Scope outer{stops_, inBlock_, blockEnd_, false};
  stops_ = static_cast<uint8_t>(stops_ | stops);
  return outer;
}

Reader::Scope Reader::enterBlock() noexcept {
  VELARN_CHECK(pending_, "enterBlock without a block");
  Scope outer{stops_, inBlock_, blockEnd_, true};
  pending_ = false;
  stops_ = 0;
  inBlock_ = true;
  blockEnd_ = pendingCloser_;
  return outer;
}

void Reader::leave(const Scope& outer) {
  drain();
  // A block's closer belongs to the block: consume it.
  if (outer.leavesBlock && haveLookahead_ && lookahead_.type == blockEnd_) haveLookahead_ = false;
  stops_ = outer.stops;
  inBlock_ = outer.inBlock;
  blockEnd_ = outer.blockEnd;
}

void Reader::rewind(size_t position) noexcept {
  tokenizer_.seek(position);
  haveLookahead_ = false;
  pending_ = false;
}

// ---------------------------------------------------------------------------
// Handlers: everything is rejected unless a handler set accepts it.

Result<void, ParseError> Handlers::atRulePrelude(std::string_view name, Reader&) {
  return Unexpected(ParseError::atRuleInvalid(name));
}
Result<void, ParseError> Handlers::atRuleBlock(Reader&) { return Unexpected(ParseError::atRuleBodyInvalid()); }
Result<void, ParseError> Handlers::atRuleWithoutBlock() { return Unexpected(ParseError::atRuleBodyInvalid()); }
Result<void, ParseError> Handlers::qualifiedRulePrelude(Reader&) {
  return Unexpected(ParseError::qualifiedRuleInvalid());
}
Result<void, ParseError> Handlers::qualifiedRuleBlock(Reader&) {
  return Unexpected(ParseError::qualifiedRuleInvalid());
}
Result<void, ParseError> Handlers::declaration(std::string_view, Reader&) {
  return Unexpected(ParseError::custom());
}

namespace {

void finish(Reader& reader, ListEntry& entry, size_t start, Result<void, ParseError>& result) {
  entry.start = start;
  entry.end = reader.position();
  if (result) {
    entry.error.reset();
  } else {
    entry.error = std::move(result).error();
    entry.error->source = reader.slice(entry.start, entry.end);
  }
}

}  // namespace

// https://www.w3.org/TR/css-syntax-3/#consume-at-rule
Result<void, ParseError> readAtRule(Reader& reader, Handlers& handlers, std::string_view name) {
  Reader::Scope outer = reader.limitTo(Reader::kStopSemicolon | Reader::kStopCurly);
  Result<void, ParseError> result = handlers.atRulePrelude(name, reader);
  reader.leave(outer);
  Token token;
  // What ended the prelude: a "{" (block), a ";" or the end of the enclosing
  // construct.
  if (reader.nextIncludingComments(token) && token.type == TokenType::CurlyBracketBlock) {
    Reader::Scope block = reader.enterBlock();
    if (result) result = handlers.atRuleBlock(reader);
    reader.leave(block);
    return result;
  }
  if (result) result = handlers.atRuleWithoutBlock();
  return result;
}

// ---------------------------------------------------------------------------
// RuleListReader

bool RuleListReader::next(ListEntry& entry) {
  Token token;
  for (;;) {
    if (!reader_.next(token)) return false;
    if (options_.topLevel && (token.type == TokenType::CDO || token.type == TokenType::CDC)) continue;
    bool first = first_;
    first_ = false;
    size_t start = token.start;
    if (token.type == TokenType::AtKeyword) {
      if (first && options_.skipLeadingCharset && equalsIgnoringAsciiCase(token.text, "charset")) {
        Handlers ignore;
        (void)readAtRule(reader_, ignore, token.text);
        continue;
      }
      Result<void, ParseError> result = readAtRule(reader_, handlers_, token.text);
      finish(reader_, entry, start, result);
      return true;
    }
    // https://www.w3.org/TR/css-syntax-3/#consume-qualified-rule
    reader_.rewind(start);
    Reader::Scope outer = reader_.limitTo(Reader::kStopCurly);
    Result<void, ParseError> result = handlers_.qualifiedRulePrelude(reader_);
    reader_.leave(outer);
    if (reader_.nextIncludingComments(token)) {
      // Only a "{" ends the prelude.
      Reader::Scope block = reader_.enterBlock();
      if (result) result = handlers_.qualifiedRuleBlock(reader_);
      reader_.leave(block);
    } else if (result) {
      result = Unexpected(ParseError::endOfInput());
    }
    finish(reader_, entry, start, result);
    return true;
  }
}

// ---------------------------------------------------------------------------
// DeclarationListReader

// A nested rule inside a declaration list: the prelude runs to "{" or ";".
Result<void, ParseError> DeclarationListReader::nestedQualifiedRule() {
  Reader::Scope outer = reader_.limitTo(Reader::kStopSemicolon | Reader::kStopCurly);
  Result<void, ParseError> result = handlers_.qualifiedRulePrelude(reader_);
  reader_.leave(outer);
  const Token* ending = reader_.endingToken();
  if (ending && ending->type == TokenType::CurlyBracketBlock) {
    Token token;
    (void)reader_.nextIncludingComments(token);
    Reader::Scope block = reader_.enterBlock();
    if (result) result = handlers_.qualifiedRuleBlock(reader_);
    reader_.leave(block);
  } else if (result) {
    result = Unexpected(ParseError::endOfInput());
  }
  return result;
}

bool DeclarationListReader::next(ListEntry& entry) {
  Token token;
  for (;;) {
    if (!reader_.next(token)) return false;
    // Empty entries, and a stray "}" where no block encloses the list.
    if (token.type == TokenType::Semicolon || token.type == TokenType::CloseCurlyBracket) continue;
    size_t start = token.start;
    Result<void, ParseError> result;
    if (token.type == TokenType::Ident) {
      // https://www.w3.org/TR/css-syntax-3/#consume-declaration
      std::string_view name = token.text;
      Reader::Scope outer = reader_.limitTo(Reader::kStopSemicolon);
      Token colon;
      if (!reader_.next(colon)) result = Unexpected(ParseError::endOfInput());
      else if (colon.type != TokenType::Colon) result = Unexpected(ParseError::unexpectedToken(colon));
      else result = handlers_.declaration(name, reader_);
      reader_.leave(outer);
      if (!result) {
        // Not a declaration: it may still be a nested rule ("a:hover {...}" aside,
        // which reads as a declaration). The declaration's error is the one kept.
        reader_.rewind(start);
        if (nestedQualifiedRule()) result = {};
      }
    } else if (token.type == TokenType::AtKeyword) {
      result = readAtRule(reader_, handlers_, token.text);
    } else {
      reader_.rewind(start);
      result = nestedQualifiedRule();
    }
    finish(reader_, entry, start, result);
    return true;
  }
}

}  // namespace velarn::css
