#pragma once
// select: the elements of a Document that a selector list matches, in element
// creation order, with the specificity of the list's first selector.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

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

/// Iterates the elements one parsed selector list matches. Walks the Document's
/// element list in order (detached elements included) and yields the id of every
/// element that some selector of the list matches.
class Selection {
 public:
  Selection(const html::Document& doc, selectors::SelectorList list, SelectorCaches& caches);
  Selection(Selection&&) noexcept;
  Selection& operator=(Selection&&) noexcept;
  ~Selection();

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
Result<Selection, selectors::SelectorParseError> select(const html::Document& doc, std::string_view selectorText,
                                                         SelectorCaches& caches);

}  // namespace velarn
