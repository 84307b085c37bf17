#include "html/parser.h"

#include <algorithm>
#include <string>

#include "html/document_sink.h"
#include "html/input_stream.h"
#include "html/tree_builder.h"

namespace velarn::html {
namespace {

// Perf: real documents carry one node per 16 bytes of markup or more (35 on
// average); reserving that up front spares the node list its repeated doubling on
// large inputs, and the part a document does not use is never touched. The capacity
// stays a hint (Document clamps it).
size_t capacityFor(std::string_view bytes, size_t capacity) { return std::max(capacity, bytes.size() / 16); }

}  // namespace

Document parseDocument(std::string_view bytes, size_t capacity) {
  DocumentSink sink(Document::withCapacity(capacityFor(bytes, capacity)));
  std::string input = preprocessInput(bytes);
  TreeBuilderSettings settings;
  buildTree(input, sink.document().atoms(), sink, settings);
  return sink.finish();
}

Document parseFragment(std::string_view bytes, size_t capacity) {
  DocumentSink sink(Document::withCapacity(capacityFor(bytes, capacity)));
  QualifiedName contextName = QualifiedName::html(Atom());
  NodeId context = sink.createElement(contextName, {}, {});
  VELARN_CHECK(context == NodeId(2), "context element is not node 2");
  std::string input = preprocessInput(bytes);
  TreeBuilderSettings settings;
  settings.contextElement = context;
  settings.contextName = contextName;
  buildTree(input, sink.document().atoms(), sink, settings);
  Document doc = sink.finish();
  doc.reparentChildren(fragmentRootId, documentId);
  return doc;
}

}  // namespace velarn::html
