/*
 * Carries out the tree builder's insertions on the Document that the sink owns. Element and
 * comment nodes are linked in as they are, while text is first offered to the Text node next to
 * the insertion point, so a run arriving in pieces ends up in one node. Attributes that arrive
 * later for an existing element only fill gaps and never replace a value.
 */
#include "html/document_sink.h"

#include <unordered_set>

#include "base/hash.h"

namespace velarn::html {
NodeId DocumentSink::createElement(const QualifiedName& name, AttributeList attributes,
                                   ElementFlags flags) {
  NodeId id = doc_.createElement(name, attributes, flags.source);
  doc_.addElement(id);
  return id;
}

void DocumentSink::appendChild(NodeId parent, NodeOrText child) {
  if (!child.isText()) return doc_.append(parent, *child.node);
  OptionalNodeId last = doc_.node(parent).lastChild;
  // Only the direct neighbour counts: after "ab", a comment and then "cd", the last child is the
  // comment, so "cd" gets its own node.
  if (last && doc_.node(*last).isText()) return doc_.appendText(*last, child.text);
  doc_.append(parent, doc_.createText(child.text));
}

void DocumentSink::appendBeforeSibling(NodeId sibling, NodeOrText child) {
  if (!child.isText()) return doc_.insertBefore(sibling, *child.node);
  OptionalNodeId previous = doc_.node(sibling).previousSibling;
  if (previous && doc_.node(*previous).isText()) return doc_.appendText(*previous, child.text);
  doc_.insertBefore(sibling, doc_.createText(child.text));
}

// Content goes in front of `element` while that has a parent; a detached one has no sibling
// position, so `previousElement` takes the content as its last child.
void DocumentSink::appendBasedOnParent(NodeId element, NodeId previousElement, NodeOrText child) {
  if (doc_.node(element).parent) appendBeforeSibling(element, child);
  else appendChild(previousElement, child);
}

void DocumentSink::appendDoctype(const DoctypeData& doctype) {
  doc_.append(documentId, doc_.createDoctype(doctype));
}

void DocumentSink::addAttributesIfMissing(NodeId element, AttributeList attributes) {
  VELARN_CHECK(doc_.node(element).isElement(), "not an element");
  // The element's own `class` lives in its ClassAttribute, which the name comparison
  // below never sees: a repeated `class` is dropped when the element has one and
  // becomes its ClassAttribute otherwise, so the element never carries two.
  struct NameHash {
    size_t operator()(const QualifiedName& n) const noexcept {
      return (size_t{n.local.hash()} * 31 + n.ns.hash()) * 31 + n.prefix.hash();
    }
  };
  std::unordered_set<QualifiedName, NameHash> present;
  for (const Attribute& a : doc_.attributes(element)) present.insert(a.name);
  for (const Attribute& a : attributes) {
    if (a.name.local == atoms::class_) {
      ElementData& e = doc_.element(element);
      if (e.hasClass) continue;
      e.hasClass = true;
      // keep() makes the value last as long as the document, whatever buffer the caller passed.
      e.classAttribute = ClassAttribute::fromValue(doc_.keep(a.value));
      continue;
    }
    // The insert both tests and records the name, so when the incoming list repeats a name, the
    // first value wins.
    if (!present.insert(a.name).second) continue;
    doc_.appendAttribute(element, a);
  }
}

}  // namespace velarn::html
