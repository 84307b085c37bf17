#pragma once
// A TreeSink for the html5lib tree-construction tests: builds its own small tree
// (with template contents kept apart, as the DOM does) and prints it in the
// html5lib "| <html>" dump format.

#include <cstdint>
#include <string>
#include <vector>

#include "html/tree_sink.h"

namespace velarn::testing {

class Html5libDumpSink final : public html::TreeSink {
 public:
  Html5libDumpSink();

  html::NodeId documentNode() override { return html::NodeId(1); }
  html::QualifiedName elementName(html::NodeId element) override;
  html::NodeId createElement(const html::QualifiedName& name, html::AttributeList attributes,
                             html::ElementFlags flags) override;
  html::NodeId createComment(std::string_view text) override;
  void appendChild(html::NodeId parent, html::NodeOrText child) override;
  void appendBeforeSibling(html::NodeId sibling, html::NodeOrText child) override;
  void appendBasedOnParent(html::NodeId element, html::NodeId previousElement, html::NodeOrText child) override;
  void appendDoctype(const html::DoctypeData& doctype) override;
  html::NodeId templateContents(html::NodeId templateElement) override;
  bool sameNode(html::NodeId a, html::NodeId b) override { return a == b; }
  void setQuirksMode(html::QuirksMode) override {}
  void addAttributesIfMissing(html::NodeId element, html::AttributeList attributes) override;
  void removeFromParent(html::NodeId node) override;
  void reparentChildren(html::NodeId node, html::NodeId newParent) override;
  void parseError(std::string_view) override {}
  void maybeCloneOptionIntoSelectedContent(html::NodeId option) override;

  /// The dump of the document node's children.
  std::string dumpDocument() const;
  /// The dump of the children of the document's first element (a fragment's root).
  std::string dumpFragment() const;

 private:
  enum class Kind : uint8_t { Document, Doctype, Element, Text, Comment, Contents };
  struct OwnedAttribute {
    html::QualifiedName name;
    std::string value;
  };
  struct Item {
    Kind kind;
    html::QualifiedName name;
    std::vector<OwnedAttribute> attributes;
    std::string text;  // text, comment, doctype name
    std::string publicId, systemId;
    uint32_t parent = 0;
    uint32_t contents = 0;  // a template's contents node
    std::vector<uint32_t> children;
  };

  uint32_t add(Item item);
  bool isHtml(uint32_t node, Atom local) const;
  bool hasAttribute(uint32_t node, Atom local) const;
  uint32_t nearestAncestorSelect(uint32_t option) const;
  bool selectedness(uint32_t option, uint32_t select) const;
  uint32_t enabledSelectedContent(uint32_t select) const;
  uint32_t cloneSubtree(uint32_t node);
  void detach(uint32_t node);
  void insert(uint32_t parent, size_t position, html::NodeOrText child);
  void dump(uint32_t node, int depth, std::string& out) const;

  std::vector<Item> items_;
  bool sawSelectedContent_ = false;
};

}  // namespace velarn::testing
