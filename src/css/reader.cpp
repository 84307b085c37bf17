#include "css/reader.h"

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
  while (nextIncludingComments(token))
    if (token.type != TokenType::Comment && token.type != TokenType::WhiteSpace) return true;
  return false;
}

void Reader::drain() {
  Token token;
  while (nextIncludingComments(token)) {
  }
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
