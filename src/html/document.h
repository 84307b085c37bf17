#pragma once
// The arena tree of one parsed document or fragment. Nodes live in one vector and
// refer to each other by NodeId; nothing is ever removed, detached nodes stay in the
// arena and in `elements`. Texts live in the document's TextArena,
// dynamic names in its AtomTable.

#include <cstdint>
#include <algorithm>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/atom.h"
#include "base/text_arena.h"
#include "html/node.h"

namespace velarn::html {

/// True when a `link` element's `rel` value makes it a stylesheet that applies: its
/// space-separated tokens (ASCII case-insensitive) include "stylesheet" and not
/// "alternate" (an alternative style sheet is off until the reader picks it).
bool isStylesheetRel(std::string_view rel) noexcept;

/// Records that never move once made, for nodes to point at: chunks that double in
/// size from a small first one (a small document stays small) up to a fixed size.
template <class T>
class StableStore {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  T* push(const T& value) {
    if (used_ == capacity_) {
      const size_t n = chunks_.empty() ? kFirstChunk : std::min(capacity_ * 2, kLargestChunk);
      chunks_.emplace_back(std::allocator<T>().allocate(n), Release{n});
      capacity_ = n;
      used_ = 0;
    }
    return std::construct_at(chunks_.back().get() + used_++, value);
  }
  /// A default record made in its place, for the caller to fill (no copy).
  T* emplace() {
    if (used_ == capacity_) return push(T{});
    return std::construct_at(chunks_.back().get() + used_++);
  }

 private:
  static constexpr size_t kFirstChunk = 16;
  static constexpr size_t kLargestChunk = 1024;
  struct Release {
    size_t count = 0;
    void operator()(T* chunk) const noexcept { std::allocator<T>().deallocate(chunk, count); }
  };
  std::vector<std::unique_ptr<T, Release>> chunks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

class Document {
 public:
  /// A new document: the placeholder node 0 and the document node 1, with room for
  /// `capacity` more nodes and element ids. The capacity is a hint and is clamped, so
  /// any value (up to SIZE_MAX) is safe.
  static Document withCapacity(size_t capacity);

  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  // --- node storage -------------------------------------------------------------

  Node& node(NodeId id) {
    VELARN_CHECK(id.value() < nodes_.size(), "NodeId out of range");
    return nodes_[id.value()];
  }
  const Node& node(NodeId id) const {
    VELARN_CHECK(id.value() < nodes_.size(), "NodeId out of range");
    return nodes_[id.value()];
  }
  /// All nodes, the placeholder at index 0 included.
  std::span<const Node> nodes() const noexcept { return nodes_; }
  size_t nodeCount() const noexcept { return nodes_.size(); }
  bool isElement(NodeId id) const { return node(id).isElement(); }
  /// The element record of `id`; aborts with "Not an element" for other nodes.
  const ElementData& element(NodeId id) const;
  ElementData& element(NodeId id);

  // --- node creation helpers (copy texts into the arena) ------------------------

  /// A detached element. The first attribute whose local name is `class` is taken
  /// out of the list (the last attribute moves into its place) and becomes the
  /// ClassAttribute. Attribute values are copied into the arena unless they lie in
  /// the borrowed input (see borrowFrom).
  /// With a non-empty `source` (the start tag held code blocks), `class` stays in the
  /// list too and the source follows the attributes (see ElementData::codeBlocks).
  NodeId createElement(const QualifiedName& name, AttributeList attributes, const TagSource& source = {});
  /// A detached Text node. A text that lies in the borrowed input is kept as its
  /// offset and length there; any other is copied into the arena.
  NodeId createText(std::string_view text);
  /// The text of a Text node; aborts with "Not a text node" for other nodes.
  std::string_view text(const Node& textNode) const {
    if (textNode.isBorrowedText()) return {borrowed_.data() + textNode.borrowedOffset(), textNode.borrowedLength()};
    const TextData* t = textNode.textRecord();
    VELARN_CHECK(t != nullptr, "Not a text node");
    return t->text.view();
  }
  std::string_view text(NodeId textNode) const { return text(node(textNode)); }
  /// Appends to an existing Text node (a borrowed text moves into the arena).
  void appendText(NodeId textNode, std::string_view text);
  NodeId createComment(std::string_view text);
  NodeId createCodeBlock(std::string_view text);
  /// A doctype with `name` only.
  NodeId createDoctype(std::string_view name);
  /// A doctype with the name, identifiers and flags of `doctype` (texts copied).
  NodeId createDoctype(const DoctypeData& doctype);
  NodeId createProcessingInstruction(std::string_view target, std::string_view data);

  /// The element's attribute list (without `class`, see ElementData).
  std::span<const Attribute> attributes(NodeId element) const;
  std::span<const Attribute> attributes(const ElementData& element) const noexcept {
    return {attributes_.data() + element.attrBegin, element.attrCount};
  }
  /// Appends an attribute to an element's list (it is never taken out as `class`).
  void appendAttribute(NodeId element, const Attribute& attribute);
  /// The value of the first attribute with `local` name in no namespace, or false.
  bool attributeValue(NodeId element, Atom local, std::string_view& out) const;

  // --- tree operations --------------------------------------------------------------

  void detach(NodeId node);
  void append(NodeId parent, NodeId child);
  void insertBefore(NodeId sibling, NodeId node);
  void reparentChildren(NodeId node, NodeId newParent);

  /// Iterates the children of a node, from firstChild along nextSibling.
  class ChildRange {
   public:
    class Iterator {
     public:
      Iterator(const Document* doc, uint32_t raw) : doc_(doc), raw_(raw) {}
      NodeId operator*() const { return NodeId(raw_); }
      Iterator& operator++() {
        raw_ = doc_->nodes_[raw_].nextSibling.raw();
        return *this;
      }
      bool operator!=(const Iterator& o) const { return raw_ != o.raw_; }
      bool operator==(const Iterator& o) const { return raw_ == o.raw_; }

     private:
      const Document* doc_;
      uint32_t raw_;
    };
    ChildRange(const Document* doc, uint32_t first) : doc_(doc), first_(first) {}
    Iterator begin() const { return {doc_, first_}; }
    Iterator end() const { return {doc_, 0}; }

   private:
    const Document* doc_;
    uint32_t first_;
  };
  ChildRange children(NodeId node) const { return {this, this->node(node).firstChild.raw()}; }

  // --- recorded elements --------------------------------------------------------------

  /// Records an element in `elements` (the tree builder's sink does it for every
  /// element it creates).
  void addElement(NodeId id) { elements_.push_back(id); }
  /// Every element created, in creation order, detached ones included.
  const std::vector<NodeId>& elements() const noexcept { return elements_; }

  TextArena& arena() noexcept { return *arena_; }
  AtomTable& atoms() noexcept { return *atoms_; }

  /// Perf: texts that lie inside `input` are kept as views of it from now on,
  /// not copied into the arena. The caller guarantees that `input` outlives the
  /// document.
  /// Texts kept as offsets refer to it, so it is set once, before the first node.
  void borrowFrom(std::string_view input) {
    VELARN_CHECK(borrowed_.empty() && nodes_.size() <= 2, "borrowed input set once, before any node");
    borrowed_ = input;
  }
  /// `text` as the document keeps it: a view of the borrowed input when it lies
  /// inside it, else a copy in the arena.
  std::string_view keep(std::string_view text) {
    return inBorrowed(text) ? text : arena_->copy(text);
  }
  const AtomTable& atoms() const noexcept { return *atoms_; }

  /// True when parsing stopped at ParseLimits::maxReopenedBytes: the tree holds what
  /// was built up to there (a consistent tree) and the rest of the input was not read.
  bool reopenLimitReached() const noexcept { return reopenLimitReached_; }
  void setReopenLimitReached() noexcept { reopenLimitReached_ = true; }

 private:
  Document() = default;

  /// Appends a detached node of `kind` with `record` (kept in the document's
  /// storage) and returns its id.
  template <class T>
  NodeId pushNode(NodeKind kind, StableStore<T>& store, const T& record) {
    return pushNode(Node(kind, store.push(record)));
  }
  NodeId pushNode(const Node& node) {
    // Perf: inline while the vector has room; growing, and running out of ids (which
    // aborts), out of line.
    if (nodes_.size() == nodes_.capacity() || nodes_.size() >= UINT32_MAX) [[unlikely]]
      return pushNodeGrowing(node);
    nodes_.push_back(node);
    return NodeId(static_cast<uint32_t>(nodes_.size() - 1));
  }
  NodeId pushNodeGrowing(const Node& node);

  std::vector<Node> nodes_;
  // The records nodes point at, one store per kind.
  StableStore<ElementData> elementRecords_;
  StableStore<TextData> textRecords_;
  StableStore<CommentData> commentRecords_;
  StableStore<DoctypeData> doctypeRecords_;
  StableStore<ProcessingInstructionData> instructionRecords_;
  StableStore<CodeBlockData> codeBlockRecords_;
  std::vector<NodeId> elements_;
  std::vector<Attribute> attributes_;
  // Behind pointers so that moving a Document keeps atoms and texts where they are.
  std::unique_ptr<TextArena> arena_;
  std::unique_ptr<AtomTable> atoms_;
  std::string_view borrowed_;
  bool reopenLimitReached_ = false;

  bool inBorrowed(std::string_view text) const noexcept {
    // Compared as addresses: `text` may point anywhere.
    auto p = reinterpret_cast<uintptr_t>(text.data());
    auto b = reinterpret_cast<uintptr_t>(borrowed_.data());
    return !borrowed_.empty() && p >= b && p - b <= borrowed_.size() && text.size() <= borrowed_.size() - (p - b);
  }
};

}  // namespace velarn::html
