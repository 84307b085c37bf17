#pragma once
// The callbacks through which the tree builder builds a tree. The builder never looks
// at the tree itself: it keeps its own record of the open elements and asks the sink
// to create, insert and move nodes. Nodes are named by NodeId; a sink hands out small
// dense ids (the builder indexes per-node flags by them).

#include <cstdint>
#include <span>
#include <string_view>

#include "html/node.h"

namespace velarn::html {

enum class QuirksMode : uint8_t { NoQuirks, LimitedQuirks, Quirks };

/// Facts the builder knows about an element when it creates it.
struct ElementFlags {
  bool isTemplate = false;
  bool mathmlAnnotationXmlIntegrationPoint = false;
  /// The attribute source when the start tag held code blocks.
  TagSource source;
};

/// A node to insert, or a run of text to insert (merged with a neighbouring Text
/// node by the sink).
struct NodeOrText {
  OptionalNodeId node;
  std::string_view text;

  static NodeOrText ofNode(NodeId id) noexcept { return {id, {}}; }
  static NodeOrText ofText(std::string_view t) noexcept { return {{}, t}; }
  bool isText() const noexcept { return !node; }
};

class TreeSink {
 public:
  virtual ~TreeSink() = default;

  virtual NodeId documentNode() = 0;
  virtual QualifiedName elementName(NodeId element) = 0;
  /// A new detached element. Attribute texts are views that end with the callback.
  virtual NodeId createElement(const QualifiedName& name, AttributeList attributes,
                               ElementFlags flags) = 0;
  virtual NodeId createComment(std::string_view text) = 0;
  /// A new detached node holding a code block of the input, written back as it is.
  /// Sinks that keep no such nodes get a comment.
  virtual NodeId createCodeBlock(std::string_view text) { return createComment(text); }
  /// Inserts as the last child of `parent` (moving a node that has a parent).
  virtual void appendChild(NodeId parent, NodeOrText child) = 0;
  /// Inserts right before `sibling`.
  virtual void appendBeforeSibling(NodeId sibling, NodeOrText child) = 0;
  /// Foster parenting: before `element` when it has a parent, else into `previousElement`.
  virtual void appendBasedOnParent(NodeId element, NodeId previousElement, NodeOrText child) = 0;
  /// The document's doctype; its texts are views that end with the callback.
  virtual void appendDoctype(const DoctypeData& doctype) = 0;
  /// The node that holds a template element's contents.
  virtual NodeId templateContents(NodeId templateElement) = 0;
  virtual bool sameNode(NodeId a, NodeId b) = 0;
  virtual void setQuirksMode(QuirksMode mode) = 0;
  /// Adds each attribute whose name the element does not carry yet.
  virtual void addAttributesIfMissing(NodeId element, AttributeList attributes) = 0;
  virtual void removeFromParent(NodeId node) = 0;
  /// Moves all children of `node`, in order, to the end of `newParent`.
  virtual void reparentChildren(NodeId node, NodeId newParent) = 0;
  virtual void parseError(std::string_view message) = 0;

  // Notifications a sink may ignore.
  virtual void markScriptAlreadyStarted(NodeId /*script*/) {}
  /// The element left the stack of open elements.
  virtual void pop(NodeId /*element*/) {}
  /// An HTML `option` element was popped off the stack of open elements (the builder
  /// pops every element left open when the input ends). A sink that keeps a live DOM
  /// runs "maybe clone an option into selectedcontent" here: when the option is its
  /// select's selected option and the select has an enabled `selectedcontent`, the
  /// option's children are cloned into it, replacing what it held.
  /// https://html.spec.whatwg.org/multipage/form-elements.html#maybe-clone-an-option-into-selectedcontent
  virtual void maybeCloneOptionIntoSelectedContent(NodeId /*option*/) {}
  virtual void associateWithForm(NodeId /*element*/, NodeId /*form*/) {}
  virtual void setCurrentLine(uint64_t /*line*/) {}
  /// A `template` start tag with `shadowrootmode` "open" or "closed" asks for a
  /// declarative shadow root on `host`. Only declining is supported: the builder
  /// inserts the template as an ordinary element whatever the answer.
  virtual bool attachDeclarativeShadow(NodeId /*host*/, NodeId /*templateElement*/,
                                       AttributeList /*attributes*/) {
    return false;
  }
};

}  // namespace velarn::html
