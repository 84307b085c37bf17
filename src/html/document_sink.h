#pragma once
// The TreeSink that builds a Document: creates nodes in the arena, merges adjacent
// text, and records every element in creation order while the tree is built.
// SinkLayer lets a consumer see the tree builder's callbacks on their way to it.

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
  NodeId createElement(const QualifiedName& name, AttributeList attributes, ElementFlags flags) override;
  NodeId createComment(std::string_view text) override { return doc_.createComment(text); }
  NodeId createCodeBlock(std::string_view text) override { return doc_.createCodeBlock(text); }
  void appendChild(NodeId parent, NodeOrText child) override;
  void appendBeforeSibling(NodeId sibling, NodeOrText child) override;
  void appendBasedOnParent(NodeId element, NodeId previousElement, NodeOrText child) override;
  void appendDoctype(const DoctypeData& doctype) override;
  NodeId templateContents(NodeId templateElement) override { return templateElement; }
  bool sameNode(NodeId a, NodeId b) override { return a == b; }
  void setQuirksMode(QuirksMode) override {}
  void addAttributesIfMissing(NodeId element, AttributeList attributes) override;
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

/// A TreeSink placed in front of the DocumentSink: parseDocument and parseFragment,
/// when given a layer, attach it to the document's sink and build the tree through it.
/// Every callback forwards to `inner()` unchanged; a consumer that needs to note what
/// the parser creates (without the document storing it) overrides the callbacks it
/// watches and forwards them in turn.
class SinkLayer : public TreeSink {
 public:
  /// Called by the parser before the first callback.
  void attach(DocumentSink& inner) noexcept { inner_ = &inner; }

  NodeId documentNode() override { return inner().documentNode(); }
  QualifiedName elementName(NodeId element) override { return inner().elementName(element); }
  NodeId createElement(const QualifiedName& name, AttributeList attributes, ElementFlags flags) override {
    return inner().createElement(name, attributes, flags);
  }
  NodeId createComment(std::string_view text) override { return inner().createComment(text); }
  NodeId createCodeBlock(std::string_view text) override { return inner().createCodeBlock(text); }
  void appendChild(NodeId parent, NodeOrText child) override { inner().appendChild(parent, child); }
  void appendBeforeSibling(NodeId sibling, NodeOrText child) override { inner().appendBeforeSibling(sibling, child); }
  void appendBasedOnParent(NodeId element, NodeId previousElement, NodeOrText child) override {
    inner().appendBasedOnParent(element, previousElement, child);
  }
  void appendDoctype(const DoctypeData& doctype) override { inner().appendDoctype(doctype); }
  NodeId templateContents(NodeId templateElement) override { return inner().templateContents(templateElement); }
  bool sameNode(NodeId a, NodeId b) override { return inner().sameNode(a, b); }
  void setQuirksMode(QuirksMode mode) override { inner().setQuirksMode(mode); }
  void addAttributesIfMissing(NodeId element, AttributeList attributes) override {
    inner().addAttributesIfMissing(element, attributes);
  }
  void removeFromParent(NodeId node) override { inner().removeFromParent(node); }
  void reparentChildren(NodeId node, NodeId newParent) override { inner().reparentChildren(node, newParent); }
  void parseError(std::string_view message) override { inner().parseError(message); }
  void markScriptAlreadyStarted(NodeId script) override { inner().markScriptAlreadyStarted(script); }
  void pop(NodeId element) override { inner().pop(element); }
  void maybeCloneOptionIntoSelectedContent(NodeId option) override {
    inner().maybeCloneOptionIntoSelectedContent(option);
  }
  void associateWithForm(NodeId element, NodeId form) override { inner().associateWithForm(element, form); }
  void setCurrentLine(uint64_t line) override { inner().setCurrentLine(line); }
  bool attachDeclarativeShadow(NodeId host, NodeId templateElement, AttributeList attributes) override {
    return inner().attachDeclarativeShadow(host, templateElement, attributes);
  }

 protected:
  DocumentSink& inner() const {
    VELARN_CHECK(inner_ != nullptr, "SinkLayer not attached");
    return *inner_;
  }

 private:
  DocumentSink* inner_ = nullptr;
};

}  // namespace velarn::html
