#include "html/parser.h"

#include <algorithm>
#include <string>

#include "html/document_sink.h"
#include "html/input_stream.h"
#include "html/tree_builder.h"

namespace velarn::html {
namespace {

// Perf: documents average one node per 35 bytes of markup; reserving for that up
// front spares the node list its repeated doubling on large inputs. (Reserving more
// measured slower: past the allocator's mapping threshold every parse pays fresh
// page faults.) The capacity stays a hint (Document clamps it).
// Dense markup (e-mail tables) runs to one node per 20 bytes; reserving for that
// spares large documents the copies of a growing node array (reserved room that
// is never written costs no memory).
size_t capacityFor(std::string_view bytes, size_t capacity) { return std::max(capacity, bytes.size() / 16); }

}  // namespace

Document parseDocument(std::string_view bytes, size_t capacity) {
  DocumentSink sink(Document::withCapacity(capacityFor(bytes, capacity)));
  std::string storage;
  std::string_view input = preprocessInput(bytes, storage);
  TreeBuilderSettings settings;
  buildTree(input, sink.document().atoms(), sink, settings);
  return sink.finish();
}

Document parseFragment(std::string_view bytes, size_t capacity) {
  DocumentSink sink(Document::withCapacity(capacityFor(bytes, capacity)));
  QualifiedName contextName = QualifiedName::html(Atom());
  NodeId context = sink.createElement(contextName, {}, {});
  VELARN_CHECK(context == NodeId(2), "context element is not node 2");
  std::string storage;
  std::string_view input = preprocessInput(bytes, storage);
  TreeBuilderSettings settings;
  settings.contextElement = context;
  settings.contextName = contextName;
  buildTree(input, sink.document().atoms(), sink, settings);
  Document doc = sink.finish();
  doc.reparentChildren(fragmentRootId, documentId);
  return doc;
}

}  // namespace velarn::html
