#include "inliner/select.h"

#include "selectors/element_view.h"

#include <algorithm>
#include <utility>

namespace velarn {

static_assert(selectors::ElementView<html::ElementRef>, "ElementRef must answer every matcher question");
static_assert(selectors::ElementView<IndexedElement>, "IndexedElement must answer every matcher question");

template <class Key>
uint32_t ElementIndex::Groups<Key>::slotOf(Key key, uint32_t hash) const noexcept {
  const size_t mask = slots_.size() - 1;
  for (size_t pos = hash & mask;; pos = (pos + 1) & mask) {
    uint32_t slot = slots_[pos];
    if (slot == 0 || (keys_[slot - 1].hash == hash && keys_[slot - 1].key == key)) return static_cast<uint32_t>(pos);
  }
}

template <class Key>
void ElementIndex::Groups<Key>::grow() {
  slots_.assign(std::max<size_t>(64, slots_.size() * 2), 0);
  for (size_t i = 0; i < keys_.size(); ++i) slots_[slotOf(keys_[i].key, keys_[i].hash)] = static_cast<uint32_t>(i + 1);
}

template <class Key>
void ElementIndex::Groups<Key>::add(Key key, uint32_t hash, html::NodeId element) {
  if ((keys_.size() + 1) * 2 > slots_.size()) grow();
  uint32_t pos = slotOf(key, hash);
  if (slots_[pos] == 0) {
    VELARN_CHECK(keys_.size() < UINT32_MAX - 1, "too many names");
    keys_.push_back(KeyEntry{key, hash});
    slots_[pos] = static_cast<uint32_t>(keys_.size());
  }
  const uint32_t index = slots_[pos] - 1;
  KeyEntry& k = keys_[index];
  // A class named twice in one value lists the element once.
  if (k.lastElement == element.value()) return;
  k.lastElement = element.value();
  ++k.count;
  pairs_.emplace_back(index, element);
}

template <class Key>
void ElementIndex::Groups<Key>::finish() {
  uint32_t next = 0;
  for (KeyEntry& k : keys_) {
    k.begin = next;
    next += k.count;
    k.count = 0;
  }
  members_.assign(next, html::documentId);
  // Pairs were recorded in element order, so each group stays in that order.
  for (const auto& [index, element] : pairs_) {
    KeyEntry& k = keys_[index];
    members_[k.begin + k.count++] = element;
  }
  pairs_ = {};
}

template <class Key>
std::span<const html::NodeId> ElementIndex::Groups<Key>::find(Key key, uint32_t hash) const noexcept {
  if (slots_.empty()) return {};
  uint32_t slot = slots_[slotOf(key, hash)];
  if (slot == 0) return {};
  const KeyEntry& k = keys_[slot - 1];
  return std::span<const html::NodeId>(members_).subspan(k.begin, k.count);
}

ElementIndex::ElementIndex(const html::Document& doc) {
  // Each element's own names (hashed as the matcher's questions are: the first `id`
  // attribute, every class name, the local name) go into the groups and into the
  // filter it contributes to its descendants, kept where its ancestors' filter
  // will be until buildAncestorFilters replaces it.
  ancestors_.assign(doc.nodeCount(), AncestorFilter{});
  byLocalName_.reserve(doc.elements().size());
  std::vector<std::pair<const AtomEntry*, uint32_t>> rows;
  for (html::NodeId id : doc.elements()) {
    const html::ElementData* e = doc.node(id).element();
    if (e == nullptr) continue;
    AncestorFilter& f = ancestors_[id.value()];
    byLocalName_.add(e->name.local.entry(), e->name.local.hash(), id);
    f.add(e->name.local.hash());
    for (const html::Attribute& a : doc.attributes(*e)) {
      if (a.name.local == atoms::id && a.name.ns.empty() && !a.name.hasPrefix()) {
        const uint32_t hash = hash32(a.value);
        byId_.add(a.value, hash, id);
        f.add(hash);
        break;
      }
    }
    if (std::span<const html::Attribute> attributes = doc.attributes(*e); attributes.size() > kManyAttributes) {
      rows.clear();
      for (size_t i = 0; i < attributes.size(); ++i) {
        rows.emplace_back(attributes[i].name.local.entry(), static_cast<uint32_t>(i));
      }
      std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return std::less<const AtomEntry*>()(a.first, b.first);
        return a.second < b.second;
      });
      named_.push_back(NamedAttributes{id, static_cast<uint32_t>(namedKeys_.size()), static_cast<uint32_t>(rows.size())});
      for (const auto& [key, position] : rows) {
        namedKeys_.push_back(key);
        namedPositions_.push_back(position);
      }
    }
    if (!e->hasClass) continue;
    html::ClassAttribute::forEachName(e->classAttribute.value, [&](std::string_view name) {
      const uint32_t hash = hash32(name);
      byClass_.add(name, hash, id);
      f.add(hash);
    });
  }
  byLocalName_.finish();
  byId_.finish();
  byClass_.finish();
  buildAncestorFilters(doc);
}

std::optional<std::span<const uint32_t>> ElementIndex::attributesNamed(html::NodeId element,
                                                                       Atom local) const noexcept {
  if (named_.empty()) return std::nullopt;
  auto it = std::lower_bound(named_.begin(), named_.end(), element,
                             [](const NamedAttributes& n, html::NodeId id) { return n.element < id; });
  if (it == named_.end() || it->element != element) return std::nullopt;
  auto keys = namedKeys_.begin() + it->begin;
  auto keysEnd = keys + it->count;
  auto range = std::equal_range(keys, keysEnd, local.entry(), std::less<const AtomEntry*>());
  return std::span<const uint32_t>(namedPositions_).subspan(static_cast<size_t>(range.first - namedKeys_.begin()),
                                                            static_cast<size_t>(range.second - range.first));
}

void ElementIndex::buildAncestorFilters(const html::Document& doc) {
  // Pre-order walk along the child and sibling links; `path` holds, for each open
  // node, the filter of the names at and above it. Each element's slot is read
  // (its own names) and then overwritten (the names above it) when it is visited.
  std::vector<uint8_t> reached(doc.nodeCount(), 0);
  size_t reachedElements = 0;
  std::vector<AncestorFilter> path;
  path.reserve(64);
  path.emplace_back();  // the document node: no names
  // Element children counted so far, per open node (for longestWalk_).
  std::vector<size_t> children;
  children.reserve(64);
  children.push_back(0);
  html::OptionalNodeId next = doc.node(html::documentId).firstChild;
  while (next) {
    const html::NodeId id = *next;
    const html::Node& node = doc.node(id);
    const AncestorFilter above = path.back();
    AncestorFilter& slot = ancestors_[id.value()];
    const AncestorFilter own = slot;
    if (node.isElement()) {
      slot = above;
      reached[id.value()] = 1;
      ++reachedElements;
      longestWalk_ = std::max({longestWalk_, path.size(), ++children.back()});
    }
    if (node.firstChild) {
      AncestorFilter below = above;
      below.bits[0] |= own.bits[0];
      below.bits[1] |= own.bits[1];
      path.push_back(below);
      children.push_back(0);
      next = node.firstChild;
      continue;
    }
    // Up to the nearest ancestor (or self) with a next sibling.
    html::OptionalNodeId at = id;
    next = html::OptionalNodeId();
    while (at && *at != html::documentId) {
      const html::Node& n = doc.node(*at);
      if (n.nextSibling) {
        next = n.nextSibling;
        break;
      }
      at = n.parent;
      path.pop_back();
      children.pop_back();
    }
  }
  if (reachedElements == doc.elements().size()) return;
  // Walks among elements outside the tree are no longer than their number.
  longestWalk_ = std::max(longestWalk_, doc.elements().size() - reachedElements);
  // Elements outside the tree may have any ancestors: a full filter.
  AncestorFilter full;
  full.bits[0] = full.bits[1] = ~uint64_t{0};
  for (html::NodeId id : doc.elements()) {
    if (!reached[id.value()]) ancestors_[id.value()] = full;
  }
}

bool ElementIndex::candidatesAreMatches(const selectors::SelectorList& list) {
  using selectors::SimpleKind;
  if (list.top().complexCount != 1) return false;
  const selectors::ComplexSelector& cx = list.complexes()[list.top().complexBegin];
  if (cx.relative || cx.compoundCount != 1) return false;
  const selectors::Compound& subject = list.compounds()[cx.compoundBegin];
  if (subject.simpleCount != 1) return false;
  const selectors::SimpleSelector& s = list.simples()[subject.simpleBegin];
  switch (s.kind) {
    case SimpleKind::Id:
    case SimpleKind::Class:
      // The groups hold what hasId and hasClass accept: the first id attribute's
      // value, the class names between separators.
      return true;
    case SimpleKind::Type:
      return s.ns == selectors::NamespaceConstraint::Any && s.name.lower.known && s.name.exact.known &&
             s.name.lower.atom == s.name.exact.atom;
    case SimpleKind::Universal:
      return s.ns == selectors::NamespaceConstraint::Any;
    default:
      return false;
  }
}

ElementIndex::AncestorFilter ElementIndex::requiredAncestors(const selectors::SelectorList& list) {
  using selectors::Combinator;
  using selectors::SimpleKind;
  AncestorFilter required;
  if (list.top().complexCount != 1) return required;
  const selectors::ComplexSelector& cx = list.complexes()[list.top().complexBegin];
  if (cx.relative) return required;
  const selectors::Compound* compounds = &list.compounds()[cx.compoundBegin];
  for (uint32_t c = 1; c < cx.compoundCount; ++c) {
    // A compound reached through a descendant or child combinator matches an
    // ancestor of the compound on its right, and so of the subject; one reached
    // through a sibling combinator matches a sibling, which is no ancestor.
    Combinator via = compounds[c - 1].left;
    if (via != Combinator::Descendant && via != Combinator::Child) continue;
    for (uint32_t i = 0; i < compounds[c].simpleCount; ++i) {
      const selectors::SimpleSelector& s = list.simples()[compounds[c].simpleBegin + i];
      switch (s.kind) {
        case SimpleKind::Id:
        case SimpleKind::Class:
          required.add(hash32(list.text(s.text)));
          break;
        case SimpleKind::Type:
          // Only a name that reads the same for HTML and other elements.
          if (s.name.lower.known && s.name.exact.known && s.name.lower.atom == s.name.exact.atom) {
            required.add(s.name.lower.atom.hash());
          }
          break;
        default:
          break;
      }
    }
  }
  return required;
}

std::optional<std::span<const html::NodeId>> ElementIndex::candidates(const selectors::SelectorList& list) const {
  using selectors::SimpleKind;
  if (list.top().complexCount != 1) return std::nullopt;
  const selectors::ComplexSelector& cx = list.complexes()[list.top().complexBegin];
  const selectors::Compound& subject = list.compounds()[cx.compoundBegin];
  std::optional<std::span<const html::NodeId>> best;
  auto consider = [&](std::span<const html::NodeId> g) {
    if (!best || g.size() < best->size()) best = g;
  };
  // A compound anywhere in the selector that can never match (a pseudo-class
  // that never holds, a name no element or attribute carries, an id or class no
  // element has: every compound must match some element) leaves nothing.
  for (uint32_t c = 0; c < cx.compoundCount; ++c) {
    const selectors::Compound& compound = list.compounds()[cx.compoundBegin + c];
    for (uint32_t i = 0; i < compound.simpleCount; ++i) {
      const selectors::SimpleSelector& s = list.simples()[compound.simpleBegin + i];
      bool unknownName =
          (s.kind == SimpleKind::Type || s.kind == SimpleKind::Attribute) && !s.name.lower.known && !s.name.exact.known;
      if (s.kind == SimpleKind::Never || unknownName) return std::span<const html::NodeId>();
      // Perf: the subject's groups are looked up below anyway.
      if (c == 0 || (s.kind != SimpleKind::Id && s.kind != SimpleKind::Class)) continue;
      const std::string_view name = list.text(s.text);
      const Groups<std::string_view>& groups = s.kind == SimpleKind::Id ? byId_ : byClass_;
      if (groups.find(name, hash32(name)).empty()) return std::span<const html::NodeId>();
    }
  }
  for (uint32_t i = 0; i < subject.simpleCount; ++i) {
    const selectors::SimpleSelector& s = list.simples()[subject.simpleBegin + i];
    switch (s.kind) {
      case SimpleKind::Id:
        consider(byId_.find(list.text(s.text), hash32(list.text(s.text))));
        break;
      case SimpleKind::Class:
        consider(byClass_.find(list.text(s.text), hash32(list.text(s.text))));
        break;
      case SimpleKind::Type: {
        // HTML elements are tested against the lower-cased name, others against the
        // name as written; one group serves only when both are the same name.
        const selectors::SelectorName& n = s.name;
        if (!n.lower.known && !n.exact.known) {
          consider({});
        } else if (!n.exact.known || (n.lower.known && n.lower.atom == n.exact.atom)) {
          consider(byLocalName_.find(n.lower.atom.entry(), n.lower.atom.hash()));
        } else if (!n.lower.known) {
          consider(byLocalName_.find(n.exact.atom.entry(), n.exact.atom.hash()));
        }
        break;
      }
      default:
        break;
    }
  }
  return best;
}

Selection::Selection(const html::Document& doc, SelectorCaches& caches, const ElementIndex* index)
    : doc_(doc), index_(index), matcher_(list_, caches) {
  caches.setNodeCount(doc.nodeCount());
}

Result<void, selectors::SelectorParseError> Selection::reset(std::string_view selectorText) {
  elements_ = {};
  position_ = 0;
  filterAncestors_ = false;
  exact_ = false;
  current_ = &list_;
  if (auto parsed = parser_.parse(selectorText, &doc_.atoms(), list_); !parsed) return parsed;
  matcher_.reset(list_);
  start(index_ != nullptr ? ListShape::of(list_) : ListShape());
  return {};
}

void Selection::reset(const selectors::SelectorList& parsed, const ListShape& shape) {
  position_ = 0;
  filterAncestors_ = false;
  exact_ = false;
  current_ = &parsed;
  matcher_.reset(parsed);
  start(shape);
}

ListShape ListShape::of(const selectors::SelectorList& list) {
  ListShape shape;
  shape.requiredAncestors = ElementIndex::requiredAncestors(list);
  shape.exact = ElementIndex::candidatesAreMatches(list);
  if (list.top().complexCount == 1) {
    const selectors::ComplexSelector& cx = list.complexes()[list.top().complexBegin];
    const selectors::Compound& subject = list.compounds()[cx.compoundBegin];
    for (uint32_t i = 0; i < subject.simpleCount; ++i) {
      if (list.simples()[subject.simpleBegin + i].kind == selectors::SimpleKind::Has) shape.subjectHas = true;
    }
  }
  return shape;
}

void Selection::start(const ListShape& shape) {
  std::optional<std::span<const html::NodeId>> candidates;
  if (index_ != nullptr) {
    candidates = index_->candidates(*current_);
    requiredAncestors_ = shape.requiredAncestors;
    filterAncestors_ = !requiredAncestors_.empty();
    exact_ = shape.exact;
    if (shape.subjectHas) narrowByHas(candidates);
  }
  elements_ = candidates ? *candidates : std::span<const html::NodeId>(doc_.elements());
  if (first_ != 0 || last_ != UINT32_MAX) {
    // Element lists are in creation order, which is the order of node ids.
    auto below = [](html::NodeId id, uint32_t bound) { return id.value() < bound; };
    auto begin = std::lower_bound(elements_.begin(), elements_.end(), first_, below);
    auto end = std::lower_bound(begin, elements_.end(), last_, below);
    elements_ = std::span<const html::NodeId>(begin, end);
  }
}

// Perf: a subject that requires :has() can only be one of the anchors the
// matcher finds for it from the elements its relative selectors end at; when
// those are fewer than the candidates, only they are tested.
void Selection::narrowByHas(std::optional<std::span<const html::NodeId>>& candidates) {
  const selectors::SelectorList& list = *current_;
  if (list.top().complexCount != 1 || doc_.elements().empty()) return;
  const selectors::ComplexSelector& cx = list.complexes()[list.top().complexBegin];
  const selectors::Compound& subject = list.compounds()[cx.compoundBegin];
  const IndexedElement any(html::ElementRef(doc_, doc_.elements().front()), index_);
  for (uint32_t i = 0; i < subject.simpleCount; ++i) {
    const selectors::SimpleSelector& s = list.simples()[subject.simpleBegin + i];
    if (s.kind != selectors::SimpleKind::Has) continue;
    std::optional<std::span<const uint32_t>> anchors = matcher_.hasAnchors(s, any);
    if (!anchors || (candidates && candidates->size() <= anchors->size())) continue;
    hasCandidates_.clear();
    for (uint32_t id : *anchors) hasCandidates_.push_back(html::NodeId(id));
    candidates = std::span<const html::NodeId>(hasCandidates_);
  }
}

std::optional<html::NodeId> Selection::next() {
  while (position_ < elements_.size()) {
    html::NodeId id = elements_[position_++];
    VELARN_CHECK(doc_.node(id).isElement(),
                 "internal error: entered unreachable code: Element ids always point to element nodes");
    if (exact_) return id;
    if (filterAncestors_ && !index_->mayHaveAncestors(id, requiredAncestors_)) continue;
    if (matcher_.matches(IndexedElement(html::ElementRef(doc_, id), index_))) return id;
  }
  return std::nullopt;
}

Select::Select(std::unique_ptr<Selection> selection) : selection_(std::move(selection)) {}
Select::Select(Select&&) noexcept = default;
Select& Select::operator=(Select&&) noexcept = default;
Select::~Select() = default;

selectors::Specificity Select::specificity() const noexcept { return selection_->specificity(); }

std::optional<html::NodeId> Select::next() { return selection_->next(); }

Result<Select, selectors::SelectorParseError> select(const html::Document& doc, std::string_view selectorText,
                                                     SelectorCaches& caches, const ElementIndex* index) {
  auto selection = std::make_unique<Selection>(doc, caches, index);
  if (auto parsed = selection->reset(selectorText); !parsed) return Unexpected(parsed.error());
  return Select(std::move(selection));
}

}  // namespace velarn
