#include "css/rule_parser.h"

#include <cmath>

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

// The handlers for a stylesheet: qualified rules become rules; at-rules are
// rejected.
class RuleListParser : public Handlers {
 public:
  RuleListParser(std::vector<Declaration>& declarations, std::vector<Rule>& rules, bool keepRules)
      : declarations_(declarations), rules_(rules), keepRules_(keepRules) {}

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
    while (list.next(entry)) {
      // Malformed entries are skipped; the following ones still count.
    }
    rules_.push_back({selectors_, start, static_cast<uint32_t>(declarations_.size())});
    return {};
  }

 protected:
  std::vector<Declaration>& declarations_;
  std::vector<Rule>& rules_;
  bool keepRules_;
  std::string_view selectors_;
};

// RuleListParser whose at-rule handlers copy each at-rule into a text, so that
// its source reappears as written.
class AtRuleCollector final : public RuleListParser {
 public:
  AtRuleCollector(std::vector<Declaration>& declarations, std::vector<Rule>& rules, bool keepRules,
                  std::string& out)
      : RuleListParser(declarations, rules, keepRules), out_(out) {}

  Result<void, ParseError> atRulePrelude(std::string_view name, Reader& reader) override {
    out_ += '@';
    out_ += name;
    size_t start = reader.position();
    reader.drain();
    prelude_ = reader.slice(start, reader.position());
    return {};
  }

  Result<void, ParseError> atRuleBlock(Reader& reader) override {
    size_t start = reader.position();
    reader.drain();
    out_ += prelude_;
    out_ += '{';
    out_ += reader.slice(start, reader.position());
    out_ += "} ";
    return {};
  }

  // Deliberately completes a block-less at-rule ("@import url(a.css)") with its
  // prelude and a ";", so that the collected text stays valid CSS.
  Result<void, ParseError> atRuleWithoutBlock() override {
    out_ += prelude_;
    out_ += "; ";
    return {};
  }

 private:
  std::string& out_;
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
    handlers = &collecting.emplace(declarations, rules, options.keepQualifiedRules, *options.atRulesText);
  } else {
    handlers = &plain.emplace(declarations, rules, options.keepQualifiedRules);
  }
  RuleListReader list(reader, *handlers, {.topLevel = true, .skipLeadingCharset = true});
  ListEntry entry;
  while (list.next(entry)) {
    // Rejected rules and at-rules are skipped silently.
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
