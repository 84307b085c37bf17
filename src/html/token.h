#pragma once
// Tokens that the HTML tokenizer hands to the tree builder.
// https://html.spec.whatwg.org/multipage/parsing.html#tokenization

#include <cstdint>
#include <span>
#include <string_view>

#include "base/atom.h"

namespace velarn::html {

/// CodeBlock: an opaque span of the input (a template language's code block, or a tag
/// whose name holds one), handed over as written.
enum class TokenType : uint8_t { Doctype, StartTag, EndTag, Comment, Character, EndOfFile, CodeBlock };

/// A DOCTYPE as the tokenizer read it. An absent identifier differs from an empty one
/// (`<!DOCTYPE html PUBLIC "">` has an empty public identifier): which identifiers are
/// present, and whether the tokenizer forced quirks mode, decide the document's mode.
struct DoctypeData {
  /// Empty when the doctype had no name.
  std::string_view name;
  std::string_view publicId;
  std::string_view systemId;
  bool hasPublicId = false;
  bool hasSystemId = false;
  /// The tokenizer's force-quirks flag (a doctype cut short or malformed).
  bool forceQuirks = false;
};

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

  /// StartTag whose attributes hold code blocks (in place of attributes, in names or
  /// in values): the source text between the tag name and the closing '>', as
  /// written, and the range in it of the first `style` attribute's value (without
  /// quotes; empty right after the name when the attribute has no value). Empty for
  /// every other tag. The tag's attributes are then the ones whose names hold no
  /// block; a value that holds a block is its source text.
  std::string_view attributeSource;
  bool hasStyleValue = false;
  uint32_t styleValueBegin = 0;
  uint32_t styleValueEnd = 0;

  /// Character: a run of characters (UTF-8, never empty; NUL appears as "\0" where the
  /// tokenizer state emits it). Comment: the comment text. CodeBlock: the block as
  /// written.
  std::string_view data;

  /// Doctype: its name (empty when it has none), identifiers and flags.
  DoctypeData doctype;
};

}  // namespace velarn::html
