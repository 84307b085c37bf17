/*
 * Cuts CSS source into tokens in one forward pass, and renders tokens as the text that error
 * messages show. Each call to `next` picks a branch by the byte at `p_`, and the consume methods
 * move `p_` past what they read, so that cursor carries the state from one token to the next.
 * Token text is a view of the input while the bytes can be used as written; otherwise it is built
 * in `scratch_` and copied into `arena_`. Malformed input does not stop the pass: it comes out as
 * BadString, BadUrl or Delim tokens, or with `unterminated` set.
 */
#include "css/tokenizer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/ascii.h"
#include "base/check.h"
#include "base/utf8.h"
#include "css/byte_classes.h"

namespace velarn::css {
namespace {

using namespace bytes;

// CR and form feed count beside LF because the source is read as written, without first folding
// newlines into LF.
inline bool isNewline(char c) noexcept { return c == '\n' || c == '\r' || c == '\f'; }
// `c` must be a hex digit; callers test isHex first. Setting bit 0x20 folds upper case to lower:
// 'B' (0x42) becomes 'b' (0x62), which gives 11.
inline int hexValue(char c) noexcept {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// U+FFFD in UTF-8, put in place of NUL, encoded surrogates and a backslash that ends the input.
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Length of the UTF-8 sequence at `p`: its lead byte and the continuation bytes
// that follow, as many as the lead announces (1 for ASCII and stray bytes), so
// that ill-formed input never swallows a following ASCII byte.
inline size_t sequenceLengthAt(const char* p, const char* end) noexcept {
  // Plain char may be signed, so without the cast bytes from 0x80 up could compare as negative and
  // look like ASCII.
  auto lead = static_cast<unsigned char>(*p);
  // For the bytes E2 82 41 the lead asks for 3, but the loop stops at 0x41, so the length is 2 and
  // the "A" is read on its own.
  size_t want = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  size_t n = 1;
  while (n < want && p + n < end && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Whether `p` starts a UTF-8 encoded surrogate (ED A0..BF xx), which reads as U+FFFD.
inline bool isEncodedSurrogate(const char* p, const char* end) noexcept {
  // The second byte decides: ED 9F BF is U+D7FF, an ordinary code point, while ED A0 80 is U+D800,
  // the first surrogate.
  return static_cast<unsigned char>(p[0]) == 0xED && end - p >= 2 &&
         static_cast<unsigned char>(p[1]) >= 0xA0 && static_cast<unsigned char>(p[1]) <= 0xBF;
}

// Appends the code point at `p` (one UTF-8 sequence, or one stray byte) to `out`,
// reading NUL and encoded surrogates as U+FFFD, and advances `p`.
inline void appendCodePointAt(const char*& p, const char* end, std::string& out) {
  // `p` must be before `end`, since it is read without a check.
  if (*p == '\0') {
    out.append(kReplacementUtf8);
    ++p;
    return;
  }
  if (isEncodedSurrogate(p, end)) {
    out.append(kReplacementUtf8);
    // The third byte is taken only if it is a continuation byte: ED A0 80 gives one U+FFFD for
    // three bytes, while ED A0 41 uses two and leaves the "A".
    p += (end - p >= 3 && (static_cast<unsigned char>(p[2]) & 0xC0) == 0x80) ? 3 : 2;
    return;
  }
  size_t n = sequenceLengthAt(p, end);
  out.append(p, n);
  p += n;
}

// Skips one newline, reading CRLF as one.
inline void skipNewline(const char*& p, const char* end) noexcept {
  // The byte at `p` is not checked, so the hex escape code can also use this to drop one space or
  // tab; only CR followed by LF takes two bytes.
  if (*p == '\r' && end - p >= 2 && p[1] == '\n') ++p;
  ++p;
}

// Clamps before the cast, because converting a double outside float's range is undefined. "1e39"
// becomes the largest float, not infinity.
float toFloat(double d) noexcept {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::max();
  if (d < -kMax) return std::numeric_limits<float>::lowest();
  return static_cast<float>(d);
}

// The bounds are tested first because casting an out-of-range double to an integer is undefined;
// 3000000000 gives 2147483647.
int32_t toInt32(double d) noexcept {
  if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

}  // namespace

// The arena is borrowed: it must outlive this tokenizer and every token whose text was copied into
// it.
Tokenizer::Tokenizer(std::string_view input, TextArena& arena) noexcept
    : begin_(input.data()), end_(input.data() + input.size()), p_(begin_), arena_(&arena) {}

// Copied text lives in this tokenizer's own arena, so such tokens must not be used after it is
// destroyed. Members initialize in declaration order, so the class has to declare `ownArena_`
// before `arena_`.
Tokenizer::Tokenizer(std::string_view input)
    : begin_(input.data()),
      end_(input.data() + input.size()),
      p_(begin_),
      ownArena_(std::make_unique<TextArena>()),
      arena_(ownArena_.get()) {}

Tokenizer::~Tokenizer() = default;

// https://www.w3.org/TR/css-syntax-3/#starts-with-a-valid-escape
bool Tokenizer::validEscape(const char* p) const noexcept {
  // A backslash followed by anything but a newline (EOF included) is an escape.
  return p < end_ && *p == '\\' && (p + 1 == end_ || !isNewline(p[1]));
}

// https://www.w3.org/TR/css-syntax-3/#would-start-an-identifier
bool Tokenizer::startsIdentSequence(const char* p) const noexcept {
  if (p >= end_) return false;
  if (*p == '-') {
    if (p + 1 == end_) return false;
    // Two dashes are enough, so "--" alone starts an identifier. That is why `next` has to look
    // for "-->" before it asks this.
    return isNameStartAny(p[1]) || p[1] == '-' || validEscape(p + 1);
  }
  if (*p == '\\') return validEscape(p);
  return isNameStartAny(*p);
}

// https://www.w3.org/TR/css-syntax-3/#starts-with-a-number
bool Tokenizer::startsNumber(const char* p) const noexcept {
  if (p >= end_) return false;
  if (*p == '+' || *p == '-') {
    // Moves only the parameter, so the check never disturbs `p_`. After a sign the same rule
    // applies: "+.5" starts a number, "+." does not.
    ++p;
    if (p >= end_) return false;
  }
  if (isDigit(*p)) return true;
  return *p == '.' && p + 1 < end_ && isDigit(p[1]);
}

// https://www.w3.org/TR/css-syntax-3/#consume-escaped-code-point
// `p_` is just after the backslash.
void Tokenizer::appendEscape(std::string& out) {
  if (p_ == end_) {
    out.append(kReplacementUtf8);  // EOF: U+FFFD.
    return;
  }
  if (isHex(*p_)) {
    uint32_t cp = 0;
    int digits = 0;
    // Six digits at most, which also keeps `cp` far from overflow. In "\0000411" the escape is
    // 000041, an "A", and the last "1" is an ordinary character after it.
    while (p_ < end_ && digits < 6 && isHex(*p_)) {
      cp = cp * 16 + static_cast<uint32_t>(hexValue(*p_));
      ++p_;
      ++digits;
    }
    // One white space after the hex digits belongs to the escape.
    if (p_ < end_ && isSpace(*p_)) skipNewline(p_, end_);
    // NUL, surrogates and values above U+10FFFF have no valid UTF-8 form here, so "\0" and
    // "\110000" both read as U+FFFD.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    utf8::appendCodePoint(out, static_cast<char32_t>(cp));
    return;
  }
  // Any other character stands for itself, taken as a whole UTF-8 sequence. A newline must not get
  // here: validEscape rules it out, and consumeString handles it before calling.
  appendCodePointAt(p_, end_, out);
}

// https://www.w3.org/TR/css-syntax-3/#consume-name
std::string_view Tokenizer::consumeName() {
  const char* start = p_;
  // Perf: the common name is plain ASCII or UTF-8 and stays a view of the input.
  while (p_ < end_ && (cls(*p_) & kName)) ++p_;
  // The byte 0xED leads both encoded surrogates and ordinary characters, so it goes to the slow
  // path, where appendCodePointAt tells them apart.
  if (p_ < end_ && (*p_ == '\0' || static_cast<unsigned char>(*p_) == 0xED || validEscape(p_)))
    return consumeNameSlow(start);
  return {start, static_cast<size_t>(p_ - start)};
}

// Takes over where consumeName stopped, with the bytes from `start` to `p_` already accepted. For
// "a\62 c" it starts with "a", resolves the escape to "b" along with its space, then adds "c",
// giving "abc".
std::string_view Tokenizer::consumeNameSlow(const char* start) {
  scratch_.assign(start, static_cast<size_t>(p_ - start));
  while (p_ < end_) {
    if (cls(*p_) & kName) {
      scratch_.push_back(*p_++);
    } else if (*p_ == '\0' || static_cast<unsigned char>(*p_) == 0xED) {
      appendCodePointAt(p_, end_, scratch_);
    } else if (validEscape(p_)) {
      ++p_;
      appendEscape(scratch_);
    } else {
      break;
    }
  }
  // `scratch_` is reused by later tokens, so the result has to be copied out before it is
  // returned.
  return arena_->copy(scratch_);
}

// https://www.w3.org/TR/css-syntax-3/#consume-numeric-token
void Tokenizer::consumeNumeric(Token& token) {
  // https://www.w3.org/TR/css-syntax-3/#consume-number
  const char* start = p_;
  bool integer = true;
  if (*p_ == '+' || *p_ == '-') {
    token.hasSign = true;
    ++p_;
  }
  const char* digits = p_;
  // May wrap around on a long run of digits. That is harmless, as it is used only when there are
  // at most 15.
  uint64_t whole = 0;
  while (p_ < end_ && isDigit(*p_)) {
    whole = whole * 10 + static_cast<uint64_t>(*p_ - '0');
    ++p_;
  }
  size_t wholeDigits = static_cast<size_t>(p_ - digits);
  // The dot belongs to the number only if a digit follows, so "1." gives the Number 1 and then a
  // Delim.
  if (p_ + 1 < end_ && *p_ == '.' && isDigit(p_[1])) {
    integer = false;
    p_ += 2;
    while (p_ < end_ && isDigit(*p_)) ++p_;
  }
  if (p_ + 1 < end_ && (*p_ == 'e' || *p_ == 'E')) {
    // Looks ahead with `q` and moves `p_` only once a digit is found. In "1em" the "e" is followed
    // by "m", so it stays in place and becomes part of the unit.
    const char* q = p_ + 1;
    // The sign is skipped only if another byte follows, which keeps the read of `*q` below inside
    // the input for "1e+".
    if ((*q == '+' || *q == '-') && q + 1 < end_) ++q;
    if (isDigit(*q)) {
      integer = false;
      p_ = q + 1;
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
  }
  // Set before the unit or "%" is read, so the text holds the number alone.
  token.text = {start, static_cast<size_t>(p_ - start)};
  token.hasIntValue = integer;
  double value;
  // Integers of up to 15 digits are below 2^53 and so exact in a double, which makes the general
  // parser unnecessary.
  if (integer && wholeDigits <= 15) {
    value = static_cast<double>(whole);
    if (*start == '-') value = -value;
  } else {
    // std::from_chars accepts a leading minus but not a plus.
    const char* from = *start == '+' ? start + 1 : start;
    auto [ptr, ec] = std::from_chars(from, p_, value);
    (void)ptr;
    // from_chars leaves `value` unmodified when it fails, so both failure branches have to assign
    // it.
    if (ec == std::errc::result_out_of_range) {
      // Too large or too small for a double: saturate or flush to zero.
      bool negativeExponent = false;
      for (const char* q = from; q < p_; ++q)
        if ((*q == 'e' || *q == 'E') && q + 1 < p_ && q[1] == '-') negativeExponent = true;
      value = negativeExponent ? 0.0 : std::numeric_limits<double>::max();
      if (*start == '-') value = -value;
    } else if (ec != std::errc()) {
      value = 0.0;
    }
  }
  token.value = toFloat(value);
  if (integer) token.intValue = toInt32(value);

  // A unit must follow with nothing between. "1-2" is not a dimension, since "-2" starts no
  // identifier: it gives the Number 1 and then the Number -2.
  if (startsIdentSequence(p_)) {
    token.type = TokenType::Dimension;
    token.unit = consumeName();
  } else if (p_ < end_ && *p_ == '%') {
    ++p_;
    token.type = TokenType::Percentage;
  } else {
    token.type = TokenType::Number;
  }
}

// https://www.w3.org/TR/css-syntax-3/#consume-ident-like-token
void Tokenizer::consumeIdentLike(Token& token) {
  std::string_view name = consumeName();
  token.text = name;
  if (p_ < end_ && *p_ == '(') {
    ++p_;
    // The name is compared with its escapes resolved, so "u\72l(" is treated as "url(" too.
    if (equalsIgnoringAsciiCase(name, "url")) {
      // While the next two code points are white space, consume one.
      while (end_ - p_ >= 2 && isSpace(p_[0]) && isSpace(p_[1])) ++p_;
      // With a quoted argument the token stays a Function and the string follows as its own token.
      // One white space may be left before the quote, and it is delivered as a WhiteSpace token.
      bool quoted = p_ < end_ && (*p_ == '"' || *p_ == '\'' ||
                                  (isSpace(*p_) && end_ - p_ >= 2 && (p_[1] == '"' || p_[1] == '\'')));
      if (!quoted) return consumeUrl(token);
    }
    token.type = TokenType::Function;
    return;
  }
  token.type = TokenType::Ident;
}

// https://www.w3.org/TR/css-syntax-3/#consume-string-token
void Tokenizer::consumeString(Token& token, char quote) {
  const char* start = p_;
  while (p_ < end_ && (cls(*p_) & kStringPlain)) ++p_;
  // `p_` started just after the opening quote. If the first scan reaches the closing quote or the
  // end, the content needs no changes and is a plain view.
  if (p_ == end_ || *p_ == quote) {
    token.type = TokenType::QuotedString;
    token.text = {start, static_cast<size_t>(p_ - start)};
    if (p_ == end_) token.unterminated = true;
    else ++p_;
    return;
  }
  bool copying = false;
  for (;;) {
    while (p_ < end_ && (cls(*p_) & kStringPlain)) {
      if (copying) scratch_.push_back(*p_);
      ++p_;
    }
    if (p_ == end_) {
      token.unterminated = true;
      break;
    }
    char c = *p_;
    if (c == quote) {
      ++p_;
      break;
    }
    // The other quote is ordinary content and does not force a copy, so "it's" in double quotes
    // stays a view of the input.
    if (c == '"' || c == '\'') {  // the other quote
      if (copying) scratch_.push_back(c);
      ++p_;
      continue;
    }
    if (isNewline(c)) {
      // An unescaped newline: a bad string; the newline is not consumed.
      token.type = TokenType::BadString;
      // The text is the raw source even if copying had begun; what `scratch_` holds is dropped.
      token.text = {start, static_cast<size_t>(p_ - start)};
      return;
    }
    // The first byte that needs rewriting: everything before it is taken over unchanged, and from
    // here on plain bytes are pushed too.
    if (!copying) {
      scratch_.assign(start, static_cast<size_t>(p_ - start));
      copying = true;
    }
    if (c == '\\') {
      ++p_;
      // Going round again reaches the end-of-input check, which marks the string unterminated.
      if (p_ == end_) continue;                          // EOF after "\": nothing.
      if (isNewline(*p_)) skipNewline(p_, end_);         // escaped newline: skipped.
      else appendEscape(scratch_);
    } else {
      appendCodePointAt(p_, end_, scratch_);  // NUL or encoded surrogate
    }
  }
  token.type = TokenType::QuotedString;
  if (copying) {
    token.text = arena_->copy(scratch_);
  } else {
    // A closed string has `p_` one past its quote, an unterminated one has it at the end of the
    // input.
    const char* stop = token.unterminated ? p_ : p_ - 1;
    token.text = {start, static_cast<size_t>(stop - start)};
  }
}

// https://www.w3.org/TR/css-syntax-3/#consume-url-token
// `p_` is just after "url(" and the white space the caller skipped.
void Tokenizer::consumeUrl(Token& token) {
  token.type = TokenType::UnquotedUrl;
  while (p_ < end_ && isSpace(*p_)) ++p_;
  const char* start = p_;
  bool copying = false;
  // Where the URL ends, before any trailing white space or the ")". Used only when the text is a
  // view.
  const char* valueEnd = nullptr;
  for (;;) {
    while (p_ < end_ && (cls(*p_) & kUrlPlain)) {
      if (copying) scratch_.push_back(*p_);
      ++p_;
    }
    if (p_ == end_) {
      token.unterminated = true;
      valueEnd = p_;
      break;
    }
    char c = *p_;
    if (c == ')') {
      valueEnd = p_;
      ++p_;
      break;
    }
    // White space may only trail the URL: "url(a )" is fine, "url(a b)" is a BadUrl.
    if (isSpace(c)) {
      valueEnd = p_;
      while (p_ < end_ && isSpace(*p_)) ++p_;
      if (p_ == end_) {
        token.unterminated = true;
        break;
      }
      if (*p_ == ')') {
        ++p_;
        break;
      }
      consumeBadUrlRemnants();
      token.type = TokenType::BadUrl;
      return;
    }
    if (c == '\0' || static_cast<unsigned char>(c) == 0xED) {
      if (!copying) {
        scratch_.assign(start, static_cast<size_t>(p_ - start));
        copying = true;
      }
      appendCodePointAt(p_, end_, scratch_);
      continue;
    }
    if (c == '\\' && validEscape(p_)) {
      if (!copying) {
        scratch_.assign(start, static_cast<size_t>(p_ - start));
        copying = true;
      }
      ++p_;
      appendEscape(scratch_);
      continue;
    }
    // A quote, "(", a non-printable code point or an invalid escape.
    consumeBadUrlRemnants();
    token.type = TokenType::BadUrl;
    return;
  }
  // `scratch_` needs no trimming, because white space after the URL is skipped without being
  // pushed.
  token.text = copying ? arena_->copy(scratch_) : std::string_view(start, static_cast<size_t>(valueEnd - start));
}

// https://www.w3.org/TR/css-syntax-3/#consume-remnants-of-bad-url
void Tokenizer::consumeBadUrlRemnants() {
  // Skips through the closing ")" so that tokenizing resumes after the broken URL: in "url(a b)c"
  // the next token is the Ident "c".
  while (p_ < end_) {
    if (*p_ == ')') {
      ++p_;
      return;
    }
    if (validEscape(p_)) {
      ++p_;
      // The escaped code point is skipped whole, so "\)" does not end the URL.
      if (p_ == end_) return;
      // Measures the escape as appendEscape does, six digits and one white space; the two must
      // agree on where an escape ends.
      if (isHex(*p_)) {
        int digits = 0;
        while (p_ < end_ && digits < 6 && isHex(*p_)) ++p_, ++digits;
        if (p_ < end_ && isSpace(*p_)) skipNewline(p_, end_);
      } else {
        p_ += sequenceLengthAt(p_, end_);
      }
      continue;
    }
    ++p_;
  }
}

// https://www.w3.org/TR/css-syntax-3/#consume-token
bool Tokenizer::next(Token& token) {
  // At the end of the input `token` is left as it was.
  if (p_ >= end_) return false;
  // Clears the previous token's fields, since the branches below set only what their own kind
  // uses.
  token = Token{};
  const char* start = p_;
  token.start = static_cast<size_t>(start - begin_);
  char c = *p_;
  auto single = [&](TokenType type) {
    token.type = type;
    ++p_;
  };
  auto delim = [&] {
    token.type = TokenType::Delim;
    // The cast keeps a byte above 0x7F from being sign-extended into a huge code point.
    token.delim = static_cast<unsigned char>(c);
    ++p_;
  };
  // For operators of two bytes ending in "=": "~=" becomes `type`, while a "~" followed by
  // anything else is a Delim.
  auto matchOr = [&](TokenType type) {
    if (end_ - p_ >= 2 && p_[1] == '=') {
      token.type = type;
      p_ += 2;
    } else {
      delim();
    }
  };
  switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '\f':
      while (p_ < end_ && isSpace(*p_)) ++p_;
      token.type = TokenType::WhiteSpace;
      token.text = {start, static_cast<size_t>(p_ - start)};
      break;
    case '"': case '\'':
      ++p_;
      consumeString(token, c);
      break;
    case '#':
      if (end_ - p_ >= 2 && (isNameAny(p_[1]) || validEscape(p_ + 1))) {
        ++p_;
        // The kind has to be decided before consumeName moves `p_`. In "#0a" the "0" may appear in
        // a name but not start one, so it is a Hash.
        token.type = startsIdentSequence(p_) ? TokenType::IDHash : TokenType::Hash;
        token.text = consumeName();
      } else {
        delim();
      }
      break;
    case '(': single(TokenType::ParenthesisBlock); break;
    case ')': single(TokenType::CloseParenthesis); break;
    case '[': single(TokenType::SquareBracketBlock); break;
    case ']': single(TokenType::CloseSquareBracket); break;
    case '{': single(TokenType::CurlyBracketBlock); break;
    case '}': single(TokenType::CloseCurlyBracket); break;
    case ',': single(TokenType::Comma); break;
    case ':': single(TokenType::Colon); break;
    case ';': single(TokenType::Semicolon); break;
    case '+': case '.':
      if (startsNumber(p_)) consumeNumeric(token);
      else delim();
      break;
    case '-':
      // The order matters: "-->" also passes startsIdentSequence because of its two dashes, so the
      // CDC test has to come before the identifier test.
      if (startsNumber(p_)) {
        consumeNumeric(token);
      } else if (end_ - p_ >= 3 && p_[1] == '-' && p_[2] == '>') {
        token.type = TokenType::CDC;
        p_ += 3;
      } else if (startsIdentSequence(p_)) {
        consumeIdentLike(token);
      } else {
        delim();
      }
      break;
    case '<':
      if (end_ - p_ >= 4 && std::memcmp(p_ + 1, "!--", 3) == 0) {
        token.type = TokenType::CDO;
        p_ += 4;
      } else {
        delim();
      }
      break;
    case '@':
      if (startsIdentSequence(p_ + 1)) {
        ++p_;
        token.type = TokenType::AtKeyword;
        token.text = consumeName();
      } else {
        delim();
      }
      break;
    case '\\':
      // A backslash before a newline is no escape and becomes a Delim.
      if (validEscape(p_)) consumeIdentLike(token);
      else delim();
      break;
    case '/':
      if (end_ - p_ >= 2 && p_[1] == '*') {
        // https://www.w3.org/TR/css-syntax-3/#consume-comment
        const char* body = p_ + 2;
        const char* q = body;
        token.type = TokenType::Comment;
        for (;;) {
          q = static_cast<const char*>(std::memchr(q, '*', static_cast<size_t>(end_ - q)));
          if (!q || q + 1 >= end_) {
            token.unterminated = true;
            token.text = {body, static_cast<size_t>(end_ - body)};
            p_ = end_;
            break;
          }
          if (q[1] == '/') {
            token.text = {body, static_cast<size_t>(q - body)};
            p_ = q + 2;
            break;
          }
          ++q;
        }
      } else {
        delim();
      }
      break;
    case '~': matchOr(TokenType::IncludeMatch); break;
    case '|': matchOr(TokenType::DashMatch); break;
    case '^': matchOr(TokenType::PrefixMatch); break;
    case '$': matchOr(TokenType::SuffixMatch); break;
    case '*': matchOr(TokenType::SubstringMatch); break;
    default:
      if (isDigit(c)) consumeNumeric(token);
      else if (isNameStartAny(c)) consumeIdentLike(token);
      else delim();
      break;
  }
  token.end = position();
  // On a bad URL consumeUrl returns with the text still holding the function name; it is replaced
  // by the whole source text, "url(" included.
  if (token.type == TokenType::BadUrl) token.text = {start, static_cast<size_t>(p_ - start)};
  return true;
}

// ---------------------------------------------------------------------------

std::string_view tokenTypeName(TokenType type) noexcept {
  // There is no default label, so a compiler that checks enum switches can point out a kind
  // without a name. The return after the switch covers values outside the enum.
  switch (type) {
    case TokenType::Ident: return "Ident";
    case TokenType::AtKeyword: return "AtKeyword";
    case TokenType::Hash: return "Hash";
    case TokenType::IDHash: return "IDHash";
    case TokenType::QuotedString: return "QuotedString";
    case TokenType::UnquotedUrl: return "UnquotedUrl";
    case TokenType::Delim: return "Delim";
    case TokenType::Number: return "Number";
    case TokenType::Percentage: return "Percentage";
    case TokenType::Dimension: return "Dimension";
    case TokenType::WhiteSpace: return "WhiteSpace";
    case TokenType::Comment: return "Comment";
    case TokenType::Colon: return "Colon";
    case TokenType::Semicolon: return "Semicolon";
    case TokenType::Comma: return "Comma";
    case TokenType::IncludeMatch: return "IncludeMatch";
    case TokenType::DashMatch: return "DashMatch";
    case TokenType::PrefixMatch: return "PrefixMatch";
    case TokenType::SuffixMatch: return "SuffixMatch";
    case TokenType::SubstringMatch: return "SubstringMatch";
    case TokenType::CDO: return "CDO";
    case TokenType::CDC: return "CDC";
    case TokenType::Function: return "Function";
    case TokenType::ParenthesisBlock: return "ParenthesisBlock";
    case TokenType::SquareBracketBlock: return "SquareBracketBlock";
    case TokenType::CurlyBracketBlock: return "CurlyBracketBlock";
    case TokenType::BadUrl: return "BadUrl";
    case TokenType::BadString: return "BadString";
    case TokenType::CloseParenthesis: return "CloseParenthesis";
    case TokenType::CloseSquareBracket: return "CloseSquareBracket";
    case TokenType::CloseCurlyBracket: return "CloseCurlyBracket";
  }
  return "Delim";
}

TokenType closerOf(TokenType opener) noexcept {
  switch (opener) {
    case TokenType::SquareBracketBlock: return TokenType::CloseSquareBracket;
    case TokenType::CurlyBracketBlock: return TokenType::CloseCurlyBracket;
    // Covers Function and ParenthesisBlock, but also gives kinds that open nothing a closer, so
    // callers must check opensBlock first.
    default: return TokenType::CloseParenthesis;
  }
}

namespace {

// Appends `cp` the way a debug-quoted text shows it: quotes and backslashes
// escaped, control characters as \n, \r, \t or \u{..}.
void appendQuotedCodePoint(std::string& out, char32_t cp, char quote) {
  switch (cp) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\\': out += "\\\\"; return;
    case '\0': out += "\\0"; return;
    default: break;
  }
  // Only the quote that surrounds the text is escaped: an apostrophe inside double quotes is left
  // as it is.
  if (cp == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  if (cp < 0x20 || cp == 0x7F) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out += "\\u{";
    if (cp >= 0x10) out += kHex[cp >> 4];
    out += kHex[cp & 0xF];
    out += '}';
    return;
  }
  utf8::appendCodePoint(out, cp);
}

// The loop relies on utf8::decodeAt to advance `i`; nothing else does.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) appendQuotedCodePoint(out, utf8::decodeAt(text, i), '"');
  out += '"';
}

// A float as a debug rendering shows it: the shortest text that reads back as the
// same value, always with a fractional part or an exponent ("1.0", "0.5", "1e20").
void appendFloat(std::string& out, float value) {
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Ample for the shortest form of any float, so the error code can be ignored.
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  std::string_view s(buf, static_cast<size_t>(ptr - buf));
  size_t e = s.find('e');
  if (e == std::string_view::npos) {
    out += s;
    // A whole number gets a fraction, "1" becoming "1.0", so that it cannot be mistaken for an
    // integer field.
    if (s.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  // "1e+20" -> "1e20", "1e-07" -> "1e-7".
  out += s.substr(0, e + 1);
  std::string_view exp = s.substr(e + 1);
  if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
  bool negative = !exp.empty() && exp[0] == '-';
  if (negative) {
    out += '-';
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  out += exp;
}

// Leaves the brace open so that a Dimension can add its unit; the caller writes the closing " }".
void appendNumericFields(std::string& out, const Token& token, std::string_view valueName) {
  out += " { has_sign: ";
  out += token.hasSign ? "true" : "false";
  out += ", ";
  out += valueName;
  out += ": ";
  // The field name selects the number as well: "50%" shows unit_value 0.5, while int_value below
  // stays Some(50).
  appendFloat(out, valueName == "unit_value" ? token.unitValue() : token.value);
  out += ", int_value: ";
  if (token.hasIntValue) {
    out += "Some(";
    out += std::to_string(token.intValue);
    out += ')';
  } else {
    out += "None";
  }
}

}  // namespace

std::string renderToken(const Token& token) {
  std::string out(tokenTypeName(token.type));
  switch (token.type) {
    case TokenType::Ident:
    case TokenType::AtKeyword:
    case TokenType::Hash:
    case TokenType::IDHash:
    case TokenType::QuotedString:
    case TokenType::UnquotedUrl:
    case TokenType::WhiteSpace:
    case TokenType::Comment:
    case TokenType::Function:
    case TokenType::BadUrl:
    case TokenType::BadString:
      out += '(';
      appendQuoted(out, token.text);
      out += ')';
      break;
    case TokenType::Delim:
      out += "('";
      // The quote here is the apostrophe, so a Delim of that character is escaped and a double
      // quote is not.
      appendQuotedCodePoint(out, token.delim, '\'');
      out += "')";
      break;
    case TokenType::Number:
      appendNumericFields(out, token, "value");
      out += " }";
      break;
    case TokenType::Percentage:
      appendNumericFields(out, token, "unit_value");
      out += " }";
      break;
    case TokenType::Dimension:
      appendNumericFields(out, token, "value");
      out += ", unit: ";
      appendQuoted(out, token.unit);
      out += " }";
      break;
    // The remaining kinds carry no payload, so the name alone is the whole text.
    default:
      break;
  }
  return out;
}

}  // namespace velarn::css
