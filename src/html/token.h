#pragma once
// Tokens that the HTML tokenizer hands to the tree builder.
// https://html.spec.whatwg.org/multipage/parsing.html#tokenization

#include <cstdint>
#include <span>
#include <string_view>

#include "base/atom.h"

namespace velarn::html {

enum class TokenType : uint8_t { Doctype, StartTag, EndTag, Comment, Character, EndOfFile };

struct TokenAttribute {
  /// The attribute's name, lower-cased by the tokenizer and interned.
  Atom name;
  std::string_view value;
};

/// One token. Every view (texts, attributes) stays valid only until the tokenizer's
/// next call; consumers copy what they keep.
struct Token {
  TokenType type = TokenType::EndOfFile;

  // StartTag / EndTag
  /// The tag name, lower-cased and interned.
  Atom tagName;
  bool selfClosing = false;
  /// In source order; later duplicates of a name are already dropped.
  std::span<const TokenAttribute> attributes;

  /// Character: a run of characters (UTF-8, never empty; NUL appears as "\0" where the
  /// tokenizer state emits it). Comment: the comment text. Doctype: the name.
  std::string_view data;

  // Doctype
  bool hasName = false;
  bool hasPublicId = false;
  bool hasSystemId = false;
  bool forceQuirks = false;
  std::string_view publicId;
  std::string_view systemId;
};

}  // namespace velarn::html
