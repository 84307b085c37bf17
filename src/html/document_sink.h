#pragma once
// The TreeSink that builds a Document: creates nodes in the arena, merges adjacent
// text, and records every element, every `style` element and every stylesheet
// `link` element in creation order while the tree is built.

#include <span>
#include <string_view>

#include "html/document.h"
#include "html/tree_sink.h"

namespace velarn::html {

class DocumentSink final : public TreeSink {
 public:
  explicit DocumentSink(Document document) : doc_(std::move(document)) {}

  NodeId documentNode() override { return documentId; }
  QualifiedName elementName(NodeId element) override { return doc_.element(element).name; }
  NodeId createElement(const QualifiedName& name, std::span<const Attribute> attributes, ElementFlags flags) override;
  NodeId createComment(std::string_view text) override { return doc_.createComment(text); }
  void appendChild(NodeId parent, NodeOrText child) override;
  void appendBeforeSibling(NodeId sibling, NodeOrText child) override;
  void appendBasedOnParent(NodeId element, NodeId previousElement, NodeOrText child) override;
  void appendDoctype(std::string_view name, std::string_view publicId, std::string_view systemId) override;
  NodeId templateContents(NodeId templateElement) override { return templateElement; }
  bool sameNode(NodeId a, NodeId b) override { return a == b; }
  void setQuirksMode(QuirksMode) override {}
  void addAttributesIfMissing(NodeId element, std::span<const Attribute> attributes) override;
  void removeFromParent(NodeId node) override { doc_.detach(node); }
  void reparentChildren(NodeId node, NodeId newParent) override { doc_.reparentChildren(node, newParent); }
  void parseError(std::string_view) override {}

  /// The document access during the parse (for the fragment set-up).
  Document& document() noexcept { return doc_; }
  /// Hands the document back; the sink is done.
  Document finish() { return std::move(doc_); }

 private:
  Document doc_;
};

}  // namespace velarn::html
