#include "inliner/select.h"

#include "selectors/element_view.h"

namespace velarn {

static_assert(selectors::ElementView<html::ElementRef>, "ElementRef must answer every matcher question");

struct Selection::State {
  State(const html::Document& d, selectors::SelectorList l, SelectorCaches& caches)
      : doc(d), list(std::move(l)), matcher(list, caches) {}
  const html::Document& doc;
  selectors::SelectorList list;
  selectors::Matcher<html::ElementRef> matcher;
  size_t position = 0;
};

Selection::Selection(const html::Document& doc, selectors::SelectorList list, SelectorCaches& caches)
    : state_(std::make_unique<State>(doc, std::move(list), caches)) {}
Selection::Selection(Selection&&) noexcept = default;
Selection& Selection::operator=(Selection&&) noexcept = default;
Selection::~Selection() = default;

selectors::Specificity Selection::specificity() const noexcept { return state_->list.firstSpecificity(); }

std::optional<html::NodeId> Selection::next() {
  const std::vector<html::NodeId>& elements = state_->doc.elements();
  while (state_->position < elements.size()) {
    html::NodeId id = elements[state_->position++];
    VELARN_CHECK(state_->doc.node(id).isElement(),
                 "internal error: entered unreachable code: Element ids always point to element nodes");
    if (state_->matcher.matches(html::ElementRef(state_->doc, id))) return id;
  }
  return std::nullopt;
}

Result<Selection, selectors::SelectorParseError> select(const html::Document& doc, std::string_view selectorText,
                                                         SelectorCaches& caches) {
  auto parsed = selectors::parseSelectorList(selectorText, &doc.atoms());
  if (!parsed) return Unexpected(parsed.error());
  return Selection(doc, std::move(parsed).value(), caches);
}

}  // namespace velarn
