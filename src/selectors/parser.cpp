#include "selectors/parser.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "css/byte_classes.h"
#include "css/tokenizer.h"
#include "selectors/nth.h"

namespace velarn::selectors {
namespace {

using css::Token;
using css::TokenType;

// https://html.spec.whatwg.org/multipage/semantics-other.html#case-sensitivity-of-selectors
// Attributes whose values are compared ASCII case-insensitively on HTML elements.
constexpr std::string_view kCaseInsensitiveAttributes[] = {
    "accept",   "accept-charset", "align",    "alink",      "axis",   "bgcolor",  "charset",   "checked",  "clear",
    "codetype", "color",          "compact",  "declare",    "defer",  "dir",      "direction", "disabled", "enctype",
    "face",     "frame",          "hreflang", "http-equiv", "lang",   "language", "link",      "media",    "method",
    "multiple", "nohref",         "noresize", "noshade",    "nowrap", "readonly", "rel",       "rev",      "rules",
    "scope",    "scrolling",      "selected", "shape",      "target", "text",     "type",      "valign",   "valuetype",
    "vlink"};

bool isCaseInsensitiveAttribute(std::string_view lower) {
  for (std::string_view n : kCaseInsensitiveAttributes) {
    if (n == lower) return true;
  }
  return false;
}

enum class Failure : uint8_t { None, Syntax, TooDeep };

// A slice of one of the parser's scratch stacks: the entries a nesting level has
// pushed. Each level takes its slice off the stack when it ends, so an inner level
// never interleaves with an outer one.
template <class T>
class StackSlice {
 public:
  explicit StackSlice(std::vector<T>& stack) : stack_(stack), begin_(stack.size()) {}
  ~StackSlice() { stack_.resize(begin_); }
  StackSlice(const StackSlice&) = delete;
  StackSlice& operator=(const StackSlice&) = delete;

  void push(const T& value) { stack_.push_back(value); }
  size_t size() const noexcept { return stack_.size() - begin_; }
  bool empty() const noexcept { return size() == 0; }
  const T& operator[](size_t i) const noexcept { return stack_[begin_ + i]; }
  auto begin() const noexcept { return stack_.begin() + static_cast<std::ptrdiff_t>(begin_); }
  auto end() const noexcept { return stack_.end(); }

 private:
  std::vector<T>& stack_;
  size_t begin_;
};

ResolvedName resolve(const AtomTable* atoms, std::string_view name) {
  ResolvedName r;
  if (atoms != nullptr) {
    r.known = atoms->find(name, r.atom);
  } else {
    r.known = Atom::findStatic(name, r.atom);
  }
  return r;
}

SelectorName resolveName(const AtomTable* atoms, std::string_view name) {
  // Perf: a name written in lower case (nearly all of them) is looked up once.
  if (std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    ResolvedName r = resolve(atoms, name);
    return {r, r};
  }
  std::string lower = toLowerAscii(name);
  return {resolve(atoms, lower), resolve(atoms, name)};
}


SimpleSelector nthSelector(NthKind kind, int32_t a, int32_t b) {
  SimpleSelector s;
  s.kind = SimpleKind::Nth;
  s.nthKind = kind;
  s.a = a;
  s.b = b;
  return s;
}

// The pseudo-classes written without arguments: each stands for one simple
// selector, or two for ":only-child" and ":only-of-type" (the Nth kinds of a
// structural one, with An+B = 0n+1).
struct PlainPseudoClass {
  std::string_view name;
  SimpleKind kind;
  uint8_t count = 1;
  NthKind nth[2] = {NthKind::Child, NthKind::Child};
};
constexpr PlainPseudoClass kPlainPseudoClasses[] = {
    {"root", SimpleKind::Root},
    {"empty", SimpleKind::Empty},
    {"first-child", SimpleKind::Nth, 1, {NthKind::Child}},
    {"last-child", SimpleKind::Nth, 1, {NthKind::LastChild}},
    {"only-child", SimpleKind::Nth, 2, {NthKind::Child, NthKind::LastChild}},
    {"first-of-type", SimpleKind::Nth, 1, {NthKind::OfType}},
    {"last-of-type", SimpleKind::Nth, 1, {NthKind::LastOfType}},
    {"only-of-type", SimpleKind::Nth, 2, {NthKind::OfType, NthKind::LastOfType}},
    {"any-link", SimpleKind::AnyLink},
    {"link", SimpleKind::AnyLink},
    {"visited", SimpleKind::Never},
    {"active", SimpleKind::Never},
    {"focus", SimpleKind::Never},
    {"hover", SimpleKind::Never},
    {"enabled", SimpleKind::Never},
    {"disabled", SimpleKind::Never},
    {"checked", SimpleKind::Never},
    {"indeterminate", SimpleKind::Never},
};

// The simple selectors the argument-less pseudo-class `name` (any ASCII case)
// stands for, in `out`; their number, 0 when the name is unknown. Each pseudo-class
// counts once in the specificity.
size_t plainPseudoClass(std::string_view name, SimpleSelector (&out)[2]) {
  for (const PlainPseudoClass& p : kPlainPseudoClasses) {
    if (!equalsIgnoringAsciiCase(name, p.name)) continue;
    for (size_t i = 0; i < p.count; ++i) {
      out[i] = SimpleSelector();
      out[i].kind = p.kind;
      if (p.kind == SimpleKind::Nth) out[i] = nthSelector(p.nth[i], 0, 1);
    }
    return p.count;
  }
  return 0;
}

// Perf: parses the selector lists most stylesheets are made of (type, universal,
// id, class and argument-less pseudo-class selectors joined by combinators,
// names without escapes)
// straight from the bytes, into what the token-based parser builds for them.
// Anything else, errors included, is left to that parser: false then, with `out`
// in an unspecified state.
bool quickParse(std::string_view text, const AtomTable* atoms, SelectorList& out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  // Skips white space and comments (which separate nothing: "a/**/b" is one
  // compound); true when there was white space. An unterminated comment is left
  // to the token reading.
  bool open = false;
  auto skipBlank = [&]() {
    bool blank = false;
    for (;;) {
      while (p < end && css::bytes::isSpace(*p)) ++p, blank = true;
      if (end - p < 2 || p[0] != '/' || p[1] != '*') return blank;
      const char* after = css::bytes::commentEnd(p, end);
      if (after == nullptr) {
        open = true;
        p = end;
        return blank;
      }
      p = after;
    }
  };
  // An identifier starts at `q` (and is not "-->", which is its own token).
  auto startsName = [&](const char* q) {
    if (q == end) return false;
    if (css::bytes::isNameStart(*q)) return true;
    if (*q != '-' || end - q < 2) return false;
    if (q[1] == '-') return end - q < 3 || q[2] != '>';
    return css::bytes::isNameStart(q[1]);
  };
  // The identifier at p, or nothing when what follows it would change the token
  // (an escape, a NUL or a possible encoded surrogate, a function's "(").
  auto name = [&](std::string_view& ident) {
    const char* from = p;
    while (p < end && css::bytes::isName(*p)) ++p;
    if (p < end && (*p == '\\' || *p == '(' || css::bytes::isNameAny(*p))) return false;
    ident = std::string_view(from, static_cast<size_t>(p - from));
    return true;
  };
  out.clear();
  out.lists().push_back({});
  skipBlank();
  for (;;) {
    // One complex selector: compounds stored left to right, each with the
    // combinator on its left (Descendant for the leftmost), then reversed into
    // the subject-first order.
    const auto compoundBegin = static_cast<uint32_t>(out.compounds().size());
    SpecificityCounts counts;
    Combinator left = Combinator::Descendant;
    for (;;) {
      const auto simpleBegin = static_cast<uint32_t>(out.simples().size());
      std::string_view n;
      if (p < end && *p == '*') {
        SimpleSelector s;
        s.kind = SimpleKind::Universal;
        out.simples().push_back(s);
        ++p;
      } else if (startsName(p)) {
        if (!name(n)) return false;
        SimpleSelector s;
        s.kind = SimpleKind::Type;
        s.name = resolveName(atoms, n);
        out.simples().push_back(s);
        counts.addC();
      }
      while (p < end && (*p == '#' || *p == '.' || *p == ':')) {
        if (*p == ':') {
          ++p;
          SimpleSelector pseudo[2];
          size_t count = 0;
          if (!startsName(p) || !name(n) || (count = plainPseudoClass(n, pseudo)) == 0) return false;
          out.simples().insert(out.simples().end(), pseudo, pseudo + count);
          counts.addB();
          continue;
        }
        const bool id = *p == '#';
        if (!startsName(p + 1)) return false;  // "#1", ".5": other tokens
        ++p;
        if (!name(n)) return false;
        SimpleSelector s;
        s.kind = id ? SimpleKind::Id : SimpleKind::Class;
        s.text = out.addText(n);
        out.simples().push_back(s);
        if (id) {
          counts.addA();
        } else {
          counts.addB();
        }
      }
      const auto simpleCount = static_cast<uint32_t>(out.simples().size()) - simpleBegin;
      if (simpleCount == 0) return false;
      out.compounds().push_back({simpleBegin, simpleCount, left});
      const bool blank = skipBlank();
      if (p == end || *p == ',') break;
      if (*p == '>' || *p == '~' || *p == '+') {
        // "+" before a digit (or "." and a digit) starts a number.
        if (*p == '+' && end - p >= 2 && (css::bytes::isDigit(p[1]) || (p[1] == '.' && end - p >= 3 && css::bytes::isDigit(p[2]))))
          return false;
        left = *p == '>' ? Combinator::Child : *p == '~' ? Combinator::LaterSibling : Combinator::NextSibling;
        ++p;
        skipBlank();
      } else if (blank) {
        left = Combinator::Descendant;
      } else {
        return false;
      }
    }
    auto& compounds = out.compounds();
    std::reverse(compounds.begin() + compoundBegin, compounds.end());
    ComplexSelector cx;
    cx.specificity = counts.packed();
    cx.compoundBegin = compoundBegin;
    cx.compoundCount = static_cast<uint32_t>(compounds.size()) - compoundBegin;
    out.complexes().push_back(cx);
    if (p == end) break;
    ++p;  // the ","
    skipBlank();
  }
  if (open) return false;
  out.lists()[0] = {0, static_cast<uint32_t>(out.complexes().size())};
  out.numberCacheSlots();
  return true;
}

class Parser {
 public:
  Parser(std::string_view text, const AtomTable* atoms, SelectorParser::Scratch& scratch, SelectorList& out)
      : atoms_(atoms), tokens_(scratch.tokens), scratch_(scratch), out_(out) {
    tokens_.clear();
    css::Tokenizer tokenizer(text, scratch.arena);
    Token t;
    while (tokenizer.next(t)) {
      // Comments are not tokens of the grammar (they separate nothing).
      if (t.type != TokenType::Comment) tokens_.push_back(t);
    }
  }

  Result<void, SelectorParseError> run() {
    out_.clear();
    out_.lists().push_back({});  // the top-level list is list 0
    skipWhitespace();
    std::optional<ListResult> top = parseList(ListKind::Top, 0);
    if (!top || pos_ != tokens_.size()) return fail();
    out_.lists()[0] = top->range;
    out_.numberCacheSlots();
    return {};
  }

 private:
  enum class ListKind : uint8_t {
    Top,        // the whole text; unforgiving
    Forgiving,  // :is(), :where(): invalid items are dropped
    Strict,     // :not(), :nth-*(… of S): unforgiving
    Relative,   // :has(): relative selectors, unforgiving
  };

  struct ListResult {
    ListRange range;
    Specificity maxSpecificity = 0;
  };

  Result<void, SelectorParseError> fail() {
    return Unexpected(SelectorParseError{failure_ == Failure::TooDeep ? "nested too deeply" : reason_});
  }

  bool syntax(std::string_view reason) {
    if (failure_ == Failure::None) {
      failure_ = Failure::Syntax;
      reason_ = reason;
    }
    return false;
  }

  template <class T>
  std::optional<T> failed(std::string_view reason) {
    static_cast<void>(syntax(reason));
    return std::nullopt;
  }

  // --- token access ---------------------------------------------------------------

  const Token* peek(size_t ahead = 0) const { return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr; }
  bool at(TokenType type) const { return pos_ < tokens_.size() && tokens_[pos_].type == type; }
  bool atDelim(char32_t c) const { return pos_ < tokens_.size() && tokens_[pos_].isDelim(c); }
  bool skipWhitespace() {
    bool any = false;
    while (at(TokenType::WhiteSpace)) {
      ++pos_;
      any = true;
    }
    return any;
  }
  // Whether the list ends here: the end of input at the top level, the ")" of the
  // enclosing function otherwise.
  // (The end of input also closes any open block, as in CSS Syntax.)
  bool atListEnd(ListKind kind) const {
    if (kind == ListKind::Top || pos_ == tokens_.size()) return pos_ == tokens_.size();
    return at(TokenType::CloseParenthesis);
  }
  // Consumes the ")" or "]" closing a block; the end of input closes it as well.
  bool close(TokenType closer) {
    if (pos_ == tokens_.size()) return true;
    if (!at(closer)) return false;
    ++pos_;
    return true;
  }
  // Skips to the next "," or the list's end at this block depth (forgiving lists).
  void skipItem(ListKind kind) {
    int depth = 0;
    while (pos_ < tokens_.size()) {
      const Token& t = tokens_[pos_];
      if (depth == 0 && (t.type == TokenType::Comma || atListEnd(kind))) return;
      if (t.opensBlock()) ++depth;
      if (t.type == TokenType::CloseParenthesis || t.type == TokenType::CloseSquareBracket ||
          t.type == TokenType::CloseCurlyBracket) {
        if (depth == 0) return;
        --depth;
      }
      ++pos_;
    }
  }

  SelectorName resolveName(std::string_view name) const { return selectors::resolveName(atoms_, name); }

  // --- lists ------------------------------------------------------------------------

  // https://drafts.csswg.org/selectors-4/#typedef-complex-selector-list
  // Parses comma-separated items up to the list's end (not consumed).
  std::optional<ListResult> parseList(ListKind kind, uint32_t depth) {
    StackSlice<ComplexSelector> items(scratch_.complexes);
    ListResult result;
    while (true) {
      skipWhitespace();
      size_t itemStart = pos_;
      std::optional<ComplexSelector> item = parseComplex(kind, depth);
      if (item) {
        skipWhitespace();
        if (!at(TokenType::Comma) && !atListEnd(kind)) {
          item.reset();
          static_cast<void>(syntax("unexpected token after selector"));
        }
      }
      if (!item) {
        if (failure_ == Failure::TooDeep || kind != ListKind::Forgiving) return std::nullopt;
        // Forgiving: drop the item and everything up to the next comma.
        failure_ = Failure::None;
        pos_ = itemStart;
        skipItem(kind);
      } else {
        result.maxSpecificity = std::max(result.maxSpecificity, item->specificity);
        items.push(*item);
      }
      if (at(TokenType::Comma)) {
        ++pos_;
        continue;
      }
      if (!atListEnd(kind)) return failed<ListResult>("unexpected token in selector list");
      break;
    }
    if (items.empty() && kind != ListKind::Forgiving) return failed<ListResult>("empty selector list");
    result.range.complexBegin = static_cast<uint32_t>(out_.complexes().size());
    result.range.complexCount = static_cast<uint32_t>(items.size());
    out_.complexes().insert(out_.complexes().end(), items.begin(), items.end());
    return result;
  }

  // https://drafts.csswg.org/selectors-4/#typedef-complex-selector
  // https://drafts.csswg.org/selectors-4/#typedef-relative-selector
  std::optional<ComplexSelector> parseComplex(ListKind kind, uint32_t depth) {
    StackSlice<Compound> parts(scratch_.compounds);            // left to right
    StackSlice<Combinator> combinators(scratch_.combinators);  // [i] joins parts[i] and parts[i+1]
    SpecificityCounts counts;
    Combinator leading = Combinator::Descendant;
    if (kind == ListKind::Relative) {
      if (std::optional<Combinator> c = explicitCombinator()) {
        leading = *c;
        skipWhitespace();
      }
    }
    while (true) {
      std::optional<Compound> compound = parseCompound(depth, counts);
      if (!compound) return std::nullopt;
      parts.push(*compound);
      // A combinator, or the end of this selector.
      bool space = skipWhitespace();
      if (pos_ == tokens_.size() || at(TokenType::Comma) || at(TokenType::CloseParenthesis)) break;
      std::optional<Combinator> c = explicitCombinator();
      if (c) {
        skipWhitespace();
      } else if (space) {
        c = Combinator::Descendant;
      } else {
        return failed<ComplexSelector>("unexpected token in compound selector");
      }
      combinators.push(*c);
    }
    ComplexSelector cx;
    cx.relative = kind == ListKind::Relative;
    cx.specificity = counts.packed();
    cx.compoundBegin = static_cast<uint32_t>(out_.compounds().size());
    cx.compoundCount = static_cast<uint32_t>(parts.size());
    // Stored right to left: each compound records the combinator on its left.
    for (size_t i = parts.size(); i-- > 0;) {
      Compound c = parts[i];
      c.left = i > 0 ? combinators[i - 1] : leading;
      out_.compounds().push_back(c);
    }
    return cx;
  }

  std::optional<Combinator> explicitCombinator() {
    if (atDelim('>')) {
      ++pos_;
      return Combinator::Child;
    }
    if (atDelim('+')) {
      ++pos_;
      return Combinator::NextSibling;
    }
    if (atDelim('~')) {
      ++pos_;
      return Combinator::LaterSibling;
    }
    return std::nullopt;
  }

  // --- compounds ----------------------------------------------------------------------

  // https://drafts.csswg.org/selectors-4/#typedef-compound-selector
  std::optional<Compound> parseCompound(uint32_t depth, SpecificityCounts& counts) {
    StackSlice<SimpleSelector> simples(scratch_.simples);
    if (!parseTypeSelector(simples, counts)) {
      if (failure_ != Failure::None) return std::nullopt;
    }
    while (pos_ < tokens_.size()) {
      const Token& t = tokens_[pos_];
      if (t.type == TokenType::IDHash) {
        SimpleSelector s;
        s.kind = SimpleKind::Id;
        s.text = out_.addText(t.text);
        simples.push(s);
        counts.addA();
        ++pos_;
      } else if (t.type == TokenType::Hash) {
        return failed<Compound>("id selector is not an identifier");
      } else if (t.isDelim('.')) {
        const Token* name = peek(1);
        if (name == nullptr || name->type != TokenType::Ident) return failed<Compound>("expected class name");
        SimpleSelector s;
        s.kind = SimpleKind::Class;
        s.text = out_.addText(name->text);
        simples.push(s);
        counts.addB();
        pos_ += 2;
      } else if (t.type == TokenType::SquareBracketBlock) {
        ++pos_;
        if (!parseAttribute(simples)) return std::nullopt;
        counts.addB();
      } else if (t.type == TokenType::Colon) {
        ++pos_;
        if (!parsePseudoClass(simples, depth, counts)) return std::nullopt;
      } else {
        break;
      }
    }
    if (simples.empty()) return failed<Compound>("expected a selector");
    Compound c;
    c.simpleBegin = static_cast<uint32_t>(out_.simples().size());
    c.simpleCount = static_cast<uint32_t>(simples.size());
    out_.simples().insert(out_.simples().end(), simples.begin(), simples.end());
    return c;
  }

  // https://drafts.csswg.org/selectors-4/#typedef-ns-prefix
  // Reads an optional namespace prefix followed by "|". No prefixes are declared, so
  // only "*|" (any namespace) and "|" (no namespace) are accepted; a named prefix
  // fails. Returns false without consuming anything when there is no prefix.
  bool parseNamespacePrefix(NamespaceConstraint& ns, bool forAttribute) {
    const Token* t = peek();
    const Token* bar = peek(1);
    if (t == nullptr) return false;
    if (t->isDelim('|')) {
      ns = NamespaceConstraint::None;
      ++pos_;
      return true;
    }
    if (bar == nullptr || !bar->isDelim('|')) return false;
    // "x|" must be followed by a name (or "*"), else "|" belongs to something else.
    const Token* after = peek(2);
    bool nameFollows = after != nullptr && (after->type == TokenType::Ident || (!forAttribute && after->isDelim('*')));
    if (!nameFollows) return false;
    if (t->isDelim('*')) {
      ns = NamespaceConstraint::Any;
      pos_ += 2;
      return true;
    }
    if (t->type == TokenType::Ident) return syntax("undeclared namespace prefix");
    return false;
  }

  // https://drafts.csswg.org/selectors-4/#typedef-type-selector
  // Returns false when there is no type selector (failure_ tells an error apart).
  bool parseTypeSelector(StackSlice<SimpleSelector>& simples, SpecificityCounts& counts) {
    NamespaceConstraint ns = NamespaceConstraint::Any;
    size_t start = pos_;
    bool prefixed = parseNamespacePrefix(ns, false);
    if (failure_ != Failure::None) return false;
    const Token* t = peek();
    if (t != nullptr && t->type == TokenType::Ident) {
      SimpleSelector s;
      s.kind = SimpleKind::Type;
      s.ns = ns;
      s.name = resolveName(t->text);
      simples.push(s);
      counts.addC();
      ++pos_;
      return true;
    }
    if (t != nullptr && t->isDelim('*')) {
      SimpleSelector s;
      s.kind = SimpleKind::Universal;
      s.ns = ns;
      simples.push(s);
      ++pos_;
      return true;
    }
    if (prefixed) {
      pos_ = start;
      return syntax("expected a name after the namespace prefix");
    }
    return false;
  }

  // https://drafts.csswg.org/selectors-4/#attribute-selectors
  // After "[": parses up to and including "]".
  bool parseAttribute(StackSlice<SimpleSelector>& simples) {
    SimpleSelector s;
    s.kind = SimpleKind::Attribute;
    s.ns = NamespaceConstraint::None;
    skipWhitespace();
    parseNamespacePrefix(s.ns, true);
    if (failure_ != Failure::None) return false;
    if (!at(TokenType::Ident)) return syntax("expected attribute name");
    s.name = resolveName(tokens_[pos_].text);
    s.htmlCaseInsensitiveName = isCaseInsensitiveAttribute(toLowerAscii(tokens_[pos_].text));
    ++pos_;
    skipWhitespace();
    if (pos_ == tokens_.size() || at(TokenType::CloseSquareBracket)) {
      close(TokenType::CloseSquareBracket);
      simples.push(s);
      return true;
    }
    const Token* t = peek();
    if (t == nullptr) return syntax("unterminated attribute selector");
    switch (t->type) {
      case TokenType::IncludeMatch:
        s.op = AttributeOperator::Includes;
        break;
      case TokenType::DashMatch:
        s.op = AttributeOperator::DashMatch;
        break;
      case TokenType::PrefixMatch:
        s.op = AttributeOperator::Prefix;
        break;
      case TokenType::SuffixMatch:
        s.op = AttributeOperator::Suffix;
        break;
      case TokenType::SubstringMatch:
        s.op = AttributeOperator::Substring;
        break;
      default:
        if (!t->isDelim('=')) return syntax("expected attribute operator");
        s.op = AttributeOperator::Equal;
    }
    ++pos_;
    skipWhitespace();
    if (!at(TokenType::Ident) && !at(TokenType::QuotedString)) return syntax("expected attribute value");
    s.text = out_.addText(tokens_[pos_].text);
    ++pos_;
    skipWhitespace();
    if (at(TokenType::Ident)) {
      std::string flag = toLowerAscii(tokens_[pos_].text);
      if (flag == "i") {
        s.caseMode = AttributeCase::Insensitive;
      } else if (flag == "s") {
        s.caseMode = AttributeCase::Sensitive;
      } else {
        return syntax("unknown attribute flag");
      }
      ++pos_;
      skipWhitespace();
    }
    if (!close(TokenType::CloseSquareBracket)) return syntax("expected ] after attribute selector");
    simples.push(s);
    return true;
  }

  // --- pseudo-classes -----------------------------------------------------------------

  // After ":". Pseudo-elements (and "::") and unknown names fail.
  bool parsePseudoClass(StackSlice<SimpleSelector>& simples, uint32_t depth, SpecificityCounts& counts) {
    const Token* t = peek();
    if (t == nullptr) return syntax("expected pseudo-class name");
    if (t->type == TokenType::Colon) return syntax("pseudo-elements are not supported");
    if (t->type == TokenType::Ident) {
      SimpleSelector pseudo[2];
      size_t count = plainPseudoClass(t->text, pseudo);
      if (count == 0) return syntax("unknown pseudo-class");
      ++pos_;
      for (size_t i = 0; i < count; ++i) simples.push(pseudo[i]);
      counts.addB();
      return true;
    }
    if (t->type != TokenType::Function) return syntax("expected pseudo-class name");
    std::string name = toLowerAscii(t->text);
    ++pos_;
    if (depth + 1 > kMaxNesting) {
      failure_ = Failure::TooDeep;
      return false;
    }
    SimpleSelector s;
    if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" || name == "nth-last-of-type") {
      NthKind kind = name == "nth-child"        ? NthKind::Child
                     : name == "nth-last-child" ? NthKind::LastChild
                     : name == "nth-of-type"    ? NthKind::OfType
                                                : NthKind::LastOfType;
      s.kind = SimpleKind::Nth;
      s.nthKind = kind;
      if (!parseAnPlusB(tokens_, pos_, s.a, s.b)) return syntax("invalid An+B");
      skipWhitespace();
      counts.addB();
      if ((kind == NthKind::Child || kind == NthKind::LastChild) && at(TokenType::Ident) &&
          toLowerAscii(tokens_[pos_].text) == "of") {
        ++pos_;
        // "of" needs white space before the selector list.
        if (!skipWhitespace()) return syntax("expected white space after of");
        std::optional<ListResult> of = parseList(ListKind::Strict, depth + 1);
        if (!of) return false;
        s.list = pushList(of->range);
        counts.add(SpecificityCounts::unpack(of->maxSpecificity));
      }
      if (!close(TokenType::CloseParenthesis)) return syntax("expected ) after An+B");
      simples.push(s);
      return true;
    }
    ListKind kind;
    if (name == "is") {
      s.kind = SimpleKind::Is;
      kind = ListKind::Forgiving;
    } else if (name == "where") {
      s.kind = SimpleKind::Where;
      kind = ListKind::Forgiving;
    } else if (name == "not") {
      s.kind = SimpleKind::Not;
      kind = ListKind::Strict;
    } else if (name == "has") {
      // https://drafts.csswg.org/selectors-4/#relational: ":has() is not valid
      // within :has()".
      if (inHas_) return syntax(":has() inside :has()");
      s.kind = SimpleKind::Has;
      kind = ListKind::Relative;
    } else {
      return syntax("unknown functional pseudo-class");
    }
    bool outerHas = inHas_;
    if (s.kind == SimpleKind::Has) inHas_ = true;
    std::optional<ListResult> list = parseList(kind, depth + 1);
    inHas_ = outerHas;
    if (!list) return false;
    if (!close(TokenType::CloseParenthesis)) return syntax("expected )");
    s.list = pushList(list->range);
    if (s.kind != SimpleKind::Where) counts.add(SpecificityCounts::unpack(list->maxSpecificity));
    simples.push(s);
    return true;
  }

  uint32_t pushList(const ListRange& range) {
    out_.lists().push_back(range);
    return static_cast<uint32_t>(out_.lists().size() - 1);
  }

  const AtomTable* atoms_;
  std::vector<Token>& tokens_;
  SelectorParser::Scratch& scratch_;
  size_t pos_ = 0;
  SelectorList& out_;
  Failure failure_ = Failure::None;
  std::string_view reason_ = "invalid selector";
  bool inHas_ = false;
};

}  // namespace

Result<void, SelectorParseError> SelectorParser::parse(std::string_view text, const AtomTable* atoms,
                                                      SelectorList& out) {
  if (quick_ && quickParse(text, atoms, out)) return {};
  Parser parser(text, atoms, scratch_, out);
  return parser.run();
}

Result<SelectorList, SelectorParseError> parseSelectorList(std::string_view text, const AtomTable* atoms) {
  SelectorParser parser;
  SelectorList list;
  if (auto parsed = parser.parse(text, atoms, list); !parsed) return Unexpected(parsed.error());
  return list;
}

}  // namespace velarn::selectors
