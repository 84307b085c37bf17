// Runs css-parsing-tests (https://github.com/SimonSapin/css-parsing-tests) against
// the CSS tokenizer and reader: each entry point's output is turned into the
// suite's JSON form and compared with the expectation.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "css/reader.h"
#include "css/tokenizer.h"
#include "selectors/nth.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/skip_list.h"

namespace velarn::css {
namespace {

using testing::json::Value;

Value str(std::string_view s) { return Value::str(s); }
Value error(std::string_view kind) { return Value::arr({str("error"), str(kind)}); }

Value numeric(const Token& t, std::string_view kind) {
  Value v = Value::arr({str(kind), str(t.text), Value::num(t.value), str(t.hasIntValue ? "integer" : "number")});
  if (t.type == TokenType::Dimension) v.array.push_back(str(t.unit));
  return v;
}

// The JSON form of one token that is not a block opener.
void appendToken(const Token& t, std::vector<Value>& out) {
  switch (t.type) {
    case TokenType::Ident: out.push_back(Value::arr({str("ident"), str(t.text)})); return;
    case TokenType::AtKeyword: out.push_back(Value::arr({str("at-keyword"), str(t.text)})); return;
    case TokenType::Hash: out.push_back(Value::arr({str("hash"), str(t.text), str("unrestricted")})); return;
    case TokenType::IDHash: out.push_back(Value::arr({str("hash"), str(t.text), str("id")})); return;
    case TokenType::QuotedString:
      out.push_back(Value::arr({str("string"), str(t.text)}));
      if (t.unterminated) out.push_back(error("eof-in-string"));
      return;
    case TokenType::UnquotedUrl:
      out.push_back(Value::arr({str("url"), str(t.text)}));
      if (t.unterminated) out.push_back(error("eof-in-url"));
      return;
    case TokenType::Delim: {
      std::string s;
      utf8::appendCodePoint(s, t.delim);
      out.push_back(str(s));
      return;
    }
    case TokenType::Number: out.push_back(numeric(t, "number")); return;
    case TokenType::Percentage: out.push_back(numeric(t, "percentage")); return;
    case TokenType::Dimension: out.push_back(numeric(t, "dimension")); return;
    case TokenType::WhiteSpace: out.push_back(str(" ")); return;
    case TokenType::Comment: return;
    case TokenType::Colon: out.push_back(str(":")); return;
    case TokenType::Semicolon: out.push_back(str(";")); return;
    case TokenType::Comma: out.push_back(str(",")); return;
    case TokenType::IncludeMatch: out.push_back(str("~=")); return;
    case TokenType::DashMatch: out.push_back(str("|=")); return;
    case TokenType::PrefixMatch: out.push_back(str("^=")); return;
    case TokenType::SuffixMatch: out.push_back(str("$=")); return;
    case TokenType::SubstringMatch: out.push_back(str("*=")); return;
    case TokenType::CDO: out.push_back(str("<!--")); return;
    case TokenType::CDC: out.push_back(str("-->")); return;
    case TokenType::BadUrl: out.push_back(error("bad-url")); return;
    case TokenType::BadString: out.push_back(error("bad-string")); return;
    case TokenType::CloseParenthesis: out.push_back(error(")")); return;
    case TokenType::CloseSquareBracket: out.push_back(error("]")); return;
    case TokenType::CloseCurlyBracket: out.push_back(error("}")); return;
    case TokenType::Function:
    case TokenType::ParenthesisBlock:
    case TokenType::SquareBracketBlock:
    case TokenType::CurlyBracketBlock: break;
  }
}

// Reads component values from the reader's construct into `out`: all of them, or
// just one (with its block) when `one` is set. Returns false when none was left.
// Blocks are entered on an explicit stack.
bool readComponentValues(Reader& reader, std::vector<Value>& out, bool one = false) {
  struct Frame {
    std::vector<Value>* list;
    Reader::Scope scope;
  };
  std::vector<Frame> stack;
  std::vector<Value>* current = &out;
  bool any = false;
  Token t;
  for (;;) {
    if (!reader.nextIncludingComments(t)) {
      if (stack.empty()) return any;
      reader.leave(stack.back().scope);
      current = stack.back().list;
      stack.pop_back();
      if (one && stack.empty()) return true;
      continue;
    }
    if (t.type == TokenType::Comment) continue;
    any = true;
    if (!t.opensBlock()) {
      appendToken(t, *current);
      if (one && stack.empty()) return true;
      continue;
    }
    Value block = Value::arr();
    switch (t.type) {
      case TokenType::Function: block.array = {str("function"), str(t.text)}; break;
      case TokenType::ParenthesisBlock: block.array = {str("()")}; break;
      case TokenType::SquareBracketBlock: block.array = {str("[]")}; break;
      default: block.array = {str("{}")}; break;
    }
    current->push_back(std::move(block));
    stack.push_back({current, reader.enterBlock()});
    current = &current->back().array;
  }
}

Value componentValues(Reader& reader) {
  Value v = Value::arr();
  readComponentValues(reader, v.array);
  return v;
}

// ["declaration", name, value, important], with a trailing "! important" removed
// from the value.
Value declaration(std::string_view name, Reader& reader) {
  Value value = componentValues(reader);
  auto& items = value.array;
  bool important = false;
  std::vector<size_t> significant;
  for (size_t i = 0; i < items.size(); ++i)
    if (!items[i].isString(" ")) significant.push_back(i);
  if (significant.size() >= 2) {
    const Value& bang = items[significant[significant.size() - 2]];
    const Value& word = items[significant.back()];
    if (bang.isString("!") && word.isArray() && word.array[0].isString("ident") &&
        equalsIgnoringAsciiCase(word.array[1].string, "important")) {
      important = true;
      items.resize(significant[significant.size() - 2]);
    }
  }
  return Value::arr({str("declaration"), str(name), std::move(value), Value::of(important)});
}

// Accepts every construct and records it as JSON. Qualified rules inside a list of
// declarations are rejected (the suite predates nested rules).
class JsonHandlers : public Handlers {
 public:
  explicit JsonHandlers(bool acceptQualifiedRules) : acceptQualified_(acceptQualifiedRules) {}
  Value item;

  Result<void, ParseError> atRulePrelude(std::string_view name, Reader& reader) override {
    item = Value::arr({str("at-rule"), str(name), componentValues(reader), Value::null()});
    return {};
  }
  Result<void, ParseError> atRuleBlock(Reader& reader) override {
    item.array[3] = componentValues(reader);
    return {};
  }
  Result<void, ParseError> atRuleWithoutBlock() override { return {}; }
  Result<void, ParseError> qualifiedRulePrelude(Reader& reader) override {
    if (!acceptQualified_) return Unexpected(ParseError::qualifiedRuleInvalid());
    item = Value::arr({str("qualified rule"), componentValues(reader), Value::arr()});
    return {};
  }
  Result<void, ParseError> qualifiedRuleBlock(Reader& reader) override {
    item.array[2] = componentValues(reader);
    return {};
  }
  Result<void, ParseError> declaration(std::string_view name, Reader& reader) override {
    item = css::declaration(name, reader);
    return {};
  }

 private:
  bool acceptQualified_;
};

// Every entry of a rule or declaration list; an invalid one as ["error", "invalid"].
template <class List>
Value listEntries(List& list, const JsonHandlers& handlers) {
  Value out = Value::arr();
  ListEntry entry;
  while (list.next(entry)) out.array.push_back(entry.error ? error("invalid") : handlers.item);
  return out;
}

Value ruleList(std::string_view css, bool topLevel) {
  TextArena arena;
  Reader reader(css, arena);
  JsonHandlers handlers(true);
  RuleListReader list(reader, handlers, {.topLevel = topLevel, .skipLeadingCharset = false});
  return listEntries(list, handlers);
}

Value declarationList(std::string_view css) {
  TextArena arena;
  Reader reader(css, arena);
  JsonHandlers handlers(false);
  DeclarationListReader list(reader, handlers);
  return listEntries(list, handlers);
}

// https://www.w3.org/TR/css-syntax-3/#parse-rule
Value oneRule(std::string_view css) {
  TextArena arena;
  Reader reader(css, arena);
  JsonHandlers handlers(true);
  RuleListReader list(reader, handlers, {.topLevel = false, .skipLeadingCharset = false});
  ListEntry entry;
  if (!list.next(entry)) return error("empty");
  Value item = entry.error ? error("invalid") : handlers.item;
  Token t;
  if (reader.next(t)) return error("extra-input");
  return item;
}

// https://www.w3.org/TR/css-syntax-3/#parse-declaration
Value oneDeclaration(std::string_view css) {
  TextArena arena;
  Reader reader(css, arena);
  Token t;
  if (!reader.next(t)) return error("empty");
  if (t.type != TokenType::Ident) return error("invalid");
  std::string_view name = t.text;
  Token colon;
  if (!reader.next(colon) || colon.type != TokenType::Colon) return error("invalid");
  return declaration(name, reader);
}

// https://www.w3.org/TR/css-syntax-3/#parse-component-value
Value oneComponentValue(std::string_view css) {
  TextArena arena;
  Reader reader(css, arena);
  Token t;
  if (!reader.next(t)) return error("empty");
  reader.rewind(t.start);
  std::vector<Value> values;
  readComponentValues(reader, values, true);
  if (reader.next(t)) return error("extra-input");
  return values.empty() ? error("empty") : values[0];
}

Value componentValueList(std::string_view css) {
  TextArena arena;
  Reader reader(css, arena);
  return componentValues(reader);
}

// stylesheet_bytes: the input's code points U+0000..U+00FF stand for bytes. Only
// UTF-8 reaches this reader: a UTF-8 BOM is dropped and the bytes are decoded
// with U+FFFD for ill-formed sequences.
Value stylesheetBytes(const Value& input) {
  const Value* bytesValue = input.find("css_bytes");
  std::string bytes;
  if (bytesValue) {
    size_t i = 0;
    while (i < bytesValue->string.size()) bytes += static_cast<char>(utf8::decodeAt(bytesValue->string, i));
  }
  std::string_view view = bytes;
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  std::string text = utf8::decodeLossy(view);
  return Value::arr({ruleList(text, true), str("utf-8")});
}

// An+B: the micro-syntax over the tokens of the whole input, comments dropped as the
// selector parser drops them. [A, B], or null when the input is not An+B with
// nothing but white space after it.
// https://drafts.csswg.org/css-syntax-3/#anb-microsyntax
Value anPlusB(const Value& input) {
  TextArena arena;
  Tokenizer tokenizer(input.string, arena);
  std::vector<Token> tokens;
  Token t;
  while (tokenizer.next(t))
    if (t.type != TokenType::Comment) tokens.push_back(t);
  size_t pos = 0;
  int32_t a = 0, b = 0;
  if (!selectors::parseAnPlusB(tokens, pos, a, b)) return Value::null();
  while (pos < tokens.size() && tokens[pos].type == TokenType::WhiteSpace) ++pos;
  if (pos != tokens.size()) return Value::null();
  return Value::arr({Value::num(a), Value::num(b)});
}

std::map<std::string, std::string> loadSkips() {
  // The skip list sits beside this file: "file:index  reason" per line.
  return testing::readSkipList(std::filesystem::path(__FILE__).parent_path() / "css_parsing_skip.txt");
}

void runFile(const std::string& file, Value (*run)(const Value& input)) {
  auto dir = testing::conformanceDir();
  VELARN_REQUIRE_DIR(dir, "css-parsing-tests");
  std::string path = *dir + "/css-parsing-tests/" + file;
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " not found";
  auto data = testing::json::parse(testing::readFile(path));
  ASSERT_TRUE(data && data->isArray()) << "malformed " << path;
  static const auto skips = loadSkips();
  size_t passed = 0, skipped = 0, failed = 0;
  for (size_t i = 0; i + 1 < data->array.size(); i += 2) {
    size_t index = i / 2;
    const Value& input = data->array[i];
    const Value& expected = data->array[i + 1];
    std::string name = file.substr(0, file.size() - 5) + ":" + std::to_string(index);
    SCOPED_TRACE(name + " input " + testing::json::write(input));
    Value actual = run(input);
    bool same = testing::json::equal(actual, expected);
    if (skips.count(name)) {
      ++skipped;
      // A listed case that passes is a stale entry.
      EXPECT_FALSE(same) << name << " passes but is listed in css_parsing_skip.txt";
      continue;
    }
    if (same) {
      ++passed;
    } else {
      ++failed;
      ADD_FAILURE() << "expected " << testing::json::write(expected) << "\n  actual " << testing::json::write(actual);
    }
  }
  std::printf("%s: %zu passed, %zu skipped, %zu failed\n", file.c_str(), passed, skipped, failed);
}

Value text(const Value& v, Value (*f)(std::string_view)) { return f(v.string); }

TEST(CssParsingTests, ComponentValueList) {
  runFile("component_value_list.json", [](const Value& v) { return text(v, componentValueList); });
}
TEST(CssParsingTests, OneComponentValue) {
  runFile("one_component_value.json", [](const Value& v) { return text(v, oneComponentValue); });
}
TEST(CssParsingTests, DeclarationList) {
  runFile("declaration_list.json", [](const Value& v) { return text(v, declarationList); });
}
TEST(CssParsingTests, OneDeclaration) {
  runFile("one_declaration.json", [](const Value& v) { return text(v, oneDeclaration); });
}
TEST(CssParsingTests, RuleList) {
  runFile("rule_list.json", [](const Value& v) { return ruleList(v.string, false); });
}
TEST(CssParsingTests, OneRule) {
  runFile("one_rule.json", [](const Value& v) { return text(v, oneRule); });
}
TEST(CssParsingTests, Stylesheet) {
  runFile("stylesheet.json", [](const Value& v) { return ruleList(v.string, true); });
}
TEST(CssParsingTests, StylesheetBytes) { runFile("stylesheet_bytes.json", stylesheetBytes); }
TEST(CssParsingTests, AnPlusB) { runFile("An+B.json", anPlusB); }

}  // namespace
}  // namespace velarn::css
