#include "html/element_ref.h"

namespace velarn::html {
namespace {

// Walks sibling links from `start` in one direction until an element that counts as a
// sibling is found.
template <OptionalNodeId Node::*Link>
std::optional<ElementRef> siblingElement(const Document& doc, OptionalNodeId start) {
  for (OptionalNodeId cur = start; cur; cur = doc.node(*cur).*Link) {
    if (doc.node(*cur).isElement() && !isFragmentPlaceholder(doc, *cur)) return ElementRef(doc, *cur);
  }
  return std::nullopt;
}

}  // namespace

bool isFragmentPlaceholder(const Document& doc, NodeId id) {
  const Node& n = doc.node(id);
  if (n.parent != documentId || n.firstChild) return false;
  const ElementData* e = n.element();
  return e != nullptr && e->name.isHtml(atoms::html);
}

std::optional<ElementRef> asElement(const Document& doc, NodeId id) {
  if (!doc.node(id).isElement()) return std::nullopt;
  return ElementRef(doc, id);
}

std::optional<ElementRef> ElementRef::previousSiblingElement() const {
  return siblingElement<&Node::previousSibling>(*doc_, doc_->node(id_).previousSibling);
}

std::optional<ElementRef> ElementRef::nextSiblingElement() const {
  return siblingElement<&Node::nextSibling>(*doc_, doc_->node(id_).nextSibling);
}

std::optional<ElementRef> ElementRef::firstElementChild() const {
  return siblingElement<&Node::nextSibling>(*doc_, doc_->node(id_).firstChild);
}

bool ElementRef::isRoot() const {
  OptionalNodeId parent = doc_->node(id_).parent;
  return parent && doc_->node(*parent).kind() == NodeKind::Document;
}

bool ElementRef::isEmpty() const {
  for (NodeId child : doc_->children(id_)) {
    const Node& c = doc_->node(child);
    if (c.isElement()) return false;
    if (c.isText() && !doc_->text(c).empty()) return false;
  }
  return true;
}

bool ElementRef::hasId(std::string_view id) const noexcept {
  for (const Attribute& a : doc_->attributes(*data_)) {
    if (a.name.local == atoms::id && a.name.ns.empty() && !a.name.hasPrefix()) return a.value == id;
  }
  return false;
}

// Class names are case-sensitive (no-quirks mode).
bool ElementRef::hasClass(std::string_view name) const noexcept {
  if (name.empty() || !data_->hasClass) return false;
  const ClassAttribute& c = data_->classAttribute;
  std::string_view value = c.value;
  if (c.single) return name == value;
  // Not a single name, so the value holds a separator; a name as long as the whole
  // value would have to hold one too, and class names never do (comparing the
  // whole value would let `.a\20 b` match the class value "a b").
  if (name.size() >= value.size()) return false;
  uint64_t bit = 1ull << (hash32(name) % 64);
  if ((c.classMask & bit) == 0 || (c.classMask & 1) == 0) return false;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && ClassAttribute::isSeparator(value[i])) ++i;
    size_t start = i;
    while (i < value.size() && !ClassAttribute::isSeparator(value[i])) ++i;
    if (i - start == name.size() && value.compare(start, name.size(), name) == 0) return true;
  }
  return false;
}

bool ElementRef::isLink() const noexcept {
  const QualifiedName& n = data_->name;
  if (n.ns != atoms::ns_html || (n.local != atoms::a && n.local != atoms::area && n.local != atoms::link)) {
    return false;
  }
  for (const Attribute& a : doc_->attributes(*data_)) {
    if (a.name.local == atoms::href && a.name.ns.empty() && !a.name.hasPrefix()) return true;
  }
  return false;
}

}  // namespace velarn::html
