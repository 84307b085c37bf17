#pragma once
// select: the elements of a Document that a selector list matches, in element
// creation order, with the specificity of the list's first selector.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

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

 private:
  using Group = std::vector<html::NodeId>;
  std::unordered_map<std::string_view, Group> byId_;
  std::unordered_map<std::string_view, Group> byClass_;
  std::unordered_map<const AtomEntry*, Group> byLocalName_;
};

/// Iterates the elements one parsed selector list matches. Walks the Document's
/// element list in order (detached elements included) and yields the id of every
/// element that some selector of the list matches.
class Select {
 public:
  /// Tests `candidates` (a subsequence of the element list) instead of every
  /// element when given.
  Select(const html::Document& doc, selectors::SelectorList list, SelectorCaches& caches,
         const ElementIndex* index = nullptr);
  Select(Select&&) noexcept;
  Select& operator=(Select&&) noexcept;
  ~Select();

  /// The specificity of the first selector of the list.
  selectors::Specificity specificity() const noexcept;
  /// The next matching element, or none when the element list is exhausted.
  std::optional<html::NodeId> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Parses `selectorText` as a selector list against `doc`'s names and returns the
/// iterator over its matches; fails when the text does not parse (callers skip it).
/// With `index` (built for `doc`), only the candidates it names are tested.
Result<Select, selectors::SelectorParseError> select(const html::Document& doc, std::string_view selectorText,
                                                     SelectorCaches& caches, const ElementIndex* index = nullptr);

}  // namespace velarn
