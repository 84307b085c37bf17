#pragma once
// ElementRef: a borrowed view of one element of a Document, answering the questions
// selector matching asks (parent and sibling navigation, names, id, classes,
// attributes, links). It holds no state of its own and is made on demand.

#include <optional>
#include <string_view>

#include "html/document.h"

namespace velarn::html {

class ElementRef {
 public:
  /// A view of `id`, which must be an element ("Not an element" otherwise).
  ElementRef(const Document& doc, NodeId id) : doc_(&doc), id_(id), data_(&doc.element(id)) {}

  const Document& document() const noexcept { return *doc_; }
  NodeId id() const noexcept { return id_; }
  const ElementData& data() const noexcept { return *data_; }

  /// The element's NodeId as a number: its identity in the matcher's caches.
  uint32_t identity() const noexcept { return id_.value(); }
  friend bool operator==(const ElementRef& a, const ElementRef& b) noexcept { return a.id_ == b.id_; }

  /// The parent when it is an element (none for the document node or no parent).
  std::optional<ElementRef> parentElement() const {
    // Perf: the matcher's hottest question, answered inline. Links always name
    // nodes of the same document.
    const uint32_t parent = doc_->nodes()[id_.value()].parent.raw();
    if (parent == 0) return std::nullopt;
    const ElementData* e = doc_->nodes()[parent].element();
    if (e == nullptr) return std::nullopt;
    return ElementRef(*doc_, NodeId(parent), e);
  }
  /// The nearest element sibling before / after this one. The empty `html` element
  /// that fragment parsing leaves in front of the fragment's top-level nodes is not
  /// a sibling of them: it is skipped.
  std::optional<ElementRef> previousSiblingElement() const;
  std::optional<ElementRef> nextSiblingElement() const;
  /// The first child that is an element.
  std::optional<ElementRef> firstElementChild() const;

  /// The parent is the document node (after a fragment parse: every top-level
  /// element of the fragment).
  bool isRoot() const;
  /// No child is an element or a non-empty Text node.
  bool isEmpty() const;
  /// In the HTML namespace (the document always counts as an HTML document).
  bool isHtmlElementInHtmlDocument() const noexcept { return data_->name.ns == atoms::ns_html; }
  Atom localName() const noexcept { return data_->name.local; }
  Atom namespaceUrl() const noexcept { return data_->name.ns; }
  /// Same prefix, namespace and local name.
  bool isSameType(const ElementRef& other) const noexcept { return data_->name == other.data_->name; }
  /// The first `id` attribute (empty namespace, no prefix) equals `id` byte for byte.
  bool hasId(std::string_view id) const noexcept;
  /// `name` is one of the class names (case-sensitive), rejected early through the
  /// length and the class mask.
  bool hasClass(std::string_view name) const noexcept;
  /// An `a`, `area` or `link` HTML element with an `href` attribute.
  bool isLink() const noexcept;

  /// Calls `test(value)` for the attribute values named `local`: with `anyNamespace`
  /// every attribute with that local name, otherwise the first one in the empty
  /// namespace without prefix. The `class` attribute takes part (ahead of the list)
  /// as an attribute in the empty namespace. True when a call returned true.
  template <class F>
  bool anyAttribute(bool anyNamespace, Atom local, F&& test) const {
    if (local == atoms::class_ && data_->hasClass) {
      // The first `class` attribute, kept apart from the list, comes first.
      bool passed = test(data_->classAttribute.value);
      if (passed || !anyNamespace) return passed;
    }
    for (const Attribute& a : doc_->attributes(*data_)) {
      if (a.name.local != local) continue;
      if (anyNamespace) {
        if (test(a.value)) return true;
        continue;
      }
      if (a.name.ns.empty() && !a.name.hasPrefix()) return test(a.value);
    }
    return false;
  }

 private:
  ElementRef(const Document& doc, NodeId id, const ElementData* data) noexcept : doc_(&doc), id_(id), data_(data) {}

  const Document* doc_;
  NodeId id_;
  const ElementData* data_;
};

/// A view of `id` when it is an element; none otherwise.
std::optional<ElementRef> asElement(const Document& doc, NodeId id);

/// Whether `id` is the placeholder `html` element a fragment parse leaves under the
/// document node: an HTML `html` element, child of the document node, without
/// children (a parsed document's `html` element always holds `head` and `body`).
bool isFragmentPlaceholder(const Document& doc, NodeId id);

}  // namespace velarn::html
