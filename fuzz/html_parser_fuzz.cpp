// Parses arbitrary bytes as a document and as a fragment and checks the tree: every
// child chain is consistently linked both ways, every node is reached at most once
// (no cycles), and every text is well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "html/parser.h"

namespace {

using velarn::html::Document;
using velarn::html::NodeId;
using velarn::html::OptionalNodeId;

void require(bool ok) {
  if (!ok) std::abort();
}

void checkTree(const Document& doc) {
  std::vector<uint8_t> seen(doc.nodeCount(), 0);
  std::vector<NodeId> work{velarn::html::documentId};
  while (!work.empty()) {
    NodeId parent = work.back();
    work.pop_back();
    require(!seen[parent.value()]);
    seen[parent.value()] = 1;
    const auto& p = doc.node(parent);
    OptionalNodeId previous;
    for (NodeId child : doc.children(parent)) {
      const auto& c = doc.node(child);
      require(c.parent == parent);
      require(c.previousSibling == previous);
      if (c.isText()) {
        require(!doc.text(c).empty());
        require(velarn::utf8::isValid(doc.text(c)));
      }
      if (auto* comment = c.comment()) require(velarn::utf8::isValid(comment->text));
      if (const auto* e = c.element()) {
        for (const auto& a : doc.attributes(*e)) require(velarn::utf8::isValid(a.value));
      }
      previous = child;
      work.push_back(child);
    }
    require(p.lastChild == previous);
  }
  for (NodeId id : doc.elements()) require(doc.isElement(id));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkTree(velarn::html::parseDocument(bytes, size));
  Document fragment = velarn::html::parseFragment(bytes, 0);
  checkTree(fragment);
  require(fragment.elements().size() >= 2);
  return 0;
}
