#include "html/parser.h"

#include <algorithm>
#include <string>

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

Document parseDocument(std::string_view bytes, size_t capacity, InputLifetime lifetime) {
  DocumentSink sink(Document::withCapacity(capacityFor(bytes, capacity)));
  std::string storage;
  std::string_view input = preprocessInput(bytes, storage);
  if (lifetime == InputLifetime::OutlivesDocument && input.data() == bytes.data()) sink.document().borrowFrom(bytes);
  TreeBuilderSettings settings;
  buildTree(input, sink.document().atoms(), sink, settings);
  return sink.finish();
}

Document parseFragment(std::string_view bytes, size_t capacity, InputLifetime lifetime) {
  DocumentSink sink(Document::withCapacity(capacityFor(bytes, capacity)));
  QualifiedName contextName = QualifiedName::html(Atom());
  NodeId context = sink.createElement(contextName, {}, {});
  VELARN_CHECK(context == NodeId(2), "context element is not node 2");
  std::string storage;
  std::string_view input = preprocessInput(bytes, storage);
  if (lifetime == InputLifetime::OutlivesDocument && input.data() == bytes.data()) sink.document().borrowFrom(bytes);
  TreeBuilderSettings settings;
  settings.contextElement = context;
  settings.contextName = contextName;
  buildTree(input, sink.document().atoms(), sink, settings);
  Document doc = sink.finish();
  doc.reparentChildren(fragmentRootId, documentId);
  return doc;
}

}  // namespace velarn::html
