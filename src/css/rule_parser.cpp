#include "css/rule_parser.h"

#include <array>
#include <cmath>
#include <cstring>

#include "base/ascii.h"
#include "css/at_rules.h"
#include "css/byte_classes.h"
#include "css/nesting.h"
#include "css/value_text.h"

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
    // Perf: ordinary value text is stepped over in a tight loop.
    p = bytes::skipUnmarked(kValueStop, p, end);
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

// Reads the content of a style rule's block with the rules nested in it, or the
// content of a top-level grouping rule (@media, @supports, ...), on an explicit
// stack of open blocks, so that any depth of nesting is read in constant call
// depth.
// https://drafts.csswg.org/css-nesting-1/
// https://drafts.csswg.org/css-syntax-3/#consume-block-contents
//
// A style rule becomes plain rules in source order: its declarations up to the
// first nested rule, each nested rule with its selector list composed against
// the parent's, and each later run of declarations as a rule of its own with the
// parent's selector list (nested declarations keep their place in the cascade).
// A grouping rule inside a style rule is written out, unnested, as text (where
// kept at-rules go); its declarations apply to the enclosing style rule's list.
class NestedBlockReader {
 public:
  NestedBlockReader(std::vector<Declaration>& declarations, std::vector<Rule>& rules, TextArena& names,
                    std::string* atRulesText, bool emitRules, bool quick, size_t& composedBudget)
      : declarations_(declarations),
        rules_(rules),
        names_(names),
        atRulesText_(atRulesText),
        emitRules_(emitRules),
        quick_(quick),
        budget_(composedBudget) {}

  /// Reads the block of the style rule `selectors` (the reader just inside it,
  /// up to its end).
  void readStyleBlock(Reader& reader, std::string_view selectors) {
    text_ = atRulesText_;
    stack_.clear();
    stack_.push_back(frame(Kind::Style, false, selectors));
    run(reader);
  }

  /// Reads the block of a top-level grouping rule, writing its content to `text`
  /// with every nested rule written out in full. Returns whether any style rule
  /// in it nested something (otherwise its source text says the same).
  bool readGroupBlock(Reader& reader, std::string& text) {
    text_ = &text;
    nested_ = false;
    stack_.clear();
    stack_.push_back(frame(Kind::RuleList, true, {}));
    run(reader);
    return nested_;
  }

 private:
  enum class Kind : uint8_t {
    Style,     // a style rule's block: declarations and nested rules
    Group,     // a grouping rule nested in a style rule: the same, for that rule
    RuleList,  // a top-level grouping rule's block: style rules and at-rules
  };
  struct Frame {
    Kind kind = Kind::Style;
    bool kept = false;       // written as text (inside a kept grouping rule)
    bool outermost = false;  // a kept grouping rule directly in a rule that is not kept
    bool first = true;       // Style: the rule's own (leading) run is still open
    bool scoped = false;     // the reader was limited to it here (not by the caller)
    Reader::Scope scope;
    std::string_view selectors;  // the list its declarations apply to
    size_t runStart = 0;         // the first declaration of the open run
  };

  Frame frame(Kind kind, bool kept, std::string_view selectors) const {
    Frame f;
    f.kind = kind;
    f.kept = kept;
    f.selectors = selectors;
    f.runStart = declarations_.size();
    return f;
  }

  void run(Reader& reader) {
    Token token;
    while (!stack_.empty()) {
      const size_t top = stack_.size() - 1;
      const bool declarations = stack_[top].kind != Kind::RuleList;
      if (declarations && quick_) {
        size_t position = reader.position();
        while (quickDeclaration(reader.input(), position, declarations_) == QuickEntry::Declaration) {
        }
        reader.rewind(position);
      }
      if (!reader.next(token)) {
        close(stack_[top]);
        if (stack_[top].scoped) reader.leave(stack_[top].scope);
        stack_.pop_back();
        // The parent's next run starts after what the child added.
        if (!stack_.empty()) stack_.back().runStart = declarations_.size();
        continue;
      }
      if (token.type == TokenType::Semicolon) continue;
      const size_t start = token.start;
      if (token.type == TokenType::AtKeyword) {
        atRule(reader, top, token.text);
        continue;
      }
      if (declarations && token.type == TokenType::Ident && declaration(reader, token.text)) continue;
      reader.rewind(start);
      qualifiedRule(reader, top);
    }
  }

  // https://drafts.csswg.org/css-syntax-3/#consume-declaration
  // An identifier, a colon and a value up to ";": a declaration, unless its
  // value holds a {}-block beside other tokens (then it is a nested rule such as
  // "a:hover { ... }"; custom properties may hold anything).
  bool declaration(Reader& reader, std::string_view name) {
    Reader::Scope outer = reader.limitTo(Reader::kStopSemicolon);
    Token token;
    bool accepted = false;
    if (reader.next(token) && token.type == TokenType::Colon) {
      const size_t start = reader.position();
      bool block = false;
      bool other = false;
      while (reader.nextIncludingComments(token)) {
        if (token.type == TokenType::CurlyBracketBlock) block = true;
        else if (token.type != TokenType::WhiteSpace && token.type != TokenType::Comment) other = true;
      }
      accepted = name.starts_with("--") || !(block && other);
      if (accepted) declarations_.push_back({name, reader.slice(start, reader.position())});
    }
    reader.leave(outer);
    return accepted;
  }

  // A style rule: nested in a style rule (its selector list relative to the
  // parent's) or in a top-level grouping rule (as written).
  void qualifiedRule(Reader& reader, size_t parent) {
    const bool nestedInStyle = stack_[parent].kind != Kind::RuleList;
    Reader::Scope outer =
        reader.limitTo(nestedInStyle ? Reader::kStopSemicolon | Reader::kStopCurly : Reader::kStopCurly);
    const size_t start = reader.position();
    reader.drain();
    const std::string_view prelude = reader.slice(start, reader.position());
    reader.leave(outer);
    Token token;
    const Token* ending = reader.endingToken();
    if (nestedInStyle && (ending == nullptr || ending->type != TokenType::CurlyBracketBlock)) return;
    if (!reader.nextIncludingComments(token)) return;  // no block: nothing
    std::string_view selectors = prelude;
    if (nestedInStyle) {
      composed_.clear();
      // A rule without a selector is invalid; one too large to write out is
      // dropped. Either goes with everything nested in it.
      if (isBlank(prelude) || !composeNestedSelector(stack_[parent].selectors, prelude, composed_, budget_)) {
        skipBlock(reader);
        return;
      }
      budget_ -= composed_.size();
      selectors = names_.copy(composed_);
      flush(stack_[parent]);
      nested_ = true;
    }
    Frame child = frame(Kind::Style, stack_[parent].kept, selectors);
    child.scoped = true;
    child.scope = reader.enterBlock();
    stack_.push_back(child);
  }

  void atRule(Reader& reader, size_t parent, std::string_view name) {
    Reader::Scope outer = reader.limitTo(Reader::kStopSemicolon | Reader::kStopCurly);
    const size_t start = reader.position();
    reader.drain();
    const std::string_view prelude = reader.slice(start, reader.position());
    reader.leave(outer);
    Token token;
    const bool block = reader.nextIncludingComments(token) && token.type == TokenType::CurlyBracketBlock;
    const Frame& p = stack_[parent];
    const bool nestedInStyle = p.kind != Kind::RuleList;
    if (!block) {
      // In a style rule no block-less at-rule is valid; in a grouping rule it is
      // kept as written.
      if (!nestedInStyle) {
        *text_ += '@';
        *text_ += name;
        *text_ += prelude;
        *text_ += ';';
      }
      return;
    }
    if (isNestableGroupRule(name)) {
      // Not kept (keepAtRules off): skipped with its block.
      if (!p.kept && text_ == nullptr) return skipBlock(reader);
      if (nestedInStyle) {
        flush(stack_[parent]);
        nested_ = true;
      }
      *text_ += '@';
      *text_ += name;
      *text_ += prelude;
      *text_ += '{';
      Frame child = frame(nestedInStyle ? Kind::Group : Kind::RuleList, true, stack_[parent].selectors);
      child.outermost = !stack_[parent].kept;
      child.scoped = true;
      child.scope = reader.enterBlock();
      stack_.push_back(child);
      return;
    }
    // Any other at-rule is invalid in a style rule (dropped); in a grouping rule
    // (@font-face, @keyframes, ...) it is kept as written.
    if (nestedInStyle) return skipBlock(reader);
    Reader::Scope inner = reader.enterBlock();
    const size_t content = reader.position();
    reader.drain();
    *text_ += '@';
    *text_ += name;
    *text_ += prelude;
    *text_ += '{';
    *text_ += reader.slice(content, reader.position());
    *text_ += '}';
    reader.leave(inner);
  }

  // The last token read opened a block: skips it whole (before a quick reading
  // could look inside it).
  static void skipBlock(Reader& reader) {
    Reader::Scope block = reader.enterBlock();
    reader.leave(block);
  }

  static bool isBlank(std::string_view text) noexcept {
    for (char c : text) {
      if (!bytes::isSpace(c)) return false;
    }
    return true;
  }

  // Ends the open run of declarations of `f`: a rule of its own (the style
  // rule's leading run always, empty or not, as the rule itself), or text.
  void flush(Frame& f) {
    if (f.kind == Kind::RuleList) return;
    const size_t end = declarations_.size();
    if (f.kept) {
      if (end > f.runStart) {
        std::string& out = *text_;
        out += f.selectors;
        out += '{';
        for (size_t i = f.runStart; i < end; ++i) {
          if (i != f.runStart) out += ';';
          out += declarations_[i].name;
          out += ':';
          out += declarations_[i].value;
        }
        out += '}';
      }
      declarations_.resize(f.runStart);
    } else if (emitRules_ && (end > f.runStart || (f.kind == Kind::Style && f.first))) {
      rules_.push_back({f.selectors, static_cast<uint32_t>(f.runStart), static_cast<uint32_t>(end)});
    } else {
      declarations_.resize(f.runStart);
    }
    f.first = false;
    f.runStart = declarations_.size();
  }

  void close(Frame& f) {
    flush(f);
    if (f.kind != Kind::Style && f.scoped) {
      *text_ += '}';
      if (f.outermost) *text_ += ' ';
    }
  }

  std::vector<Declaration>& declarations_;
  std::vector<Rule>& rules_;
  TextArena& names_;
  std::string* atRulesText_;
  bool emitRules_;
  bool quick_;
  size_t& budget_;
  std::string* text_ = nullptr;
  bool nested_ = false;
  std::string composed_;
  std::vector<Frame> stack_;
};

// The most text that composing nested selectors may produce for a stylesheet of
// `cssLength` bytes: far more than any real nesting needs, and linear in the
// input.
size_t composedSelectorBudget(size_t cssLength) noexcept {
  constexpr size_t kFloor = size_t{1} << 20;
  return cssLength > (SIZE_MAX - kFloor) / 8 ? SIZE_MAX : kFloor + cssLength * 8;
}

// Perf: whether a grouping rule's block (`text`, its content) may hold a style
// rule that nests something: a "{" inside a style rule's block. Blocks of
// at-rules (@font-face, @keyframes, inner @media) may hold style rules without
// nesting. Strings, comments and escapes are stepped over; a "{" inside
// parentheses counts too (the walk then decides). Only the open blocks above the
// innermost style rule's block are counted: below one, any "{" answers.
bool groupMayNest(std::string_view text) noexcept {
  size_t atRuleBlocks = 0;  // open blocks of at-rules
  bool inStyleBlock = false;
  bool itemStart = true;  // before the first byte of the next rule's prelude
  bool itemIsAtRule = false;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char c = *p;
    if (c == '/' && end - p >= 2 && p[1] == '*') {
      p = bytes::commentEnd(p, end);
      if (p == nullptr) return false;
      continue;
    }
    if (c == '"' || c == '\'') {
      const char quote = c;
      for (++p; p < end && *p != quote && *p != '\n'; ++p) {
        if (*p == '\\' && end - p >= 2) ++p;
      }
      if (p < end) ++p;
      if (itemStart) itemIsAtRule = false;
      itemStart = false;
      continue;
    }
    if (c == '\\') {
      p += end - p >= 2 ? 2 : 1;
      if (itemStart) itemIsAtRule = false;
      itemStart = false;
      continue;
    }
    ++p;
    if (isSpace(c)) continue;
    if (c == '{') {
      if (inStyleBlock) return true;
      if (itemIsAtRule) ++atRuleBlocks;
      else inStyleBlock = true;
      itemStart = true;
    } else if (c == '}') {
      if (inStyleBlock) inStyleBlock = false;
      else if (atRuleBlocks > 0) --atRuleBlocks;
      itemStart = true;
    } else if (c == ';') {
      itemStart = true;
    } else if (itemStart) {
      itemIsAtRule = c == '@';
      itemStart = false;
    }
  }
  return false;
}

// The handlers for a stylesheet: qualified rules become rules (nested ones
// written out in full); at-rules are rejected.
class RuleListParser : public Handlers {
 public:
  RuleListParser(std::vector<Declaration>& declarations, std::vector<Rule>& rules, TextArena& names,
                 std::string_view css, const StylesheetOptions& options)
      : budget_(composedSelectorBudget(css.size())),
        nested_(declarations, rules, names, options.atRulesText, options.keepQualifiedRules, options.quickReading,
                budget_),
        keepRules_(options.keepQualifiedRules),
        keepAtRules_(options.atRulesText != nullptr) {}

  Result<void, ParseError> qualifiedRulePrelude(Reader& reader) override {
    size_t start = reader.position();
    reader.drain();
    selectors_ = reader.slice(start, reader.position());
    return {};
  }

  Result<void, ParseError> qualifiedRuleBlock(Reader& reader) override {
    // Perf: a rule that is dropped anyway is skipped without reading its block
    // (unless grouping rules nested in it are kept).
    if (!keepRules_ && !keepAtRules_) return {};
    nested_.readStyleBlock(reader, selectors_);
    return {};
  }

 protected:
  size_t budget_;
  NestedBlockReader nested_;
  bool keepRules_;
  bool keepAtRules_;
  std::string_view selectors_;
};

// RuleListParser whose at-rule handlers copy each at-rule into a text, so that
// its source reappears as written (grouping rules whose style rules nest others
// are written out unnested).
class AtRuleCollector final : public RuleListParser {
 public:
  AtRuleCollector(std::vector<Declaration>& declarations, std::vector<Rule>& rules, TextArena& names,
                  std::string_view css, const StylesheetOptions& options)
      : RuleListParser(declarations, rules, names, css, options),
        out_(*options.atRulesText),
        declarations_(declarations),
        keepRuleText_(options.keepRuleText) {}

  // Written as text: the selectors, then each declaration rebuilt as "name:value;"
  // (never the block as written, which may hold anything), in source order.
  // Nested rules are not read here.
  Result<void, ParseError> qualifiedRuleBlock(Reader& reader) override {
    if (!keepRuleText_) return RuleListParser::qualifiedRuleBlock(reader);
    std::string_view selectors = selectors_;
    while (!selectors.empty() && bytes::isSpace(selectors.back())) selectors.remove_suffix(1);
    if (selectors.empty() || !keepRuleText_(selectors)) return {};
    const size_t first = declarations_.size();
    DeclarationListParser handlers(declarations_);
    DeclarationListReader list(reader, handlers);
    ListEntry entry;
    while (list.next(entry)) {
      // Malformed entries are skipped; the following ones still count.
    }
    if (declarations_.size() == first) return {};  // nothing to keep
    out_ += selectors;
    out_ += '{';
    // Each name and value reads back as it did and cannot reach the next one.
    for (size_t i = first; i < declarations_.size(); ++i) {
      appendIdentifier(out_, declarations_[i].name);
      out_ += ':';
      appendSelfContainedValue(out_, declarations_[i].value);
      out_ += ';';
    }
    out_ += "} ";
    declarations_.resize(first);
    return {};
  }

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
    // A statement at-rule with a block ("@import x {…}") is invalid, and dropped.
    if (!atRuleTakesBlock(name_)) return {};
    out_ += '@';
    out_ += name_;
    out_ += prelude_;
    out_ += '{';
    reader.drain();
    const std::string_view block = reader.slice(start, reader.position());
    if (isNestableGroupRule(name_) && groupMayNest(block)) {
      // Read again, rule by rule, to write nested rules out in full.
      reader.rewind(start);
      group_.clear();
      const bool nested = nested_.readGroupBlock(reader, group_);
      out_ += nested ? std::string_view(group_) : reader.slice(start, reader.position());
    } else {
      out_ += block;
    }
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
  std::vector<Declaration>& declarations_;
  bool (*keepRuleText_)(std::string_view);
  std::string_view name_;
  std::string_view prelude_;
  std::string group_;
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

// https://drafts.csswg.org/css-syntax-3/#consume-token: what the input's end closes
// when a text is read on its own (a comment, a string, an unquoted url(), blocks and
// functions), so that text appended after it is read as written.
void closeOpenConstructs(std::string& text, size_t from) {
  enum class Mode { Normal, Comment, String, Url };
  Mode mode = Mode::Normal;
  char quote = 0;
  bool escaped = false;
  std::string open;  // the closers of the open blocks and functions, innermost last
  const size_t end = text.size();
  for (size_t i = from; i < end; ++i) {
    const char c = text[i];
    switch (mode) {
      case Mode::Comment:
        if (c == '*' && i + 1 < end && text[i + 1] == '/') {
          mode = Mode::Normal;
          ++i;
        }
        break;
      case Mode::String:
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == quote || c == '\n' || c == '\r' || c == '\f') mode = Mode::Normal;  // a newline ends a bad string
        break;
      case Mode::Url:
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == ')') mode = Mode::Normal;
        break;
      case Mode::Normal:
        if (c == '/' && i + 1 < end && text[i + 1] == '*') {
          mode = Mode::Comment;
          ++i;
        } else if (c == '"' || c == '\'') {
          mode = Mode::String;
          quote = c;
        } else if (c == '\\') {
          ++i;  // an escaped character is part of a name
        } else if (c == '{') {
          open.push_back('}');
        } else if (c == '[') {
          open.push_back(']');
        } else if (c == '(') {
          // url( followed by anything but a quote is one token up to ")".
          size_t j = i + 1;
          while (j < end && isSpace(text[j])) ++j;
          const bool url = i >= from + 3 && equalsIgnoringAsciiCase(std::string_view(text).substr(i - 3, 3), "url") &&
                           (i == from + 3 || !isName(text[i - 4])) && (j == end || (text[j] != '"' && text[j] != '\''));
          if (url) mode = Mode::Url;
          else open.push_back(')');
        } else if (!open.empty() && c == open.back()) {
          open.pop_back();
        }
        break;
    }
  }
  switch (mode) {
    case Mode::Comment: text += "*/"; break;
    case Mode::String:
      if (escaped) text += ' ';
      text += quote;
      break;
    case Mode::Url:
      if (escaped) text += ' ';
      text += ')';
      break;
    case Mode::Normal: break;
  }
  text.append(open.rbegin(), open.rend());
}

void parseStylesheet(std::string_view css, std::vector<Declaration>& declarations, std::vector<Rule>& rules,
                     TextArena& names, const StylesheetOptions& options) {
  Reader reader(css, names);
  std::optional<RuleListParser> plain;
  std::optional<AtRuleCollector> collecting;
  Handlers* handlers;
  if (options.atRulesText) {
    handlers = &collecting.emplace(declarations, rules, names, css, options);
  } else {
    handlers = &plain.emplace(declarations, rules, names, css, options);
  }
  // The offsets of the rules appended since the last call, all taken at `offset`.
  size_t numbered = rules.size();
  auto number = [&](size_t offset) {
    if (options.ruleOffsets == nullptr) return;
    for (; numbered < rules.size(); ++numbered) options.ruleOffsets->push_back(static_cast<uint32_t>(offset));
  };
  auto atRulesLength = [&] { return options.atRulesText ? options.atRulesText->size() : 0; };
  ListEntry entry;
  if (!options.quickReading || !options.keepQualifiedRules || options.keepRuleText) {
    RuleListReader list(reader, *handlers, {.topLevel = true, .skipLeadingCharset = true});
    for (;;) {
      const size_t before = atRulesLength();
      // Rejected rules and at-rules are skipped silently.
      const bool more = list.next(entry);
      number(before);
      if (!more) return;
    }
  }
  // Plain rules are read quickly; the general reader takes one entry at a time
  // from where the quick reading stops. Only the stylesheet's first entry may be
  // a skipped "@charset" rule.
  bool started = false;
  for (;;) {
    size_t position = reader.position();
    while (quickRule(css, position, declarations, rules)) started = true;
    number(atRulesLength());
    reader.rewind(position);
    RuleListReader list(reader, *handlers, {.topLevel = true, .skipLeadingCharset = !started});
    const size_t before = atRulesLength();
    const bool more = list.next(entry);
    number(before);
    if (!more) return;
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
