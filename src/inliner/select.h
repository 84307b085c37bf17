#pragma once
// select: the elements of a Document that a selector list matches, in element
// creation order, with the specificity of the list's first selector.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "base/result.h"
#include "html/document.h"
#include "html/element_ref.h"
#include "selectors/matcher.h"
#include "selectors/parser.h"

namespace velarn {

/// The selector caches of one inlining call (positions for the nth-child family),
/// shared by every `select` of that call. The Document must not change while they
/// are in use.
using SelectorCaches = selectors::MatchCaches;

/// Perf: the Document's elements grouped by id, class name and local name, each
/// group in element-list order. A selector list made of one selector whose subject
/// names an id, a class or a type can only match elements of that group, so
/// `select` tests just those; the results are the same as testing every element.
class ElementIndex {
 public:
  explicit ElementIndex(const html::Document& doc);

  /// The elements that can match `list`, in element-list order; none when every
  /// element has to be tested.
  std::optional<std::span<const html::NodeId>> candidates(const selectors::SelectorList& list) const;

  /// Perf: a 128-bit Bloom filter of the ids, class names and local names that an
  /// element's ancestors carry. A selector whose compounds left of a descendant or
  /// child combinator require a name that the filter lacks cannot match the
  /// element, which saves the walk up the tree (browsers prune the same way).
  struct AncestorFilter {
    uint64_t bits[2] = {0, 0};
    void add(uint32_t hash) noexcept { bits[(hash >> 6) & 1] |= uint64_t{1} << (hash & 63); }
    /// True when every bit of `required` is present.
    bool covers(const AncestorFilter& required) const noexcept {
      return (required.bits[0] & ~bits[0]) == 0 && (required.bits[1] & ~bits[1]) == 0;
    }
    bool empty() const noexcept { return bits[0] == 0 && bits[1] == 0; }
  };
  /// Whether the elements `candidates` names for `list` (or every element, when it
  /// names none) are exactly its matches, so that nothing needs testing: a list of
  /// one selector made of one id, class, type (in any namespace, written in lower
  /// case) or `*`.
  static bool candidatesAreMatches(const selectors::SelectorList& list);
  /// The names the single selector of `list` requires of the subject's ancestors
  /// (empty when it requires none or the list has several selectors).
  static AncestorFilter requiredAncestors(const selectors::SelectorList& list);
  /// Whether `element`'s ancestors may carry every name of `required`. Elements
  /// outside the tree (never inserted or removed) always may.
  bool mayHaveAncestors(html::NodeId element, const AncestorFilter& required) const noexcept {
    return element.value() >= ancestors_.size() || ancestors_[element.value()].covers(required);
  }
  /// Perf: whether `element` carries the class name `name`, by a search in the
  /// name's group (for elements with long class lists, where splitting the value
  /// for every test would cost its length each time).
  bool hasClass(html::NodeId element, std::string_view name) const noexcept {
    std::span<const html::NodeId> group = byClass_.find(name, hash32(name));
    return std::binary_search(group.begin(), group.end(), element);
  }
  /// The elements whose first `id` attribute is `id`, that carry the class name
  /// `name`, or whose local name is `local`, in element-list order.
  std::span<const html::NodeId> withId(std::string_view id) const noexcept { return byId_.find(id, hash32(id)); }
  std::span<const html::NodeId> withClass(std::string_view name) const noexcept {
    return byClass_.find(name, hash32(name));
  }
  std::span<const html::NodeId> withLocalName(Atom local) const noexcept {
    return byLocalName_.find(local.entry(), local.hash());
  }
  /// Perf: for an element with more than kManyAttributes attributes, the
  /// positions in its attribute list of those whose local name is `local`, in list
  /// order; none for other elements (their lists are scanned).
  std::optional<std::span<const uint32_t>> attributesNamed(html::NodeId element, Atom local) const noexcept;
  static constexpr uint32_t kManyAttributes = 16;

  /// The longest chain a combinator walk can take in the tree: the greatest depth
  /// of an element or number of element children of one node, whichever is more.
  size_t longestWalk() const noexcept { return longestWalk_; }

 private:
  // Perf: the groups of one kind of key, built in one go: every (key, element)
  // pair is recorded, then sorted into one array by key, each group a slice of
  // it. A hash table of key slots finds a key's slice; no allocation per group.
  template <class Key>
  class Groups {
   public:
    void add(Key key, uint32_t hash, html::NodeId element);
    /// Room for `pairs` additions.
    void reserve(size_t pairs) { pairs_.reserve(pairs); }
    /// Sorts the recorded pairs into the groups; call once after the last add.
    void finish();
    /// The group of `key`, empty when no element has it.
    std::span<const html::NodeId> find(Key key, uint32_t hash) const noexcept;

   private:
    uint32_t slotOf(Key key, uint32_t hash) const noexcept;
    void grow();
    struct KeyEntry {
      Key key;
      uint32_t hash;
      uint32_t begin = 0;  // the group in members_, after finish
      uint32_t count = 0;
      uint32_t lastElement = 0;  // the element last added, to list each once
    };
    std::vector<KeyEntry> keys_;
    std::vector<uint32_t> slots_;  // key index + 1, 0 for free
    std::vector<std::pair<uint32_t, html::NodeId>> pairs_;  // (key index, element)
    std::vector<html::NodeId> members_;
  };

  void buildAncestorFilters(const html::Document& doc);
  // Indexed by node id; elements the walk from the document node does not reach
  // get a full filter.
  std::vector<AncestorFilter> ancestors_;
  size_t longestWalk_ = 0;
  // Elements with many attributes: (element, first row, row count) by element;
  // each element's rows are (local name, position in the list) sorted by name
  // (in std::less order), then position, kept as two parallel arrays.
  struct NamedAttributes {
    html::NodeId element;
    uint32_t begin;
    uint32_t count;
  };
  std::vector<NamedAttributes> named_;
  std::vector<const AtomEntry*> namedKeys_;
  std::vector<uint32_t> namedPositions_;
  Groups<std::string_view> byId_;
  Groups<std::string_view> byClass_;
  Groups<const AtomEntry*> byLocalName_;
};

/// The element view that `select` matches through: an html::ElementRef whose class
/// and attribute questions the ElementIndex answers for elements with long class
/// lists or many attributes (same answers, without scanning them per question).
class IndexedElement {
 public:
  IndexedElement(html::ElementRef ref, const ElementIndex* index) noexcept : ref_(ref), index_(index) {}

  uint32_t identity() const noexcept { return ref_.identity(); }
  std::optional<IndexedElement> parentElement() const { return wrap(ref_.parentElement()); }
  std::optional<IndexedElement> previousSiblingElement() const { return wrap(ref_.previousSiblingElement()); }
  std::optional<IndexedElement> nextSiblingElement() const { return wrap(ref_.nextSiblingElement()); }
  std::optional<IndexedElement> firstElementChild() const { return wrap(ref_.firstElementChild()); }
  bool isRoot() const { return ref_.isRoot(); }
  bool isEmpty() const { return ref_.isEmpty(); }
  bool isHtmlElementInHtmlDocument() const noexcept { return ref_.isHtmlElementInHtmlDocument(); }
  Atom localName() const noexcept { return ref_.localName(); }
  Atom namespaceUrl() const noexcept { return ref_.namespaceUrl(); }
  bool isSameType(const IndexedElement& other) const noexcept { return ref_.isSameType(other.ref_); }
  bool hasId(std::string_view id) const noexcept { return ref_.hasId(id); }
  bool hasClass(std::string_view name) const noexcept {
    const html::ElementData& e = ref_.data();
    if (index_ != nullptr && e.hasClass && e.classAttribute.value.size() > kLongClassValue) {
      // The index's groups hold exactly the names between separators.
      return !name.empty() && index_->hasClass(ref_.id(), name);
    }
    return ref_.hasClass(name);
  }
  bool isLink() const noexcept { return ref_.isLink(); }
  template <class F>
  bool anyAttribute(bool anyNamespace, Atom local, F&& test) const {
    std::optional<std::span<const uint32_t>> named;
    // Perf: only elements with many attributes have rows in the index.
    if (index_ != nullptr && ref_.data().attrCount > ElementIndex::kManyAttributes) {
      named = index_->attributesNamed(ref_.id(), local);
    }
    if (!named) return ref_.anyAttribute(anyNamespace, local, std::forward<F>(test));
    // As ElementRef::anyAttribute, over the attributes named `local` only.
    const html::ElementData& e = ref_.data();
    if (local == atoms::class_ && e.hasClass) {
      bool passed = test(e.classAttribute.value);
      if (passed || !anyNamespace) return passed;
    }
    std::span<const html::Attribute> attributes = ref_.document().attributes(e);
    for (uint32_t position : *named) {
      const html::Attribute& a = attributes[position];
      if (anyNamespace) {
        if (test(a.value)) return true;
        continue;
      }
      if (a.name.ns.empty() && !a.name.hasPrefix()) return test(a.value);
    }
    return false;
  }

  /// Perf: calls `f(element)` for every element (in element-list order) whose
  /// first `id` is `id`, that carries class name `name`, or whose local name is
  /// `local`; false (and no calls) without an index.
  template <class F>
  bool forEachWithId(std::string_view id, F&& f) const {
    return forEachIn(index_ == nullptr ? std::nullopt : std::optional(index_->withId(id)), f);
  }
  template <class F>
  bool forEachWithClass(std::string_view name, F&& f) const {
    return forEachIn(index_ == nullptr ? std::nullopt : std::optional(index_->withClass(name)), f);
  }
  template <class F>
  bool forEachWithLocalName(Atom local, F&& f) const {
    return forEachIn(index_ == nullptr ? std::nullopt : std::optional(index_->withLocalName(local)), f);
  }

  /// Class values longer than this are answered by the index.
  static constexpr size_t kLongClassValue = 256;

 private:
  template <class F>
  bool forEachIn(std::optional<std::span<const html::NodeId>> group, F& f) const {
    if (!group) return false;
    for (html::NodeId id : *group) f(IndexedElement(html::ElementRef(ref_.document(), id), index_));
    return true;
  }
  std::optional<IndexedElement> wrap(std::optional<html::ElementRef> r) const {
    if (!r) return std::nullopt;
    return IndexedElement(*r, index_);
  }
  html::ElementRef ref_;
  const ElementIndex* index_;
};

/// What a Selection works out about a list before testing elements, the same in
/// every document (kept with lists parsed once).
struct ListShape {
  /// ElementIndex::requiredAncestors of the list.
  ElementIndex::AncestorFilter requiredAncestors;
  /// ElementIndex::candidatesAreMatches of the list.
  bool exact = false;
  /// Whether the subject of its single selector requires :has().
  bool subjectHas = false;

  static ListShape of(const selectors::SelectorList& list);
};

/// What `select` does, for many selector texts in turn: each `reset` parses a
/// new text into the same storage and the matcher keeps its working memory, so a
/// call that applies hundreds of rules allocates for the first few only. Not
/// movable (the matcher refers to the list it holds).
class Selection {
 public:
  /// Tests only the candidates `index` (built for `doc`) names, when given.
  Selection(const html::Document& doc, SelectorCaches& caches, const ElementIndex* index = nullptr);
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

  /// Parses `selectorText` and starts over at the first element; on failure the
  /// selection yields nothing until the next successful reset.
  Result<void, selectors::SelectorParseError> reset(std::string_view selectorText);
  /// Starts over at the first element with `parsed`, a list parsed before (it must
  /// outlive its use here, and its names must be atoms this document shares: the
  /// static ones).
  void reset(const selectors::SelectorList& parsed, const ListShape& shape);
  /// From the next reset on, yields only elements whose node ids lie in
  /// [first, last) (all of them until called).
  void restrictTo(uint32_t first, uint32_t last) noexcept {
    first_ = first;
    last_ = last;
  }
  /// The specificity of the first selector of the list.
  selectors::Specificity specificity() const noexcept { return current_->firstSpecificity(); }
  /// The next matching element, or none when the element list is exhausted.
  std::optional<html::NodeId> next();

 private:
  // Sets up the walk over the candidates of current_.
  void start(const ListShape& shape);
  void narrowByHas(std::optional<std::span<const html::NodeId>>& candidates);

  const html::Document& doc_;
  const ElementIndex* index_;
  selectors::SelectorParser parser_;
  selectors::SelectorList list_;
  // The list being matched: list_, or one parsed before.
  const selectors::SelectorList* current_ = &list_;
  selectors::Matcher<IndexedElement> matcher_;
  std::span<const html::NodeId> elements_;
  size_t position_ = 0;
  bool filterAncestors_ = false;
  bool exact_ = false;  // every element of elements_ matches
  ElementIndex::AncestorFilter requiredAncestors_;
  // The candidates found through a :has() of the subject, when they are fewer.
  std::vector<html::NodeId> hasCandidates_;
  uint32_t first_ = 0;
  uint32_t last_ = UINT32_MAX;
};

/// Iterates the elements one parsed selector list matches. Walks the Document's
/// element list in order (detached elements included) and yields the id of every
/// element that some selector of the list matches.
class Select {
 public:
  Select(Select&&) noexcept;
  Select& operator=(Select&&) noexcept;
  ~Select();

  /// The specificity of the first selector of the list.
  selectors::Specificity specificity() const noexcept;
  /// The next matching element, or none when the element list is exhausted.
  std::optional<html::NodeId> next();

 private:
  friend Result<Select, selectors::SelectorParseError> select(const html::Document&, std::string_view,
                                                               SelectorCaches&, const ElementIndex*);
  explicit Select(std::unique_ptr<Selection> selection);
  std::unique_ptr<Selection> selection_;
};

/// Parses `selectorText` as a selector list against `doc`'s names and returns the
/// iterator over its matches; fails when the text does not parse (callers skip it).
/// With `index` (built for `doc`), only the candidates it names are tested.
Result<Select, selectors::SelectorParseError> select(const html::Document& doc, std::string_view selectorText,
                                                     SelectorCaches& caches, const ElementIndex* index = nullptr);

}  // namespace velarn
