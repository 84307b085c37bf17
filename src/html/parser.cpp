#include "html/parser.h"

#include <string>

#include "html/document_sink.h"
#include "html/input_stream.h"
#include "html/tree_builder.h"

namespace velarn::html {

Document parseDocument(std::string_view bytes, size_t capacity) {
  DocumentSink sink(Document::withCapacity(capacity));
  std::string input = preprocessInput(bytes);
  TreeBuilderSettings settings;
  buildTree(input, sink.document().atoms(), sink, settings);
  return sink.finish();
}

Document parseFragment(std::string_view bytes, size_t capacity) {
  DocumentSink sink(Document::withCapacity(capacity));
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
