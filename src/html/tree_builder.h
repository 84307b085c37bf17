#pragma once
// The WHATWG HTML tree-construction stage: drives the tokenizer over preprocessed
// input and builds the tree through a TreeSink.
// https://html.spec.whatwg.org/multipage/parsing.html#tree-construction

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
};

/// Parses `input` (already preprocessed, see input_stream.h) and builds the tree
/// through `sink`. Names are interned in `atoms`, which must outlive the tree. In
/// fragment mode an `html` element is created, appended to the document node and
/// holds the fragment's top-level nodes when this returns.
void buildTree(std::string_view input, AtomTable& atoms, TreeSink& sink, const TreeBuilderSettings& settings);

}  // namespace velarn::html
