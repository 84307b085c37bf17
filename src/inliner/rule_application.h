#pragma once
// Rule application: which declaration wins per element and property, by selector
// specificity, "!important" and source order.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "base/ordered_map.h"
#include "css/rule_parser.h"
#include "html/document.h"
#include "inliner/select.h"
#include "selectors/specificity.h"

namespace velarn {

using selectors::Specificity;

/// The winning declaration of one property: the specificity it won with and its
/// value exactly as written (a trailing "!important" included).
struct StyleEntry {
  Specificity specificity = 0;
  std::string_view value;
  /// isImportant(value), worked out once when the entry is stored.
  bool important = false;
};

struct PropertyNameHash {
  size_t operator()(std::string_view name) const noexcept { return hash32(name); }
};
/// Hashes a node by its own value.
struct NodeIdHash {
  size_t operator()(html::NodeId id) const noexcept { return id.value(); }
};

/// Property name (exact bytes: names differing in case are different properties) to
/// winning entry, in order of first insertion.
using ElementStyleMap = OrderedMap<std::string_view, StyleEntry, PropertyNameHash>;
/// Element to its ElementStyleMap, in order of first match; only matched elements.
using DocumentStyleMap = OrderedMap<html::NodeId, ElementStyleMap, NodeIdHash>;

/// True when `value`, with trailing Unicode White_Space removed, ends with exactly
/// "!important".
bool isImportant(std::string_view value) noexcept;

/// Merges (name, value) won with `specificity` into `map`: a new name is added at the
/// end; otherwise an important value beats an unimportant one, and between equals
/// the newcomer wins when its specificity is at least the stored one. A replaced
/// entry keeps its position.
void mergeDeclaration(ElementStyleMap& map, std::string_view name, std::string_view value, Specificity specificity);
/// As above, with isImportant(value) already known.
void mergeDeclaration(ElementStyleMap& map, std::string_view name, std::string_view value, bool important,
                      Specificity specificity);

/// The pieces of a rule's selector text between commas that are outside
/// parentheses, brackets, quoted strings, comments and escapes. Each piece is
/// matched on its own and competes with its own specificity. (Cutting at every
/// comma would break `:is(h1, h2)` or `[title="x,y"]` into pieces that select
/// nothing.) Empty pieces are kept; they fail to parse.
std::vector<std::string_view> splitSelectorText(std::string_view text);

/// Calls `f(piece)` for each piece `splitSelectorText` would return, in order,
/// without building the list.
template <class F>
void forEachSelectorPiece(std::string_view text, F&& f) {
  if (text.find(',') == std::string_view::npos) {
    // Perf: no comma, one piece (most selector texts).
    f(text);
    return;
  }
  size_t depth = 0;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      // An escape: the next character is part of a name, never a separator. (A
      // multi-byte character is skipped byte by byte below, which is harmless.)
      i += 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      // A string ends at its quote or at an unescaped newline.
      ++i;
      while (i < text.size() && text[i] != c && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',' && depth == 0) {
      f(text.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  f(text.substr(std::min(start, text.size())));
}

/// Applies rules to one Document, in the order they are given, sharing one set of
/// selector caches.
class RuleApplier {
 public:
  /// With `useIndex` false every piece is tested against every element (the plain
  /// scan, kept for differential tests of the index).
  explicit RuleApplier(const html::Document& doc, bool useIndex = true);

  /// Matches every piece of `selectorText` and merges `declarations` into each
  /// matched element's map. Pieces that do not parse are skipped.
  void apply(std::string_view selectorText, std::span<const css::Declaration> declarations);

  /// The result; the applier is spent afterwards.
  DocumentStyleMap take() && { return std::move(styles_); }

 private:
  const html::Document& doc_;
  SelectorCaches caches_;
  ElementIndex index_;
  bool useIndex_;
  Selection selection_;
  // The importance of each declaration of the rule being applied.
  std::vector<uint8_t> important_;
  DocumentStyleMap styles_;
};

/// The winning declarations per element for `rules` (in source order), whose
/// ranges index `declarations`. Never fails: selector texts that do not parse are
/// skipped.
DocumentStyleMap applyRules(const html::Document& doc, std::span<const css::Rule> rules,
                            std::span<const css::Declaration> declarations);

}  // namespace velarn
