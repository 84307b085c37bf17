#pragma once
// Selector parsing in this system's dialect: Selectors Level 4 without namespace
// prefixes and without pseudo-elements, with the tree-structural pseudo-classes,
// :not(), :is(), :where(), :has(), and the ten host pseudo-classes (:any-link,
// :link, :visited, :active, :focus, :hover, :enabled, :disabled, :checked,
// :indeterminate).
// https://drafts.csswg.org/selectors-4/#grammar

#include <cstdint>
#include <string_view>

#include "base/atom.h"
#include "base/result.h"
#include "selectors/selector.h"

namespace velarn::selectors {

/// Deliberately, functional pseudo-classes nest at most this deep; deeper selectors
/// fail to parse. This bounds the matcher's recursion into selector arguments.
inline constexpr uint32_t kMaxNesting = 64;

/// Why a selector list was rejected (for tests and diagnostics; callers only skip).
struct SelectorParseError {
  std::string_view reason;
  friend bool operator==(const SelectorParseError&, const SelectorParseError&) = default;
};

/// Parses `text` as a selector list. Type and attribute names are looked up in
/// `atoms` (which also finds static names) without creating entries: a name no node
/// carries can never match. With `atoms` null only static names are found.
Result<SelectorList, SelectorParseError> parseSelectorList(std::string_view text, const AtomTable* atoms);

}  // namespace velarn::selectors
