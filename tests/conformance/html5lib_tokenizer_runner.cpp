// Runs the html5lib tokenizer tests (tokenizer/*.test, JSON): one gtest per file, every
// case once per initial state, adjacent Character tokens merged before comparing.
// Parse errors are not part of the verdict: their codes are compared (as sorted lists,
// since input-stream errors come first) and only counted; set
// VELARN_SHOW_ERROR_MISMATCHES=1 to print the cases that differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "html/input_stream.h"
#include "html/tokenizer.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/skip_list.h"

namespace velarn::html {
namespace {

namespace json = testing::json;

std::filesystem::path suiteDir() { return std::filesystem::path(*testing::conformanceDir()) / "html5lib" / "tokenizer"; }

std::vector<std::string> testFiles() {
  std::vector<std::string> files;
  auto dir = testing::conformanceDir();
  if (!dir) return files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(suiteDir(), ec)) {
    if (entry.path().extension() == ".test") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// file -> indices ("*" as -1) read from the committed skip list.
std::map<std::string, std::set<long>> readSkips() {
  std::map<std::string, std::set<long>> skips;
  // The skip list sits beside this source file.
  auto list = testing::readSkipList(std::filesystem::path(__FILE__).parent_path() / "html5lib_tokenizer_skip.txt");
  for (const auto& [key, reason] : list) {
    size_t colon = key.rfind(':');
    if (colon == std::string::npos) continue;
    std::string index = key.substr(colon + 1);
    skips[key.substr(0, colon)].insert(index == "*" ? -1 : std::stol(index));
  }
  return skips;
}

// The second round of unescaping of "doubleEscaped" tests: \uHHHH to the code point
// (a lone surrogate becomes U+FFFD, as UTF-8 cannot hold it).
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (!json::appendUnicodeEscape(s, i, out)) out.push_back(s[i++]);
  }
  return out;
}

// A readable quoted form; controls and non-ASCII as \u escapes.
std::string quote(std::string_view s) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < s.size()) {
    size_t at = pos;
    char32_t cp = utf8::decodeAt(s, pos);
    if (cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\') {
      out.push_back(static_cast<char>(cp));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
      out += buf;
      (void)at;
    }
  }
  return out + "\"";
}

std::string attrsText(std::vector<std::pair<std::string, std::string>> attrs) {
  std::sort(attrs.begin(), attrs.end());
  std::string out = "{";
  for (const auto& [name, value] : attrs) out += quote(name) + ":" + quote(value) + ",";
  return out + "}";
}

// A token stream in the canonical text form the runner compares, adjacent Character
// tokens merged.
class TokenList {
 public:
  void characters(std::string_view s) {
    chars_ += s;
    haveChars_ = true;
  }
  void startTag(std::string_view name, std::vector<std::pair<std::string, std::string>> attrs, bool selfClosing) {
    add("StartTag " + quote(name) + " " + attrsText(std::move(attrs)) + (selfClosing ? " /" : ""));
  }
  void endTag(std::string_view name) { add("EndTag " + quote(name)); }
  void comment(std::string_view data) { add("Comment " + quote(data)); }
  void doctype(const std::optional<std::string>& name, const std::optional<std::string>& publicId,
               const std::optional<std::string>& systemId, bool forceQuirks) {
    auto opt = [](const std::optional<std::string>& s) { return s ? quote(*s) : std::string("null"); };
    add("DOCTYPE " + opt(name) + " " + opt(publicId) + " " + opt(systemId) + (forceQuirks ? " quirks" : " correct"));
  }
  /// Any other entry; it ends a run of characters.
  void add(std::string text) {
    flush();
    tokens_.push_back(std::move(text));
  }
  /// A remark where it occurs, leaving a run of characters open.
  void note(std::string text) { tokens_.push_back(std::move(text)); }
  std::vector<std::string> finish() {
    flush();
    return std::move(tokens_);
  }

 private:
  void flush() {
    if (haveChars_) tokens_.push_back("Character " + quote(chars_));
    chars_.clear();
    haveChars_ = false;
  }

  std::vector<std::string> tokens_;
  std::string chars_;
  bool haveChars_ = false;
};

// Expected tokens in the canonical text form.
std::vector<std::string> expectedTokens(const json::Value& output, bool doubleEscaped) {
  auto str = [&](const json::Value& v) { return doubleEscaped ? unescape(v.string) : v.string; };
  auto opt = [&](const json::Value& v) { return v.isNull() ? std::nullopt : std::optional<std::string>(str(v)); };
  TokenList tokens;
  for (const json::Value& t : output.array) {
    const std::string& kind = t.array[0].string;
    if (kind == "Character") {
      tokens.characters(str(t.array[1]));
    } else if (kind == "StartTag") {
      std::vector<std::pair<std::string, std::string>> attrs;
      if (t.array.size() > 2) {
        for (const auto& [name, value] : t.array[2].object) {
          attrs.emplace_back(doubleEscaped ? unescape(name) : name, str(value));
        }
      }
      tokens.startTag(str(t.array[1]), std::move(attrs), t.array.size() > 3 && t.array[3].boolean);
    } else if (kind == "EndTag") {
      tokens.endTag(str(t.array[1]));
    } else if (kind == "Comment") {
      tokens.comment(str(t.array[1]));
    } else if (kind == "DOCTYPE") {
      // The last field is "correctness", the opposite of force-quirks.
      tokens.doctype(opt(t.array[1]), opt(t.array[2]), opt(t.array[3]), !t.array[4].boolean);
    } else {
      tokens.add("unknown token kind " + kind);
    }
  }
  return tokens.finish();
}

bool stateFor(const std::string& name, TokenizerState& state) {
  static const std::map<std::string, TokenizerState> kStates = {
      {"Data state", TokenizerState::Data},
      {"PLAINTEXT state", TokenizerState::PLAINTEXT},
      {"RCDATA state", TokenizerState::RCDATA},
      {"RAWTEXT state", TokenizerState::RAWTEXT},
      {"Script data state", TokenizerState::ScriptData},
      {"CDATA section state", TokenizerState::CDATASection},
  };
  auto it = kStates.find(name);
  if (it == kStates.end()) return false;
  state = it->second;
  return true;
}

std::vector<std::string> actualTokens(const std::string& input, TokenizerState state, const json::Value* lastStartTag,
                                      std::vector<std::string>& errors) {
  AtomTable atoms;
  Tokenizer tokenizer(input, atoms);
  tokenizer.setParseErrorHandler(
      [](void* context, std::string_view code) { static_cast<std::vector<std::string>*>(context)->emplace_back(code); },
      &errors);
  tokenizer.setState(state);
  if (lastStartTag && lastStartTag->isString()) tokenizer.setLastStartTag(atoms.intern(lastStartTag->string));
  TokenList tokens;
  auto opt = [](bool has, std::string_view s) { return has ? std::optional<std::string>(s) : std::nullopt; };
  // A safety bound: every token but the last consumes input.
  for (size_t guard = 0; guard < input.size() * 4 + 16; ++guard) {
    const Token& t = tokenizer.next();
    switch (t.type) {
      case TokenType::Character:
        if (t.data.empty()) tokens.note("empty Character token");
        tokens.characters(t.data);
        break;
      case TokenType::StartTag: {
        std::vector<std::pair<std::string, std::string>> attrs;
        for (const TokenAttribute& a : t.attributes) attrs.emplace_back(a.name.text(), a.value);
        tokens.startTag(t.tagName.text(), std::move(attrs), t.selfClosing);
        break;
      }
      case TokenType::EndTag: tokens.endTag(t.tagName.text()); break;
      case TokenType::Comment: tokens.comment(t.data); break;
      case TokenType::CodeBlock: tokens.note("code block without code blocks"); break;
      case TokenType::Doctype:
        // A name, when the doctype has one, is never empty.
        tokens.doctype(opt(!t.doctype.name.empty(), t.doctype.name), opt(t.doctype.hasPublicId, t.doctype.publicId),
                       opt(t.doctype.hasSystemId, t.doctype.systemId), t.doctype.forceQuirks);
        break;
      case TokenType::EndOfFile: return tokens.finish();
    }
  }
  tokens.add("no end of file");
  return tokens.finish();
}

class Html5libTokenizer : public ::testing::TestWithParam<std::string> {};

TEST(Html5libTokenizerData, Present) { VELARN_REQUIRE_DIR(testing::conformanceDir(), "html5lib tokenizer data"); }

TEST_P(Html5libTokenizer, File) {
  const std::string& file = GetParam();
  std::string error;
  auto doc = json::parse(testing::readFile((suiteDir() / file).string()), &error);
  ASSERT_TRUE(doc) << file << ": " << error;
  auto skips = readSkips()[file];
  const json::Value* tests = doc->find("tests");
  if (!tests) tests = doc->find("xmlViolationTests");
  ASSERT_TRUE(tests && tests->isArray()) << file << ": no test list";
  size_t cases = 0, runs = 0, passed = 0, skipped = 0, errorsMatched = 0;
  const char* show = std::getenv("VELARN_SHOW_ERROR_MISMATCHES");
  for (size_t index = 0; index < tests->array.size(); ++index) {
    const json::Value& test = tests->array[index];
    ++cases;
    if (skips.count(-1) || skips.count(static_cast<long>(index))) {
      ++skipped;
      continue;
    }
    const json::Value* description = test.find("description");
    SCOPED_TRACE(file + ":" + std::to_string(index) + " " + (description ? description->string : std::string()));
    const json::Value* dbl = test.find("doubleEscaped");
    bool doubleEscaped = dbl && dbl->boolean;
    std::string raw = doubleEscaped ? unescape(test.find("input")->string) : test.find("input")->string;
    // The input is a decoded character stream: a U+FEFF at its start is content. The
    // byte-level BOM removal of preprocessInput is given a BOM of its own to drop.
    std::string input = preprocessInput("\xEF\xBB\xBF" + raw);
    std::vector<std::string> expected = expectedTokens(*test.find("output"), doubleEscaped);
    std::vector<std::string> expectedErrors;
    if (const json::Value* errors = test.find("errors")) {
      for (const json::Value& e : errors->array) {
        if (const json::Value* code = e.find("code")) expectedErrors.push_back(code->string);
      }
    }
    std::sort(expectedErrors.begin(), expectedErrors.end());
    std::vector<std::string> states = {"Data state"};
    if (const json::Value* initial = test.find("initialStates")) {
      states.clear();
      for (const json::Value& s : initial->array) states.push_back(s.string);
    }
    for (const std::string& stateName : states) {
      SCOPED_TRACE(stateName + ", input " + quote(input));
      ++runs;
      TokenizerState state;
      ASSERT_TRUE(stateFor(stateName, state)) << "unknown state " << stateName;
      std::vector<std::string> errors;
      std::vector<std::string> actual = actualTokens(input, state, test.find("lastStartTag"), errors);
      EXPECT_EQ(actual, expected);
      if (actual == expected) ++passed;
      std::sort(errors.begin(), errors.end());
      if (errors == expectedErrors) {
        ++errorsMatched;
      } else if (show && *show) {
        std::string got, want;
        for (const auto& e : errors) got += e + " ";
        for (const auto& e : expectedErrors) want += e + " ";
        std::printf("errors differ: %s:%zu (%s) input %s\n  got:  %s\n  want: %s\n", file.c_str(), index,
                    stateName.c_str(), quote(input).c_str(), got.c_str(), want.c_str());
      }
    }
  }
  std::printf(
      "[ html5lib ] %s: %zu cases (%zu runs over initial states): %zu passed, %zu failed, %zu cases skipped; "
      "parse error codes as expected in %zu runs\n",
      file.c_str(), cases, runs, passed, runs - passed, skipped, errorsMatched);
}

std::string paramName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param.substr(0, info.param.rfind('.'))) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, Html5libTokenizer, ::testing::ValuesIn(testFiles()), paramName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Html5libTokenizer);

}  // namespace
}  // namespace velarn::html
