#pragma once
// The WHATWG HTML tokenizer over preprocessed UTF-8 input (see input_stream.h).
// https://html.spec.whatwg.org/multipage/parsing.html#tokenization

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/atom.h"
#include "base/code_blocks.h"
#include "html/token.h"

namespace velarn::html {

/// The states the tree builder may switch the tokenizer to (plus the rest, which
/// only the tokenizer itself enters).
enum class TokenizerState : uint8_t {
  Data,
  RCDATA,
  RAWTEXT,
  ScriptData,
  PLAINTEXT,
  CDATASection,
  // ... every other state of the standard is internal to tokenizer.cpp.
};

class Tokenizer {
 public:
  /// Tokenizes `input`, which must already be preprocessed (valid UTF-8, no CR, BOM
  /// dropped) and must outlive the tokenizer. Names are interned in `atoms`.
  Tokenizer(std::string_view input, AtomTable& atoms);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  /// The next token; EndOfFile once the input is exhausted (and for every later call).
  const Token& next();

  /// Switches state, as tree construction does after some start tags.
  void setState(TokenizerState state);
  /// The "last start tag name" for appropriate end tags (used by tests that start
  /// in RCDATA/RAWTEXT/script data states and by fragment parsing).
  void setLastStartTag(Atom name);
  /// Whether the adjusted current node is an element outside the HTML namespace, so
  /// that "<![CDATA[" starts a CDATA section. The tree builder sets it after each
  /// token; characters pending before a "<![CDATA[" are handed out as their own token
  /// first, so the flag the tokenizer then reads already reflects them.
  void setForeignContent(bool foreign);

  /// Keeps the code blocks `blocks` (sorted byte ranges of the input, see
  /// findCodeBlocks; the span must outlive the tokenizer) opaque: in text and RCDATA a
  /// block is a CodeBlock token of its own; in raw text, script data and comments it
  /// is part of the text and never ends it; a start tag holding blocks keeps its
  /// attribute source (Token::attributeSource); a tag whose name holds a block is a
  /// CodeBlock token from '<' to '>'. Call before the first token.
  void setCodeBlocks(std::span<const CodeSpan> blocks);

  /// Receives each parse error as the standard's code ("unexpected-null-character").
  using ParseErrorHandler = void (*)(void* context, std::string_view code);
  /// Reports parse errors to `handler` (nullptr: not at all, the default). Errors of
  /// the input itself (controls, noncharacters) are all reported at once, here; the
  /// others as the tokenizer meets them.
  void setParseErrorHandler(ParseErrorHandler handler, void* context);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velarn::html
