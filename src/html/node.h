#pragma once
// Node records of the document arena. Every record is trivially copyable: texts are
// views into the document's TextArena, the borrowed input or static storage, and
// names are atoms, so a node costs no allocation of its own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/atom.h"
#include "base/check.h"
#include "base/text_arena.h"
#include "html/token.h"

namespace velarn::html {

/// Index of a node in `Document::nodes`. Never 0: 0 means "no node" in links.
class NodeId {
 public:
  constexpr explicit NodeId(uint32_t value) : value_(value) { VELARN_CHECK(value != 0, "Value is zero"); }
  constexpr uint32_t value() const noexcept { return value_; }
  friend constexpr bool operator==(NodeId, NodeId) = default;
  friend constexpr auto operator<=>(NodeId, NodeId) = default;

 private:
  uint32_t value_;
};

/// The document node's id.
inline constexpr NodeId documentId{1};

/// A link that may be absent; stored as the raw index with 0 for none.
class OptionalNodeId {
 public:
  constexpr OptionalNodeId() noexcept = default;
  constexpr OptionalNodeId(NodeId id) noexcept : raw_(id.value()) {}  // NOLINT: implicit by design
  constexpr explicit operator bool() const noexcept { return raw_ != 0; }
  constexpr bool has_value() const noexcept { return raw_ != 0; }
  constexpr NodeId operator*() const { return NodeId(raw_); }
  constexpr NodeId value() const { return NodeId(raw_); }
  constexpr uint32_t raw() const noexcept { return raw_; }
  friend constexpr bool operator==(OptionalNodeId, OptionalNodeId) = default;
  friend constexpr bool operator==(OptionalNodeId a, NodeId b) noexcept { return a.raw_ == b.value(); }

 private:
  uint32_t raw_ = 0;
};

/// An element or attribute name. `prefix` is the empty atom when there is none
/// (a real prefix is never empty).
struct QualifiedName {
  Atom prefix;
  Atom ns;
  Atom local;

  static QualifiedName html(Atom local) noexcept { return {Atom(), atoms::ns_html, local}; }
  /// An attribute as written in HTML: no namespace, no prefix.
  static QualifiedName attribute(Atom local) noexcept { return {Atom(), Atom(), local}; }
  bool hasPrefix() const noexcept { return !prefix.empty(); }
  bool isHtml(Atom name) const noexcept { return ns == atoms::ns_html && local == name; }
  friend bool operator==(const QualifiedName&, const QualifiedName&) = default;
};

struct Attribute {
  QualifiedName name;
  std::string_view value;
};

/// The attributes of a start tag as the tree builder hands them over, without a copy:
/// either the token's own (names in no namespace, as HTML elements carry them) or
/// attribute records with adjusted names (foreign elements). Elements yield
/// Attribute values; the views end with the callback that received the list.
class AttributeList {
 public:
  constexpr AttributeList() noexcept = default;
  AttributeList(std::span<const Attribute> attributes) noexcept  // NOLINT: implicit by design
      : records_(attributes.data()), size_(attributes.size()) {}
  AttributeList(const Attribute* attributes, size_t size) noexcept : records_(attributes), size_(size) {}
  AttributeList(std::span<const TokenAttribute> attributes) noexcept  // NOLINT: implicit by design
      : tokens_(attributes.data()), size_(attributes.size()) {}
  template <class R>
    requires(std::is_convertible_v<const R&, std::span<const Attribute>> &&
             !std::is_same_v<std::remove_cvref_t<R>, std::span<const Attribute>>)
  AttributeList(const R& attributes) noexcept  // NOLINT: implicit by design
      : AttributeList(std::span<const Attribute>(attributes)) {}

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  Attribute operator[](size_t i) const noexcept {
    if (tokens_ != nullptr) return {QualifiedName::attribute(tokens_[i].name), tokens_[i].value};
    return records_[i];
  }

  class Iterator {
   public:
    using value_type = Attribute;
    using difference_type = std::ptrdiff_t;
    Iterator() noexcept = default;
    Iterator(const AttributeList* list, size_t i) noexcept : list_(list), i_(i) {}
    Attribute operator*() const noexcept { return (*list_)[i_]; }
    Iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    Iterator operator++(int) noexcept {
      Iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.i_ == b.i_; }

   private:
    const AttributeList* list_ = nullptr;
    size_t i_ = 0;
  };
  Iterator begin() const noexcept { return {this, 0}; }
  Iterator end() const noexcept { return {this, size_}; }

 private:
  const Attribute* records_ = nullptr;
  const TokenAttribute* tokens_ = nullptr;
  size_t size_ = 0;
};

/// The attribute source of a start tag that holds code blocks (in place of
/// attributes, in attribute names or values): the text between the tag name and the
/// closing '>' as written, and the range in it of the first `style` attribute's value.
struct TagSource {
  std::string_view attributes;
  bool hasStyleValue = false;
  uint32_t styleValueBegin = 0;
  uint32_t styleValueEnd = 0;
};

/// The `class` attribute, kept apart from the attribute list.
struct ClassAttribute {
  /// The whole attribute value as written.
  std::string_view value;
  /// Bit 0 plus bit (hash32(name) % 64) for every class name; 0 when `single`.
  uint64_t classMask = 0;
  /// The value is exactly one class name (no separators anywhere). Last, so that
  /// the fields after a ClassAttribute in ElementData fill its padding.
  bool single = false;

  /// True for the five separators of class names: space, tab, LF, CR, FF.
  static constexpr bool isSeparator(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  }
  static ClassAttribute fromValue(std::string_view value) noexcept;
  /// Calls `f(name)` for each class name of `value`: its non-empty pieces between
  /// separators, in order.
  template <class F>
  static void forEachName(std::string_view value, F&& f) {
    size_t i = 0;
    while (i < value.size()) {
      while (i < value.size() && isSeparator(value[i])) ++i;
      size_t start = i;
      while (i < value.size() && !isSeparator(value[i])) ++i;
      if (i > start) f(value.substr(start, i - start));
    }
  }
};

struct ElementData {
  QualifiedName name;
  // Perf: the flags and counts below sit in the class attribute's tail padding,
  // which keeps ElementData at 64 bytes and a Node at 96.
  [[no_unique_address]] ClassAttribute classAttribute;
  bool hasClass = false;
  /// The start tag held code blocks (see TagSource). The attribute list then keeps
  /// every attribute whose name holds no block, `class` included, in source order,
  /// followed by the tag's source text as entries with an empty name: one holding
  /// all of it, or (with a `style` value) three: the text before the value, the
  /// value and the text after it.
  bool codeBlocks = false;
  /// The attribute list is the range [attrBegin, attrBegin + attrCount) of the
  /// document's attribute storage; attrCapacity slots are reserved there.
  uint32_t attrBegin = 0;
  uint32_t attrCount = 0;
  uint32_t attrCapacity = 0;
};

enum class NodeKind : uint8_t { Document, Doctype, Text, Comment, Element, ProcessingInstruction, CodeBlock };

/// The record of a Text node whose text lives in the document's arena (a text that
/// was copied, or grew by appends). A text that lies in the borrowed input needs no
/// record: the node holds its offset and length there (see Node::isBorrowedText).
struct TextData {
  GrowableText text;
};
struct CommentData {
  std::string_view text;
};
struct ProcessingInstructionData {
  std::string_view target;
  std::string_view data;
};
/// A code block of a template language, as written in the input.
struct CodeBlockData {
  std::string_view text;
};

/// One node of the tree: its links and its kind. What only one kind holds (an
/// element's name and attributes, a text) lives in a record of that kind in the
/// document's storage, where it never moves; the node points at it. The document
/// node has no record, and neither has a Text node whose text lies in the input the
/// document borrows: it holds the text's 32-bit offset and length there instead.
/// A text is read through Document::text.
class Node {
 public:
  OptionalNodeId parent;
  OptionalNodeId nextSibling;
  OptionalNodeId previousSibling;
  OptionalNodeId firstChild;
  OptionalNodeId lastChild;

  Node() noexcept = default;
  /// A detached node of `kind` with its record (null for the document node).
  Node(NodeKind kind, void* record) noexcept : kind_(kind), record_(record) {}
  /// A detached Text node for the bytes [offset, offset + length) of the borrowed input.
  static Node borrowedText(uint32_t offset, uint32_t length) noexcept {
    Node n;
    n.kind_ = NodeKind::Text;
    n.borrowed_ = true;
    n.span_ = {offset, length};
    return n;
  }

  NodeKind kind() const noexcept { return kind_; }
  bool isElement() const noexcept { return kind_ == NodeKind::Element; }
  bool isText() const noexcept { return kind_ == NodeKind::Text; }
  /// The record of this node's kind, or null for a node of another kind.
  ElementData* element() noexcept { return as<ElementData>(NodeKind::Element); }
  const ElementData* element() const noexcept { return as<ElementData>(NodeKind::Element); }
  /// A Text node whose text is a range of the borrowed input (no record).
  bool isBorrowedText() const noexcept { return borrowed_; }
  uint32_t borrowedOffset() const noexcept { return span_.offset; }
  uint32_t borrowedLength() const noexcept { return span_.length; }
  /// The record of a Text node kept in the arena; null for a borrowed text and for
  /// nodes of other kinds.
  TextData* textRecord() noexcept { return borrowed_ ? nullptr : as<TextData>(NodeKind::Text); }
  const TextData* textRecord() const noexcept { return borrowed_ ? nullptr : as<TextData>(NodeKind::Text); }
  /// Makes a Text node hold `record` (its text moved into the arena).
  void setTextRecord(TextData* record) noexcept {
    VELARN_CHECK(kind_ == NodeKind::Text, "Not a text node");
    borrowed_ = false;
    record_ = record;
  }
  const DoctypeData* doctype() const noexcept { return as<DoctypeData>(NodeKind::Doctype); }
  const CommentData* comment() const noexcept { return as<CommentData>(NodeKind::Comment); }
  const ProcessingInstructionData* processingInstruction() const noexcept {
    return as<ProcessingInstructionData>(NodeKind::ProcessingInstruction);
  }
  const CodeBlockData* codeBlock() const noexcept { return as<CodeBlockData>(NodeKind::CodeBlock); }

 private:
  template <class T>
  T* as(NodeKind kind) const noexcept {
    return kind_ == kind && !borrowed_ ? static_cast<T*>(record_) : nullptr;
  }

  struct InputSpan {
    uint32_t offset;
    uint32_t length;
  };
  NodeKind kind_ = NodeKind::Document;
  bool borrowed_ = false;
  union {
    void* record_ = nullptr;
    InputSpan span_;
  };
};
// Perf: two nodes to a cache line; text and comment nodes need little more than this.
static_assert(sizeof(ElementData) <= 64 && sizeof(Node) <= 32, "node records stay compact");

}  // namespace velarn::html
