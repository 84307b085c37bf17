#pragma once
// Selector parsing in this system's dialect: Selectors Level 4 without namespace
// prefixes and without pseudo-elements, with the tree-structural pseudo-classes,
// :not(), :is(), :where(), :has(), and the ten host pseudo-classes (:any-link,
// :link, :visited, :active, :focus, :hover, :enabled, :disabled, :checked,
// :indeterminate).
// https://drafts.csswg.org/selectors-4/#grammar

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/atom.h"
#include "base/result.h"
#include "base/text_arena.h"
#include "css/token.h"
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

/// Parses selector lists one after another, reusing its working memory (tokens and
/// the stacks of nested lists) from one list to the next.
class SelectorParser {
 public:
  /// Parses `text` into `out` (cleared first; its storage is reused). On failure
  /// `out` holds nothing usable.
  Result<void, SelectorParseError> parse(std::string_view text, const AtomTable* atoms, SelectorList& out);

  /// Perf: lists of plain type, id and class selectors are read straight from
  /// the bytes, the rest token by token; off, everything is read token by token.
  /// The results are the same; the switch exists so that tests can compare them.
  void setQuick(bool on) noexcept { quick_ = on; }

  struct Scratch {
    std::vector<css::Token> tokens;
    /// Payloads of escaped tokens; grows with every list parsed by this parser.
    TextArena arena;
    std::vector<ComplexSelector> complexes;
    std::vector<Compound> compounds;
    std::vector<Combinator> combinators;
    std::vector<SimpleSelector> simples;
  };

 private:
  Scratch scratch_;
  bool quick_ = true;
};

/// Parses `text` as a selector list. Type and attribute names are looked up in
/// `atoms` (which also finds static names) without creating entries: a name no node
/// carries can never match. With `atoms` null only static names are found.
Result<SelectorList, SelectorParseError> parseSelectorList(std::string_view text, const AtomTable* atoms);

}  // namespace velarn::selectors
