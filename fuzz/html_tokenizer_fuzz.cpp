// Tokenizes arbitrary bytes (after input preprocessing) from every initial state the
// tree builder can set, with the foreign-content flag flipping as the input says.
// Checks that every token text is well-formed UTF-8, Character tokens are never empty,
// and the token and parse error counts stay within bounds of the input size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/atom.h"
#include "base/code_blocks.h"
#include "base/utf8.h"
#include "html/input_stream.h"
#include "html/tokenizer.h"

namespace {

using velarn::html::Token;
using velarn::html::TokenType;
using velarn::html::TokenizerState;

void require(bool ok) {
  if (!ok) std::abort();
}

void checkText(std::string_view text) { require(velarn::utf8::isValid(text)); }

void tokenize(const std::string& input, TokenizerState state, uint8_t flags) {
  velarn::AtomTable atoms;
  velarn::html::Tokenizer tokenizer(input, atoms);
  tokenizer.setState(state);
  static constexpr std::string_view kLastStartTags[] = {"script", "title", "textarea", "style", "xmp", "a"};
  if (flags & 1) tokenizer.setLastStartTag(atoms.intern(kLastStartTags[(flags >> 1) % 6]));
  // Half of the runs keep the code blocks of two template languages opaque.
  std::vector<velarn::CodeDelimiters> kinds;
  std::vector<velarn::CodeSpan> blocks;
  if (flags & 4) {
    for (std::string_view preset : {"handlebars", "ejs"})
      for (const auto& k : velarn::codeBlockPreset(preset)) kinds.push_back(k);
    blocks = velarn::findCodeBlocks(input, kinds);
    tokenizer.setCodeBlocks(blocks);
  }
  size_t errors = 0;
  if (flags & 8) {
    tokenizer.setParseErrorHandler(
        [](void* context, std::string_view code) {
          require(!code.empty());
          ++*static_cast<size_t*>(context);
        },
        &errors);
  }
  size_t count = 0;
  for (;;) {
    const Token& t = tokenizer.next();
    ++count;
    require(count <= input.size() + 2);
    // Flip the foreign-content flag on a pattern taken from the flags.
    tokenizer.setForeignContent(((flags >> 4) >> (count % 4)) & 1);
    switch (t.type) {
      case TokenType::Character:
        require(!t.data.empty());
        checkText(t.data);
        break;
      case TokenType::StartTag:
      case TokenType::EndTag:
        require(!t.tagName.empty());
        checkText(t.tagName.text());
        for (const auto& a : t.attributes) {
          require(!a.name.empty());
          checkText(a.name.text());
          checkText(a.value);
        }
        break;
      case TokenType::CodeBlock:
        require(!t.data.empty());
        [[fallthrough]];
      case TokenType::Comment:
        checkText(t.data);
        break;
      case TokenType::Doctype:
        checkText(t.doctype.name);
        checkText(t.doctype.publicId);
        checkText(t.doctype.systemId);
        break;
      case TokenType::EndOfFile:
        require(tokenizer.next().type == TokenType::EndOfFile);
        // At most a few errors per input character.
        require(errors <= 4 * input.size() + 4);
        return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = data[0];
  std::string input = velarn::html::preprocessInput(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  require(velarn::utf8::isValid(input));
  require(input.find('\r') == std::string::npos);
  for (TokenizerState state : {TokenizerState::Data, TokenizerState::RCDATA, TokenizerState::RAWTEXT,
                               TokenizerState::ScriptData, TokenizerState::PLAINTEXT, TokenizerState::CDATASection}) {
    tokenize(input, state, flags);
  }
  return 0;
}
