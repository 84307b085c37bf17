// Fuzzes the readings and re-writings of declaration values and names: importance
// (no crash), identifier serialization (reads back as the name), self-contained
// values (no double quote; the same tokens as the input, blocks closed; a declaration
// after it read intact) and input preprocessing (valid UTF-8 without NUL, CR or FF).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_arena.h"
#include "base/utf8.h"
#include "css/rule_parser.h"
#include "css/token.h"
#include "css/tokenizer.h"
#include "css/value_text.h"
#include "support/css_meaning.h"

namespace {

using namespace velarn;
using namespace velarn::css;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string input;
  appendPreprocessed(input, raw);
  require(utf8::isValid(input));
  require(input.find_first_of(std::string_view("\0\r\f", 3)) == std::string::npos);

  (void)isImportant(input);

  std::string value;
  appendSelfContainedValue(value, input);
  require(value.find('"') == std::string::npos);
  require(testing::cssMeaning(value) == testing::cssMeaning(input));
  std::string list = "a:" + value + ";b:c";
  TextArena names;
  DeclarationListIterator it(list, names);
  std::string_view lastName, lastValue;
  while (auto entry = it.next()) {
    if (entry->has_value()) {
      lastName = (**entry).name;
      lastValue = (**entry).value;
    }
  }
  require(lastName == "b" && lastValue == "c");

  if (!input.empty()) {
    std::string identifier;
    appendIdentifier(identifier, input);
    TextArena arena;
    Tokenizer t(identifier, arena);
    Token token;
    require(t.next(token) && token.is(TokenType::Ident) && token.text == input && !t.next(token));
  }
  return 0;
}
