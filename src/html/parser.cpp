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

// True when an end tag named `name` (lower case) starts at `lt`: "</" and the name in
// any case, then white space, '/', '>' or the end of the input.
bool endTagNamed(std::string_view bytes, size_t lt, std::string_view name) noexcept {
  const size_t end = lt + 2 + name.size();
  if (end > bytes.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (toLowerAscii(bytes[lt + 2 + i]) != name[i]) return false;
  return end == bytes.size() || std::string_view("\t\n\f\r />").find(bytes[end]) != std::string_view::npos;
}

// The position just after the end of a `style` element's text that starts at `from`:
// at the "</style" that ends it (white space, "/" or ">" after the name), or npos when
// it runs to the end of the input. Code blocks never end it.
size_t styleTextEnd(std::string_view bytes, size_t from, std::span<const CodeSpan> blocks, size_t& b) noexcept {
  for (size_t pos = from;;) {
    size_t lt = bytes.find("</", pos);
    if (lt == std::string_view::npos) return lt;
    while (b < blocks.size() && blocks[b].end <= lt) ++b;
    if (b < blocks.size() && blocks[b].begin <= lt) {
      pos = blocks[b].end;
      continue;
    }
    size_t after = lt + 7;
    if (after < bytes.size() && equalsIgnoringAsciiCase(bytes.substr(lt + 2, 5), "style") &&
        std::string_view("\t\n\f\r />").find(bytes[after]) != std::string_view::npos) {
      return lt;
    }
    pos = lt + 2;
  }
}

}  // namespace

Atom fragmentContextFor(std::string_view bytes, std::span<const CodeSpan> blocks) noexcept {
  size_t pos = 0;
  size_t b = 0;  // the first block that does not end before `pos`
  // A `style` element (the kept style rules of an inlined fragment) stood first.
  bool style = false;
  for (;;) {
    size_t lt = bytes.find('<', pos);
    if (lt == std::string_view::npos || lt + 1 >= bytes.size()) return Atom();
    while (b < blocks.size() && blocks[b].end <= lt) ++b;
    if (b < blocks.size() && blocks[b].begin <= lt) {
      // Inside a code block: not markup.
      pos = blocks[b].end;
      continue;
    }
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
      if (n == "style") {
        // The table contexts take a `style` element where it stands (the column group
        // and select contexts would drop it): passed over with its text. After one, a
        // `col` is read in the table context (which puts it in a column group) and an
        // option as body content.
        size_t tagEnd = bytes.find('>', lt + 1 + len);
        if (tagEnd == std::string_view::npos) return Atom();
        size_t end = styleTextEnd(bytes, tagEnd + 1, blocks, b);
        if (end == std::string_view::npos) return Atom();
        style = true;
        pos = end;
        continue;
      }
      if (n == "tr") return atoms::tbody;
      if (n == "td" || n == "th") return atoms::tr;
      if (n == "tbody" || n == "thead" || n == "tfoot" || n == "caption" || n == "colgroup") return atoms::table;
      if (n == "col") return style ? atoms::table : atoms::colgroup;
      if (style) return Atom();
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
    if (next == '/' && (endTagNamed(bytes, lt, "br") || endTagNamed(bytes, lt, "p"))) {
      // "</br>" makes a br element, and "</p>" a p element (no p is open yet): body
      // content, like a start tag the table contexts do not take.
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
// `configure` completes the builder's settings first (a fragment's context element),
// given the preprocessed input and its code blocks.
template <class Configure>
Document build(std::string_view bytes, size_t capacity, InputLifetime lifetime, SinkLayer* layer,
               std::span<const CodeDelimiters> codeBlocks, const ParseLimits& limits, Configure configure) {
  DocumentSink sink(Document::withCapacity(capacityFor(bytes, capacity)));
  if (layer != nullptr) layer->attach(sink);
  TreeSink& builderSink = layer != nullptr ? static_cast<TreeSink&>(*layer) : sink;
  TreeBuilderSettings settings;
  settings.maxReopenedBytes = limits.maxReopenedBytes;
  std::string storage;
  std::string_view input = preprocessInput(bytes, storage);
  if (lifetime == InputLifetime::OutlivesDocument && input.data() == bytes.data()) sink.document().borrowFrom(bytes);
  std::vector<CodeSpan> blocks;
  if (!codeBlocks.empty()) {
    blocks = findCodeBlocks(input, codeBlocks);
    settings.codeBlocks = blocks;
  }
  configure(builderSink, settings, input, blocks);
  if (!buildTree(input, sink.document().atoms(), builderSink, settings)) sink.document().setReopenLimitReached();
  return sink.finish();
}

}  // namespace

Document parseDocument(std::string_view bytes, size_t capacity, InputLifetime lifetime, SinkLayer* layer,
                       std::span<const CodeDelimiters> codeBlocks, const ParseLimits& limits) {
  return build(bytes, capacity, lifetime, layer, codeBlocks, limits,
               [](TreeSink&, TreeBuilderSettings&, std::string_view, std::span<const CodeSpan>) {});
}

Document parseFragment(std::string_view bytes, size_t capacity, InputLifetime lifetime, SinkLayer* layer,
                       std::span<const CodeDelimiters> codeBlocks, const ParseLimits& limits) {
  Document doc = build(bytes, capacity, lifetime, layer, codeBlocks, limits,
                       [](TreeSink& sink, TreeBuilderSettings& settings, std::string_view input,
                          std::span<const CodeSpan> blocks) {
    QualifiedName contextName = QualifiedName::html(fragmentContextFor(input, blocks));
    NodeId context = sink.createElement(contextName, {}, {});
    VELARN_CHECK(context == NodeId(2), "context element is not node 2");
    settings.contextElement = context;
    settings.contextName = contextName;
  });
  doc.reparentChildren(fragmentRootId, documentId);
  return doc;
}

}  // namespace velarn::html
