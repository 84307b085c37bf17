#pragma once
// The WHATWG HTML tree-construction stage: drives the tokenizer over preprocessed
// input and builds the tree through a TreeSink.
// https://html.spec.whatwg.org/multipage/parsing.html#tree-construction

#include <cstdint>
#include <span>
#include <string_view>

#include "base/atom.h"
#include "base/code_blocks.h"
#include "html/node.h"
#include "html/tree_sink.h"

namespace velarn::html {

struct TreeBuilderSettings {
  /// The scripting flag: when on, `noscript` content is raw text.
  bool scripting = true;
  /// Fragment parsing: the context element (already created through the sink, never
  /// inserted) and its name. Without it the input is parsed as a whole document.
  OptionalNodeId contextElement;
  QualifiedName contextName;
  /// Code blocks of the input to keep opaque (Tokenizer::setCodeBlocks); the span
  /// outlives the build.
  std::span<const CodeSpan> codeBlocks;
  /// The most markup the builder may reopen: elements it makes again from the saved
  /// start tags of formatting elements (reconstructing the active formatting elements,
  /// and the adoption agency's new elements). Their number can grow with the square of
  /// the input (`<div>`, n different `<b>` start tags, `</div>`, then n paragraphs:
  /// each paragraph reopens all n), so this bounds the tree's growth. Each reopened
  /// element counts the shortest markup that writes it: its start and end tags with
  /// its attributes, as in `<b id="x"></b>`. Once the next one would pass the budget,
  /// nothing more is reconstructed and the build ends after the current token.
  uint64_t maxReopenedBytes = UINT64_MAX;
};

/// Parses `input` (already preprocessed, see input_stream.h) and builds the tree
/// through `sink`. Names are interned in `atoms`, which must outlive the tree. In
/// fragment mode an `html` element is created, appended to the document node and
/// holds the fragment's top-level nodes when this returns. Returns false when the
/// build stopped at `settings.maxReopenedBytes` (the tree then holds what was built up
/// to there, a consistent tree, and the rest of the input was not read).
bool buildTree(std::string_view input, AtomTable& atoms, TreeSink& sink, const TreeBuilderSettings& settings);

}  // namespace velarn::html
