#include "html/parser.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "html/document_sink.h"
#include "html/input_stream.h"
#include "html/tree_builder.h"

namespace velarn::html {
namespace {

// Perf: the node list is reserved for one node per 16 bytes of markup, a little
// denser than e-mail tables get (one per 20), so that large inputs do not copy a
// growing list; reserved room that is never written costs no memory. The capacity
// stays a hint (Document clamps it).
size_t capacityFor(std::string_view bytes, size_t capacity) { return std::max(capacity, bytes.size() / 16); }

}  // namespace

Atom fragmentContextFor(std::string_view bytes) noexcept {
  size_t pos = 0;
  for (;;) {
    size_t lt = bytes.find('<', pos);
    if (lt == std::string_view::npos || lt + 1 >= bytes.size()) return Atom();
    char next = bytes[lt + 1];
    if (isAsciiAlpha(next)) {
      // https://html.spec.whatwg.org/multipage/parsing.html#tag-name-state
      // The name runs up to white space, '/' or '>'; every name asked about below is
      // short, so a longer one is none of them.
      char name[9];
      size_t len = 0;
      for (size_t i = lt + 1; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>') break;
        if (len == sizeof name) return Atom();
        name[len++] = toLowerAscii(c);
      }
      std::string_view n(name, len);
      if (n == "tr") return atoms::tbody;
      if (n == "td" || n == "th") return atoms::tr;
      if (n == "tbody" || n == "thead" || n == "tfoot" || n == "caption" || n == "colgroup") return atoms::table;
      if (n == "col") return atoms::colgroup;
      if (n == "option" || n == "optgroup") return atoms::select;
      return Atom();
    }
    if (bytes.substr(lt + 1, 3) == "!--") {
      // https://html.spec.whatwg.org/multipage/parsing.html#comment-start-state
      // "<!-->" and "<!--->" end at once; otherwise the comment ends at "-->" (or
      // runs to the end of the input).
      size_t body = lt + 4;
      if (bytes.substr(body, 1) == ">") {
        pos = body + 1;
      } else if (bytes.substr(body, 2) == "->") {
        pos = body + 2;
      } else {
        size_t end = bytes.find("-->", body);
        if (end == std::string_view::npos) return Atom();
        pos = end + 3;
      }
      continue;
    }
    if (next == '/' && lt + 4 <= bytes.size() && toLowerAscii(bytes[lt + 2]) == 'b' &&
        toLowerAscii(bytes[lt + 3]) == 'r' &&
        (lt + 4 == bytes.size() || std::string_view("\t\n\f\r />").find(bytes[lt + 4]) != std::string_view::npos)) {
      // "</br>" makes a br element: body content, like a start tag the table
      // contexts do not take.
      return Atom();
    }
    if (next == '!' || next == '/' || next == '?') {
      // A doctype, an end tag or a bogus comment: up to the next '>'.
      size_t end = bytes.find('>', lt + 2);
      if (end == std::string_view::npos) return Atom();
      pos = end + 1;
      continue;
    }
    pos = lt + 1;
  }
}

namespace {

// Builds the document of `bytes` through its sink (with `layer` in front of it);
// `configure` completes the builder's settings first (a fragment's context element).
template <class Configure>
Document build(std::string_view bytes, size_t capacity, InputLifetime lifetime, SinkLayer* layer,
               std::span<const CodeDelimiters> codeBlocks, const ParseLimits& limits, Configure configure) {
  DocumentSink sink(Document::withCapacity(capacityFor(bytes, capacity)));
  if (layer != nullptr) layer->attach(sink);
  TreeSink& builderSink = layer != nullptr ? static_cast<TreeSink&>(*layer) : sink;
  TreeBuilderSettings settings;
  settings.maxReopenedBytes = limits.maxReopenedBytes;
  configure(builderSink, settings);
  std::string storage;
  std::string_view input = preprocessInput(bytes, storage);
  if (lifetime == InputLifetime::OutlivesDocument && input.data() == bytes.data()) sink.document().borrowFrom(bytes);
  std::vector<CodeSpan> blocks;
  if (!codeBlocks.empty()) {
    blocks = findCodeBlocks(input, codeBlocks);
    settings.codeBlocks = blocks;
  }
  if (!buildTree(input, sink.document().atoms(), builderSink, settings)) sink.document().setReopenLimitReached();
  return sink.finish();
}

}  // namespace

Document parseDocument(std::string_view bytes, size_t capacity, InputLifetime lifetime, SinkLayer* layer,
                       std::span<const CodeDelimiters> codeBlocks, const ParseLimits& limits) {
  return build(bytes, capacity, lifetime, layer, codeBlocks, limits, [](TreeSink&, TreeBuilderSettings&) {});
}

Document parseFragment(std::string_view bytes, size_t capacity, InputLifetime lifetime, SinkLayer* layer,
                       std::span<const CodeDelimiters> codeBlocks, const ParseLimits& limits) {
  Document doc = build(bytes, capacity, lifetime, layer, codeBlocks, limits, [bytes](TreeSink& sink, TreeBuilderSettings& settings) {
    QualifiedName contextName = QualifiedName::html(fragmentContextFor(bytes));
    NodeId context = sink.createElement(contextName, {}, {});
    VELARN_CHECK(context == NodeId(2), "context element is not node 2");
    settings.contextElement = context;
    settings.contextName = contextName;
  });
  doc.reparentChildren(fragmentRootId, documentId);
  return doc;
}

}  // namespace velarn::html
