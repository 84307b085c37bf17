#pragma once
// What a CSS text means to a reader, for checking that a rewriting keeps it: the
// tokens as their kind and payload.

#include <string>
#include <string_view>
#include <vector>

#include "base/text_arena.h"
#include "css/token.h"
#include "css/tokenizer.h"

namespace velarn::testing {

/// The tokens of `text` as their kind and payload (white space and comments left
/// out, payloads of bad tokens left out: a bad token means the same whatever its
/// text), with the blocks that the end of the text leaves open closed, as the end
/// closes them.
inline std::vector<std::string> cssMeaning(std::string_view text) {
  using css::TokenType;
  std::vector<std::string> out;
  std::vector<TokenType> open;
  TextArena arena;
  css::Tokenizer t(text, arena);
  css::Token token;
  while (t.next(token)) {
    if (token.is(TokenType::WhiteSpace) || token.is(TokenType::Comment)) continue;
    if (token.opensBlock()) open.push_back(css::closerOf(token.type));
    else if (!open.empty() && token.type == open.back()) open.pop_back();
    std::string item(css::tokenTypeName(token.type));
    if (!token.is(TokenType::BadString) && !token.is(TokenType::BadUrl)) {
      item += '=';
      item += token.text;
      if (token.is(TokenType::Delim)) item += std::to_string(static_cast<uint32_t>(token.delim));
      item += token.unit;
    }
    out.push_back(std::move(item));
  }
  for (size_t i = open.size(); i > 0; --i) out.push_back(std::string(css::tokenTypeName(open[i - 1])) + "=");
  return out;
}

}  // namespace velarn::testing
