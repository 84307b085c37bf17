#include "css/rule_parser.h"

#include <array>
#include <cmath>
#include <cstring>

#include "base/ascii.h"
#include "css/at_rules.h"
#include "css/byte_classes.h"

namespace velarn::css {
namespace {

// Reads a declaration's value: everything up to the end of the declaration.
Declaration readDeclaration(std::string_view name, Reader& reader) {
  size_t start = reader.position();
  reader.drain();
  return {name, reader.slice(start, reader.position())};
}

// The handlers for the content of a rule's block: declarations only; at-rules and
// nested rules are rejected.
class DeclarationListParser : public Handlers {
 public:
  explicit DeclarationListParser(std::vector<Declaration>& out) : out_(out) {}

  Result<void, ParseError> declaration(std::string_view name, Reader& reader) override {
    out_.push_back(readDeclaration(name, reader));
    return {};
  }
  // A nested rule's prelude is read without complaint; its block is rejected by
  // the default handler.
  Result<void, ParseError> qualifiedRulePrelude(Reader&) override { return {}; }

 private:
  std::vector<Declaration>& out_;
};

using bytes::isName;
using bytes::isNameAny;
using bytes::isNameStart;
using bytes::isSpace;

// The bytes that may matter inside a declaration's value; quickDeclaration steps
// over all others.
consteval std::array<bool, 256> makeValueStops() {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view(";}()\"'/[]{\\")) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kValueStop = makeValueStops();

// For a quoted string that starts at `p` (its quote): the byte just past the
// closing quote, or nullptr when an escape, a newline (a bad string) or the end
// of the input comes first, which the quick readings leave to the tokenizer.
const char* plainStringEnd(const char* p, const char* end) noexcept {
  const char quote = *p;
  for (const char* q = p + 1; q < end; ++q) {
    if (*q == quote) return q + 1;
    if (*q == '\\' || *q == '\n' || *q == '\r' || *q == '\f') return nullptr;
  }
  return nullptr;
}

// What the quick declaration scan made of the next entry of a block.
enum class QuickEntry : uint8_t {
  Declaration,  // one plain declaration, appended; the position is past it
  Unsure,       // the position is the entry's start; the general reader takes it
};

// Perf: reads the next entry of a rule's block (`inBlock`) or of a declaration
// list such as a `style` attribute straight from the bytes when it is a plain
// declaration (an ASCII name without escapes, a colon, a value of ordinary text,
// parentheses, quoted strings without escapes, comments and unquoted URLs up to a
// ";", the block's "}" or the list's end), with the results of reading it token
// by token. Anything else (the block's end included) is left to the general
// reader at the entry's start, which can always take over there.
QuickEntry quickDeclaration(std::string_view input, size_t& position, std::vector<Declaration>& out,
                            bool inBlock = true) {
  const char* const begin = input.data();
  const char* const end = begin + input.size();
  const char* p = begin + position;
  // Skips white space and comments; false on an unterminated comment.
  auto skipBlank = [&]() {
    for (;;) {
      while (p < end && isSpace(*p)) ++p;
      if (end - p < 2 || p[0] != '/' || p[1] != '*') return true;
      p = bytes::commentEnd(p, end);
      if (p == nullptr) return false;
    }
  };
  for (;;) {
    if (!skipBlank()) return QuickEntry::Unsure;
    if (p < end && *p == ';') {  // an empty entry
      ++p;
      position = static_cast<size_t>(p - begin);
      continue;
    }
    break;
  }
  position = static_cast<size_t>(p - begin);
  // The name: an identifier of bytes it holds as themselves ("-" then a digit
  // starts a number; "(" after it makes a function; an escape, NUL or a possible
  // encoded surrogate needs the tokenizer).
  const char* nameStart = p;
  if (p == end) return QuickEntry::Unsure;
  if (*p == '-') {
    if (end - p < 2 || !(isNameStart(p[1]) || p[1] == '-')) return QuickEntry::Unsure;
  } else if (!isNameStart(*p)) {
    return QuickEntry::Unsure;
  }
  while (p < end && isName(*p)) ++p;
  if (p < end && (*p == '\\' || *p == '(' || isNameAny(*p))) return QuickEntry::Unsure;
  std::string_view name(nameStart, static_cast<size_t>(p - nameStart));
  if (!skipBlank() || p == end || *p != ':') return QuickEntry::Unsure;
  ++p;
  const char* valueStart = p;
  size_t depth = 0;  // open parentheses
  for (;;) {
    // Perf: ordinary value text is stepped over four bytes at a time.
    while (end - p >= 4 && !kValueStop[static_cast<unsigned char>(p[0])] &&
           !kValueStop[static_cast<unsigned char>(p[1])] && !kValueStop[static_cast<unsigned char>(p[2])] &&
           !kValueStop[static_cast<unsigned char>(p[3])])
      p += 4;
    while (p < end && !kValueStop[static_cast<unsigned char>(*p)]) ++p;
    if (p == end) {
      // The end of a list (not of a block, which needs its "}") ends the value.
      if (inBlock || depth > 0) return QuickEntry::Unsure;
      out.push_back({name, std::string_view(valueStart, static_cast<size_t>(p - valueStart))});
      position = input.size();
      return QuickEntry::Declaration;
    }
    const char c = *p;
    switch (c) {
      case ';':
      case '}':
        if (depth > 0) break;  // inside parentheses neither ends anything
        if (c == '}' && !inBlock) return QuickEntry::Unsure;  // a list's "}" is an ordinary token
        out.push_back({name, std::string_view(valueStart, static_cast<size_t>(p - valueStart))});
        position = static_cast<size_t>((c == ';' ? p + 1 : p) - begin);
        return QuickEntry::Declaration;
      case '(': {
        const bool url = p - valueStart >= 3 && toLowerAscii(p[-3]) == 'u' && toLowerAscii(p[-2]) == 'r' &&
                         toLowerAscii(p[-1]) == 'l';
        if (url) {
          // "url(" is a URL token when the identifier starts at the "u"; what
          // else precedes it may belong to the name (or not), so only these are
          // taken.
          const char* u = p - 3;
          if (u != valueStart && isName(u[-1])) {
            ++depth;  // a longer function name ("myurl(") or a unit ("5url(")
            break;
          }
          if (u != valueStart && !isSpace(u[-1]) && u[-1] != ':' && u[-1] != ',' && u[-1] != '(')
            return QuickEntry::Unsure;
          const char* q = p + 1;
          while (q < end && isSpace(*q)) ++q;
          if (q < end && (*q == '"' || *q == '\'')) {
            ++depth;  // url("..."): a function with a string argument
            break;
          }
          // An unquoted URL runs to ")"; white space may only precede the ")";
          // quotes, "(", escapes and control bytes make it bad or need decoding.
          for (;; ++q) {
            if (q == end) return QuickEntry::Unsure;
            const auto b = static_cast<unsigned char>(*q);
            if (b == ')') break;
            if (isSpace(*q)) {
              while (q < end && isSpace(*q)) ++q;
              if (q == end || *q != ')') return QuickEntry::Unsure;
              break;
            }
            if (b == '"' || b == '\'' || b == '(' || b == '\\' || b <= 0x08 || b == 0x0B ||
                (b >= 0x0E && b <= 0x1F) || b == 0x7F)
              return QuickEntry::Unsure;
          }
          p = q + 1;
          continue;
        }
        ++depth;
        break;
      }
      case ')':
        if (depth > 0) --depth;  // an unmatched ")" is an ordinary token
        break;
      case '"':
      case '\'':
        p = plainStringEnd(p, end);
        if (p == nullptr) return QuickEntry::Unsure;
        continue;
      case '/':
        if (end - p >= 2 && p[1] == '*') {
          if (!skipBlank()) return QuickEntry::Unsure;
          continue;
        }
        break;
      case '[':
      case ']':
      case '{':
      case '\\':
        return QuickEntry::Unsure;
      default:
        break;
    }
    ++p;
  }
}

// Perf: reads the next entry of a stylesheet straight from the bytes when it is
// a plain qualified rule: a prelude of ordinary text, comments, quoted strings
// without escapes and balanced parentheses and brackets, then a block whose
// entries quickDeclaration reads up to its "}". The rule and its declarations
// are appended and true returned with the position past the rule; otherwise
// nothing is appended and the position is the entry's start (white space and
// comments skipped), where the general reader takes over.
bool quickRule(std::string_view input, size_t& position, std::vector<Declaration>& declarations,
               std::vector<Rule>& rules) {
  const char* const begin = input.data();
  const char* const end = begin + input.size();
  const char* p = begin + position;
  auto skipComment = [&](const char*& q) {  // q at "/*": false when unterminated
    q = bytes::commentEnd(q, end);
    return q != nullptr;
  };
  for (;;) {
    while (p < end && isSpace(*p)) ++p;
    if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
      if (!skipComment(p)) return false;
      continue;
    }
    break;
  }
  position = static_cast<size_t>(p - begin);
  // "@" starts an at-rule, "<!--" and "-->" are skipped by the general reader
  // ("-" may also start a selector; those rules are left to it too).
  if (p == end || *p == '@' || *p == '<' || *p == '-' || *p == '{' || *p == '}' || *p == ';') return false;
  const char* const preludeStart = p;
  char open[16];  // the closers awaited inside the prelude
  size_t depth = 0;
  for (;;) {
    if (p == end) return false;
    const char c = *p;
    if (c == '{') {
      if (depth > 0) return false;
      break;
    }
    switch (c) {
      case '(':
        if (p - preludeStart >= 3 && toLowerAscii(p[-3]) == 'u' && toLowerAscii(p[-2]) == 'r' && toLowerAscii(p[-1]) == 'l')
          return false;
        [[fallthrough]];
      case '[':
        if (depth == sizeof open) return false;
        open[depth++] = c == '(' ? ')' : ']';
        break;
      case ')':
      case ']':
        if (depth == 0 || open[depth - 1] != c) return false;
        --depth;
        break;
      case '"':
      case '\'':
        p = plainStringEnd(p, end);
        if (p == nullptr) return false;
        continue;
      case '/':
        if (end - p >= 2 && p[1] == '*') {
          if (!skipComment(p)) return false;
          continue;
        }
        break;
      case '}':
      case ';':
      case '\\':
        return false;
      default:
        break;
    }
    ++p;
  }
  const std::string_view selectors(preludeStart, static_cast<size_t>(p - preludeStart));
  const size_t first = declarations.size();
  size_t at = static_cast<size_t>(p + 1 - begin);
  while (quickDeclaration(input, at, declarations) == QuickEntry::Declaration) {
  }
  if (at >= input.size() || input[at] != '}') {
    declarations.resize(first);  // the general reader reads the whole rule again
    return false;
  }
  rules.push_back({selectors, static_cast<uint32_t>(first), static_cast<uint32_t>(declarations.size())});
  position = at + 1;
  return true;
}

// The handlers for a stylesheet: qualified rules become rules; at-rules are
// rejected.
class RuleListParser : public Handlers {
 public:
  RuleListParser(std::vector<Declaration>& declarations, std::vector<Rule>& rules, const StylesheetOptions& options)
      : declarations_(declarations),
        rules_(rules),
        keepRules_(options.keepQualifiedRules),
        quick_(options.quickReading) {}

  Result<void, ParseError> qualifiedRulePrelude(Reader& reader) override {
    size_t start = reader.position();
    reader.drain();
    selectors_ = reader.slice(start, reader.position());
    return {};
  }

  Result<void, ParseError> qualifiedRuleBlock(Reader& reader) override {
    // Perf: a rule that is dropped anyway is skipped without reading its block.
    if (!keepRules_) return {};
    auto start = static_cast<uint32_t>(declarations_.size());
    DeclarationListParser handlers(declarations_);
    DeclarationListReader list(reader, handlers);
    ListEntry entry;
    for (;;) {
      if (quick_) {
        size_t position = reader.position();
        while (quickDeclaration(reader.input(), position, declarations_) == QuickEntry::Declaration) {
        }
        reader.rewind(position);
      }
      // Malformed entries are skipped; the following ones still count.
      if (!list.next(entry)) break;
    }
    rules_.push_back({selectors_, start, static_cast<uint32_t>(declarations_.size())});
    return {};
  }

 protected:
  std::vector<Declaration>& declarations_;
  std::vector<Rule>& rules_;
  bool keepRules_;
  bool quick_;
  std::string_view selectors_;
};

// RuleListParser whose at-rule handlers copy each at-rule into a text, so that
// its source reappears as written.
class AtRuleCollector final : public RuleListParser {
 public:
  AtRuleCollector(std::vector<Declaration>& declarations, std::vector<Rule>& rules,
                  const StylesheetOptions& options)
      : RuleListParser(declarations, rules, options), out_(*options.atRulesText) {}

  Result<void, ParseError> atRulePrelude(std::string_view name, Reader& reader) override {
    // Unknown at-rules are dropped with their block, as browsers drop them: text
    // that merely starts with "@" is never copied into the output.
    if (!isKnownAtRule(name)) return Unexpected(ParseError::atRuleInvalid(name));
    name_ = name;
    size_t start = reader.position();
    reader.drain();
    prelude_ = reader.slice(start, reader.position());
    return {};
  }

  Result<void, ParseError> atRuleBlock(Reader& reader) override {
    size_t start = reader.position();
    reader.drain();
    // A statement at-rule with a block ("@import x {…}") is invalid, and dropped.
    if (!atRuleTakesBlock(name_)) return {};
    out_ += '@';
    out_ += name_;
    out_ += prelude_;
    out_ += '{';
    out_ += reader.slice(start, reader.position());
    out_ += "} ";
    return {};
  }

  // Deliberately completes a block-less at-rule ("@import url(a.css)") with its
  // prelude and a ";", so that the collected text stays valid CSS. Only statements
  // of the right shape are kept: a block at-rule without its block, or an
  // "@import" that names no URL, is dropped.
  Result<void, ParseError> atRuleWithoutBlock() override {
    if (!isValidAtRuleStatement(name_, prelude_)) return {};
    out_ += '@';
    out_ += name_;
    out_ += prelude_;
    out_ += "; ";
    return {};
  }

 private:
  std::string& out_;
  std::string_view name_;
  std::string_view prelude_;
};

}  // namespace

size_t declarationCapacity(size_t cssLength) noexcept {
  double m = std::round(static_cast<double>(cssLength) / 30.0);  // halves away from zero
  if (m > 4294967295.0) m = 4294967295.0;
  auto d = static_cast<size_t>(m);
  return d < 16 ? 16 : d;
}

size_t ruleCapacity(size_t cssLength) noexcept { return declarationCapacity(cssLength) / 3; }

void reserveForStylesheet(size_t cssLength, std::vector<Declaration>& declarations, std::vector<Rule>& rules) {
  size_t d = declarationCapacity(cssLength);
  declarations.reserve(d);
  rules.reserve(d / 3);
}

void parseStylesheet(std::string_view css, std::vector<Declaration>& declarations, std::vector<Rule>& rules,
                     TextArena& names, const StylesheetOptions& options) {
  Reader reader(css, names);
  std::optional<RuleListParser> plain;
  std::optional<AtRuleCollector> collecting;
  Handlers* handlers;
  if (options.atRulesText) {
    handlers = &collecting.emplace(declarations, rules, options);
  } else {
    handlers = &plain.emplace(declarations, rules, options);
  }
  ListEntry entry;
  if (!options.quickReading || !options.keepQualifiedRules) {
    RuleListReader list(reader, *handlers, {.topLevel = true, .skipLeadingCharset = true});
    while (list.next(entry)) {
      // Rejected rules and at-rules are skipped silently.
    }
    return;
  }
  // Plain rules are read quickly; the general reader takes one entry at a time
  // from where the quick reading stops. Only the stylesheet's first entry may be
  // a skipped "@charset" rule.
  bool started = false;
  for (;;) {
    size_t position = reader.position();
    while (quickRule(css, position, declarations, rules)) started = true;
    reader.rewind(position);
    RuleListReader list(reader, *handlers, {.topLevel = true, .skipLeadingCharset = !started});
    if (!list.next(entry)) return;
    started = true;
  }
}

// ---------------------------------------------------------------------------

Result<void, ParseError> DeclarationListIterator::Collector::declaration(std::string_view name, Reader& reader) {
  last = readDeclaration(name, reader);
  return {};
}

// A nested rule's prelude is read without complaint; its block is rejected.
Result<void, ParseError> DeclarationListIterator::Collector::qualifiedRulePrelude(Reader&) { return {}; }

DeclarationListIterator::DeclarationListIterator(std::string_view text, TextArena& names) noexcept
    : reader_(text, names), list_(reader_, handlers_) {}

DeclarationListIterator::~DeclarationListIterator() = default;

std::optional<Result<Declaration, ParseError>> DeclarationListIterator::next() {
  if (quick_) {
    size_t position = reader_.position();
    quickOut_.clear();
    const QuickEntry read = quickDeclaration(reader_.input(), position, quickOut_, false);
    reader_.rewind(position);
    if (read == QuickEntry::Declaration) return Result<Declaration, ParseError>(quickOut_.back());
  }
  ListEntry entry;
  handlers_.last.reset();
  if (!list_.next(entry)) return std::nullopt;
  if (entry.error) return Result<Declaration, ParseError>(Unexpected(std::move(*entry.error)));
  if (handlers_.last) return Result<Declaration, ParseError>(*handlers_.last);
  // Only declarations are accepted, so an entry without an error is one.
  return Result<Declaration, ParseError>(Unexpected(ParseError::custom()));
}

// ---------------------------------------------------------------------------

std::string ParseError::text() const {
  switch (kind) {
    case ParseErrorKind::UnexpectedToken: return "Unexpected token: " + renderToken(token);
    case ParseErrorKind::EndOfInput: return "End of input";
    case ParseErrorKind::AtRuleInvalid: return "Invalid @ rule: " + std::string(name);
    case ParseErrorKind::AtRuleBodyInvalid: return "Invalid @ rule body";
    case ParseErrorKind::QualifiedRuleInvalid: return "Invalid qualified rule";
    case ParseErrorKind::Custom: break;
  }
  return "Unknown error";
}

}  // namespace velarn::css
