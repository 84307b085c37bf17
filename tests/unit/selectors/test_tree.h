#pragma once
// A small element tree of the tests' own that satisfies ElementView and nothing more:
// the matcher is tested here on the concept alone, as any host would use it (the
// HTML document's element view is tested with the inliner, which composes the two).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/atom.h"
#include "selectors/element_view.h"

namespace velarn::selectors::testing {

class TestTree;

/// One element of a TestTree.
class TestElement {
 public:
  TestElement(const TestTree& tree, uint32_t index) : tree_(&tree), index_(index) {}

  uint32_t identity() const { return index_; }
  std::optional<TestElement> parentElement() const;
  std::optional<TestElement> previousSiblingElement() const { return sibling(-1); }
  std::optional<TestElement> nextSiblingElement() const { return sibling(+1); }
  std::optional<TestElement> firstElementChild() const;
  bool isRoot() const;
  bool isEmpty() const;
  bool isHtmlElementInHtmlDocument() const { return namespaceUrl() == atoms::ns_html; }
  Atom localName() const;
  Atom namespaceUrl() const;
  bool isSameType(const TestElement& other) const {
    return localName() == other.localName() && namespaceUrl() == other.namespaceUrl();
  }
  bool hasId(std::string_view id) const;
  bool hasClass(std::string_view name) const;
  bool isLink() const;
  template <class F>
  bool anyAttribute(bool anyNamespace, Atom name, F&& test) const;

 private:
  std::optional<TestElement> sibling(int step) const;

  const TestTree* tree_;
  uint32_t index_;
};

/// Nodes in an arena: node 0 is the document; elements and text nodes below it.
class TestTree {
 public:
  struct Node {
    bool element = false;
    Atom local;
    Atom ns;
    std::vector<std::pair<Atom, std::string>> attributes;
    std::string text;
    uint32_t parent = 0;
    std::vector<uint32_t> children;
  };

  TestTree() { nodes_.emplace_back(); }

  /// An element appended to `parent` (0: the document), in the HTML namespace unless
  /// `ns` says otherwise.
  uint32_t element(uint32_t parent, std::string_view local,
                   std::vector<std::pair<std::string_view, std::string_view>> attributes = {},
                   Atom ns = atoms::ns_html) {
    Node n;
    n.element = true;
    n.local = atoms_.intern(local);
    n.ns = ns;
    for (auto& [name, value] : attributes) n.attributes.emplace_back(atoms_.intern(name), std::string(value));
    return append(parent, std::move(n));
  }
  uint32_t text(uint32_t parent, std::string_view value) {
    Node n;
    n.text = std::string(value);
    return append(parent, std::move(n));
  }

  const Node& node(uint32_t i) const { return nodes_[i]; }
  uint32_t size() const { return static_cast<uint32_t>(nodes_.size()); }
  AtomTable& atoms() { return atoms_; }
  const AtomTable& atoms() const { return atoms_; }
  /// The first attribute `name` of element `i`, if any.
  const std::string* attribute(uint32_t i, std::string_view name) const {
    Atom a;
    if (!atoms_.find(name, a)) return nullptr;
    for (const auto& [n, v] : nodes_[i].attributes)
      if (n == a) return &v;
    return nullptr;
  }

 private:
  uint32_t append(uint32_t parent, Node n) {
    n.parent = parent;
    nodes_.push_back(std::move(n));
    const uint32_t id = static_cast<uint32_t>(nodes_.size() - 1);
    nodes_[parent].children.push_back(id);
    return id;
  }

  AtomTable atoms_;
  std::vector<Node> nodes_;
};

inline std::optional<TestElement> TestElement::parentElement() const {
  const uint32_t p = tree_->node(index_).parent;
  if (p == 0) return std::nullopt;
  return TestElement(*tree_, p);
}

inline std::optional<TestElement> TestElement::sibling(int step) const {
  const auto& siblings = tree_->node(tree_->node(index_).parent).children;
  size_t at = 0;
  while (siblings[at] != index_) ++at;
  for (size_t i = at + static_cast<size_t>(step); i < siblings.size(); i += static_cast<size_t>(step)) {
    if (tree_->node(siblings[i]).element) return TestElement(*tree_, siblings[i]);
  }
  return std::nullopt;
}

inline std::optional<TestElement> TestElement::firstElementChild() const {
  for (uint32_t c : tree_->node(index_).children)
    if (tree_->node(c).element) return TestElement(*tree_, c);
  return std::nullopt;
}

inline bool TestElement::isRoot() const { return tree_->node(index_).parent == 0; }

inline bool TestElement::isEmpty() const {
  for (uint32_t c : tree_->node(index_).children) {
    const TestTree::Node& n = tree_->node(c);
    if (n.element || !n.text.empty()) return false;
  }
  return true;
}

inline Atom TestElement::localName() const { return tree_->node(index_).local; }
inline Atom TestElement::namespaceUrl() const { return tree_->node(index_).ns; }

inline bool TestElement::hasId(std::string_view id) const {
  const std::string* v = tree_->attribute(index_, "id");
  return v != nullptr && *v == id;
}

inline bool TestElement::hasClass(std::string_view name) const {
  const std::string* v = tree_->attribute(index_, "class");
  if (v == nullptr || name.empty()) return false;
  size_t i = 0;
  while (i < v->size()) {
    while (i < v->size() && (*v)[i] == ' ') ++i;
    size_t start = i;
    while (i < v->size() && (*v)[i] != ' ') ++i;
    if (std::string_view(*v).substr(start, i - start) == name) return true;
  }
  return false;
}

inline bool TestElement::isLink() const {
  const Atom l = localName();
  return isHtmlElementInHtmlDocument() && (l == atoms::a || l == atoms::area || l == atoms::link) &&
         tree_->attribute(index_, "href") != nullptr;
}

template <class F>
bool TestElement::anyAttribute(bool, Atom name, F&& test) const {
  // No attribute of this tree has a namespace or a prefix: the first one named
  // `name` is the only candidate either way.
  for (const auto& [n, v] : tree_->node(index_).attributes)
    if (n == name) return test(std::string_view(v));
  return false;
}

static_assert(ElementView<TestElement>);

}  // namespace velarn::selectors::testing
