// Fuzzes stylesheet and declaration-list parsing. Besides crashes it checks that
// every text the parser returns lies in the input (or in the names arena), that
// rule ranges are well formed, and that the reader's byte-scanning skip and the
// quick readings of stylesheets and declaration lists agree with reading every
// token.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "css/reader.h"
#include "css/rule_parser.h"

namespace {

using namespace velarn;
using namespace velarn::css;

void require(bool condition) {
  if (!condition) std::abort();
}

bool within(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// A text that lies inside `whole` or wholly outside it (a nested rule's selector
// list, written out in full in the names arena).
bool insideOrApart(std::string_view part, std::string_view whole) {
  return within(part, whole) || part.data() + part.size() <= whole.data() ||
         part.data() >= whole.data() + whole.size();
}

// Records every construct the reader hands out, entering blocks a few levels
// deep, so that two readings can be compared.
class Recorder : public Handlers {
 public:
  Recorder(std::string& log, int depth) : log_(log), depth_(depth) {}

  Result<void, ParseError> atRulePrelude(std::string_view name, Reader& reader) override {
    log_ += "@";
    log_ += name;
    return prelude(reader);
  }
  Result<void, ParseError> atRuleBlock(Reader& reader) override { return block(reader, true); }
  Result<void, ParseError> atRuleWithoutBlock() override {
    log_ += ";";
    return {};
  }
  Result<void, ParseError> qualifiedRulePrelude(Reader& reader) override { return prelude(reader); }
  Result<void, ParseError> qualifiedRuleBlock(Reader& reader) override { return block(reader, false); }
  Result<void, ParseError> declaration(std::string_view name, Reader& reader) override {
    log_ += "D";
    log_ += name;
    // Read part of the value token by token, leave the rest to the skipper.
    Token token;
    if (reader.next(token) && token.opensBlock() && depth_ > 0) {
      Reader::Scope scope = reader.enterBlock();
      Recorder inner(log_, depth_ - 1);
      DeclarationListReader list(reader, inner);
      ListEntry entry;
      while (list.next(entry)) log_ += entry.error ? "!" : ".";
      reader.leave(scope);
    }
    size_t at = reader.position();
    reader.drain();
    log_ += std::to_string(at) + "-" + std::to_string(reader.position());
    return {};
  }

 private:
  Result<void, ParseError> prelude(Reader& reader) {
    size_t start = reader.position();
    reader.drain();
    log_ += "[" + std::to_string(start) + "-" + std::to_string(reader.position()) + "]";
    return {};
  }
  Result<void, ParseError> block(Reader& reader, bool rules) {
    log_ += "{";
    if (depth_ > 0) {
      Recorder inner(log_, depth_ - 1);
      ListEntry entry;
      if (rules) {
        RuleListReader list(reader, inner, {.topLevel = false, .skipLeadingCharset = false});
        while (list.next(entry)) log_ += entry.error ? "!" : ".";
      } else {
        DeclarationListReader list(reader, inner);
        while (list.next(entry)) log_ += entry.error ? "!" : ".";
      }
    }
    reader.drain();
    log_ += std::to_string(reader.position()) + "}";
    return {};
  }

  std::string& log_;
  int depth_;
};

std::string record(std::string_view css, bool fast, bool declarations) {
  TextArena arena;
  Reader reader(css, arena);
  reader.setFastSkipping(fast);
  std::string log;
  Recorder handlers(log, 3);
  ListEntry entry;
  if (declarations) {
    DeclarationListReader list(reader, handlers);
    while (list.next(entry)) log += (entry.error ? "!" : ".") + std::to_string(entry.start) + "," + std::to_string(entry.end);
  } else {
    RuleListReader list(reader, handlers, {.topLevel = true, .skipLeadingCharset = true});
    while (list.next(entry)) log += (entry.error ? "!" : ".") + std::to_string(entry.start) + "," + std::to_string(entry.end);
  }
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view css(reinterpret_cast<const char*>(data), size);

  for (bool keepAtRules : {false, true}) {
    TextArena names;
    std::vector<Declaration> declarations;
    std::vector<Rule> rules;
    std::string atRules;
    StylesheetOptions options;
    if (keepAtRules) options.atRulesText = &atRules;
    parseStylesheet(css, declarations, rules, names, options);
    uint32_t previousEnd = 0;
    for (const Rule& rule : rules) {
      require(insideOrApart(rule.selectors, css));
      require(rule.start == previousEnd && rule.start <= rule.end && rule.end <= declarations.size());
      previousEnd = rule.end;
    }
    require(previousEnd == declarations.size());
    for (const Declaration& d : declarations) {
      require(within(d.value, css));
      require(!d.name.empty());
    }
    std::vector<Declaration> tokenDeclarations;
    std::vector<Rule> tokenRules;
    std::string tokenAtRules;
    if (keepAtRules) options.atRulesText = &tokenAtRules;
    options.quickReading = false;
    parseStylesheet(css, tokenDeclarations, tokenRules, names, options);
    require(tokenRules == rules && tokenDeclarations == declarations && tokenAtRules == atRules);
  }

  TextArena names;
  auto entries = parseDeclarationList(css, names);
  auto tokenEntries = parseDeclarationList(css, names);
  tokenEntries.setQuickReading(false);
  while (auto entry = entries.next()) {
    auto tokenEntry = tokenEntries.next();
    require(tokenEntry.has_value() && tokenEntry->has_value() == entry->has_value());
    if (entry->has_value()) {
      require(within(entry->value().value, css));
      require(tokenEntry->value() == entry->value());
    } else {
      require(within(entry->error().source, css));
      require(!entry->error().text().empty());
      require(tokenEntry->error().text() == entry->error().text() &&
              tokenEntry->error().source == entry->error().source);
    }
  }
  require(!tokenEntries.next().has_value());

  require(record(css, true, false) == record(css, false, false));
  require(record(css, true, true) == record(css, false, true));
  return 0;
}
