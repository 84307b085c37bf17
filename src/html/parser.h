#pragma once
// Entry points of HTML parsing: a whole document or a fragment (body content) into a
// Document. Every input, including the empty one, yields a document.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/code_blocks.h"
#include "html/document.h"
#include "html/document_sink.h"

namespace velarn::html {

/// Whether the parsed bytes stay alive (and unchanged) as long as the document.
enum class InputLifetime : uint8_t {
  /// The document copies every text it keeps.
  Transient,
  /// Perf: the document keeps views of the bytes where it can (attribute values
  /// and texts written without references or NUL, when the input needed no
  /// repair) instead of copies.
  OutlivesDocument,
};

/// Bounds on what a parse may build beyond what the input holds.
struct ParseLimits {
  /// The most markup the tree builder may reopen (TreeBuilderSettings::maxReopenedBytes):
  /// misnested formatting elements are made again for every later block, a tree that
  /// can grow with the square of the input. Past it the parse stops and the document
  /// says so (Document::reopenLimitReached).
  uint64_t maxReopenedBytes = UINT64_MAX;
};

/// Parses `bytes` (UTF-8; invalid sequences become U+FFFD) as a whole document into a
/// document created with room for `capacity` nodes. With a `layer`, the tree is built
/// through it (see SinkLayer). With `codeBlocks`, the code blocks of those kinds
/// (findCodeBlocks over the preprocessed text) are kept opaque, as
/// Tokenizer::setCodeBlocks describes: each stays where it was written, as a
/// CodeBlock node or in its tag's source text.
Document parseDocument(std::string_view bytes, size_t capacity, InputLifetime lifetime = InputLifetime::Transient,
                       SinkLayer* layer = nullptr, std::span<const CodeDelimiters> codeBlocks = {},
                       const ParseLimits& limits = {});

/// Parses `bytes` as a fragment in the context of the element that its first start tag
/// needs (fragmentContextFor). Afterwards the document node holds the empty `html`
/// element (id 3, the fragment root) followed by the fragment's top-level nodes; the
/// context element (id 2) is recorded in `elements` but never inserted. With a `layer`,
/// the tree, context element included, is built through it.
Document parseFragment(std::string_view bytes, size_t capacity, InputLifetime lifetime = InputLifetime::Transient,
                       SinkLayer* layer = nullptr, std::span<const CodeDelimiters> codeBlocks = {},
                       const ParseLimits& limits = {});

/// The local name of the HTML context element in which a fragment keeps the element
/// of its first start tag: `tbody` for `tr`, `tr` for `td` and `th`, `table` for
/// `tbody`, `thead`, `tfoot`, `caption` and `colgroup`, `colgroup` for `col`,
/// `select` for `option` and `optgroup`. Empty (an element with an empty name, which
/// parses as body content) for every other fragment, including one without start tags.
/// Comments, end tags, doctypes, "<" not followed by a letter and code blocks of
/// `blocks` (ascending) before the first start tag are passed over, and so are `style`
/// elements (the column group and select contexts could not hold them: after one, a
/// `col` takes the `table` context and an `option` or `optgroup` the body's). The end
/// tags `</br>` and `</p>` are not passed over: they make an element (a `br`, an empty
/// `p`), so the fragment is body content.
Atom fragmentContextFor(std::string_view bytes, std::span<const CodeSpan> blocks = {}) noexcept;

/// The id of the `html` element that a fragment parse creates.
inline constexpr NodeId fragmentRootId{3};

}  // namespace velarn::html
