#include "inliner/select.h"

#include "selectors/element_view.h"

namespace velarn {

static_assert(selectors::ElementView<html::ElementRef>, "ElementRef must answer every matcher question");

ElementIndex::ElementIndex(const html::Document& doc) {
  for (html::NodeId id : doc.elements()) {
    const html::ElementData* e = doc.node(id).element();
    if (e == nullptr) continue;
    byLocalName_[e->name.local.entry()].push_back(id);
    for (const html::Attribute& a : doc.attributes(*e)) {
      if (a.name.local == atoms::id && a.name.ns.empty() && !a.name.hasPrefix()) {
        byId_[a.value].push_back(id);
        break;
      }
    }
    if (!e->hasClass) continue;
    std::string_view v = e->classAttribute.value;
    size_t i = 0;
    while (i < v.size()) {
      while (i < v.size() && html::ClassAttribute::isSeparator(v[i])) ++i;
      size_t start = i;
      while (i < v.size() && !html::ClassAttribute::isSeparator(v[i])) ++i;
      if (i == start) continue;
      Group& group = byClass_[v.substr(start, i - start)];
      // A class named twice in one value lists the element once.
      if (group.empty() || group.back() != id) group.push_back(id);
    }
  }
}

namespace {
const std::vector<html::NodeId> kNone;
}  // namespace

std::optional<std::span<const html::NodeId>> ElementIndex::candidates(const selectors::SelectorList& list) const {
  using selectors::SimpleKind;
  if (list.top().complexCount != 1) return std::nullopt;
  const selectors::ComplexSelector& cx = list.complexes()[list.top().complexBegin];
  const selectors::Compound& subject = list.compounds()[cx.compoundBegin];
  const Group* best = nullptr;
  auto consider = [&](const Group* g) {
    if (best == nullptr || g->size() < best->size()) best = g;
  };
  auto lookup = [](const auto& map, const auto& key) -> const Group* {
    auto it = map.find(key);
    return it == map.end() ? &kNone : &it->second;
  };
  // A compound anywhere in the selector that can never match (a pseudo-class
  // that never holds, a name no element or attribute carries) leaves nothing.
  for (uint32_t c = 0; c < cx.compoundCount; ++c) {
    const selectors::Compound& compound = list.compounds()[cx.compoundBegin + c];
    for (uint32_t i = 0; i < compound.simpleCount; ++i) {
      const selectors::SimpleSelector& s = list.simples()[compound.simpleBegin + i];
      bool unknownName =
          (s.kind == SimpleKind::Type || s.kind == SimpleKind::Attribute) && !s.name.lower.known && !s.name.exact.known;
      if (s.kind == SimpleKind::Never || unknownName) return std::span<const html::NodeId>(kNone);
    }
  }
  for (uint32_t i = 0; i < subject.simpleCount; ++i) {
    const selectors::SimpleSelector& s = list.simples()[subject.simpleBegin + i];
    switch (s.kind) {
      case SimpleKind::Id:
        consider(lookup(byId_, list.text(s.text)));
        break;
      case SimpleKind::Class:
        consider(lookup(byClass_, list.text(s.text)));
        break;
      case SimpleKind::Type: {
        // HTML elements are tested against the lower-cased name, others against the
        // name as written; one group serves only when both are the same name.
        const selectors::SelectorName& n = s.name;
        if (!n.lower.known && !n.exact.known) {
          consider(&kNone);
        } else if (!n.exact.known || (n.lower.known && n.lower.atom == n.exact.atom)) {
          consider(lookup(byLocalName_, n.lower.atom.entry()));
        } else if (!n.lower.known) {
          consider(lookup(byLocalName_, n.exact.atom.entry()));
        }
        break;
      }
      default:
        break;
    }
  }
  if (best == nullptr) return std::nullopt;
  return std::span<const html::NodeId>(*best);
}

struct Select::State {
  State(const html::Document& d, selectors::SelectorList l, SelectorCaches& caches)
      : doc(d), list(std::move(l)), matcher(list, caches) {}
  const html::Document& doc;
  selectors::SelectorList list;
  selectors::Matcher<html::ElementRef> matcher;
  std::span<const html::NodeId> elements;
  size_t position = 0;
};

Select::Select(const html::Document& doc, selectors::SelectorList list, SelectorCaches& caches,
               const ElementIndex* index)
    : state_(std::make_unique<State>(doc, std::move(list), caches)) {
  std::optional<std::span<const html::NodeId>> candidates;
  if (index != nullptr) candidates = index->candidates(state_->list);
  state_->elements = candidates ? *candidates : std::span<const html::NodeId>(doc.elements());
}
Select::Select(Select&&) noexcept = default;
Select& Select::operator=(Select&&) noexcept = default;
Select::~Select() = default;

selectors::Specificity Select::specificity() const noexcept { return state_->list.firstSpecificity(); }

std::optional<html::NodeId> Select::next() {
  std::span<const html::NodeId> elements = state_->elements;
  while (state_->position < elements.size()) {
    html::NodeId id = elements[state_->position++];
    VELARN_CHECK(state_->doc.node(id).isElement(),
                 "internal error: entered unreachable code: Element ids always point to element nodes");
    if (state_->matcher.matches(html::ElementRef(state_->doc, id))) return id;
  }
  return std::nullopt;
}

Result<Select, selectors::SelectorParseError> select(const html::Document& doc, std::string_view selectorText,
                                                     SelectorCaches& caches, const ElementIndex* index) {
  auto parsed = selectors::parseSelectorList(selectorText, &doc.atoms());
  if (!parsed) return Unexpected(parsed.error());
  return Select(doc, std::move(parsed).value(), caches, index);
}

}  // namespace velarn
