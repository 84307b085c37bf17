#pragma once
// Custom properties and var() for resolveCssVariables: custom properties cascade
// and inherit like any property, and every written value has its var()
// references replaced, so that mail clients without var() see plain values.
// https://drafts.csswg.org/css-variables-1/

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_arena.h"
#include "css/rule_parser.h"
#include "html/document.h"
#include "inliner/rule_application.h"

namespace velarn {

/// Whether `value` holds a var() function (ASCII case-insensitive name).
bool containsVar(std::string_view value) noexcept;

/// Looks a custom property up: its value, or none for the guaranteed-invalid
/// value (not defined, or invalid).
using VariableLookup = std::optional<std::string_view> (*)(void* context, std::string_view name);

/// https://drafts.csswg.org/css-variables-1/#substitute-a-var
/// Appends to `out` the text of `value` with every var() replaced by the value
/// `lookup` gives its custom property, or else by its fallback (in which var()
/// are replaced in turn), read left to right in one pass (no recursion). Returns
/// false, leaving `out` in an unspecified state, when a var() is malformed or
/// names a property without value and has no fallback (the declaration is then
/// invalid at computed-value time), or when the result would exceed `limit`
/// bytes. Comments next to white space or a value's edge are dropped.
bool substituteVariables(std::string_view value, VariableLookup lookup, void* context, std::string& out,
                         size_t limit);

/// The custom property names `value`'s var() functions reference, fallbacks
/// included, in order (duplicates kept).
void variableReferences(std::string_view value, std::vector<std::string_view>& names);

/// The custom properties of the document's root element, for kept rules.
struct RootVariables {
  std::vector<std::pair<std::string_view, std::string_view>> values;
};

/// The custom properties of the elements that kept rules with var() select, for
/// the references the root does not settle (`.x::before { width: var(--w) }` with
/// `--w` set on `.x`): per such rule (by selector text), the elements it may select
/// with its pseudo-elements and pseudo-classes set aside (a superset of the
/// elements it styles); filled in by resolveCssVariables with the values those
/// elements have for the names the rules reference.
struct KeptRuleElements {
  std::vector<std::string_view> selectors;           // per kept rule holding var()
  std::vector<std::vector<uint32_t>> elements;       // per rule: its elements (node values)
  std::vector<std::string_view> names;               // the custom properties the rules reference
  std::vector<uint32_t> slot;                        // per node: its row in `values`, or kNone
  std::vector<std::vector<std::optional<std::string_view>>> values;  // per element, per name
  static constexpr uint32_t kNone = UINT32_MAX;
};

/// Reads `keptText` (the kept rules): the rules whose blocks hold var(), the
/// elements each may select and the names referenced. Bounded: past a budget of
/// (rule, element) and (element, name) pairs, it holds nothing.
KeptRuleElements keptRuleElements(std::string_view keptText, const html::Document& doc);

/// Bounds of the substituted texts: one value, and all of one call (as browsers
/// bound var() expansion, so that references that fan out cannot blow up).
struct VariableLimits {
  size_t perValue = size_t{1} << 20;
  size_t total = size_t{64} << 20;
};

/// resolveCssVariables on the winners of one call (`styles`, whose entries index
/// `declarations`; `rules` is the list they came from):
/// - walks the tree (explicit stack) giving each element its custom properties:
///   its own winning `--*` declarations (collected or in its `style` attribute,
///   as the cascade orders them) resolved against each other (cycles found in
///   linear time make their members invalid), else its parent's;
/// - replaces every written value holding var() by a new declaration (appended
///   to `declarations`, texts in `arena`) with the references substituted;
/// - a winner whose substitution fails is dropped and the next winner of the
///   cascade for that element and property (among the declarations that do
///   substitute) takes its place, or none;
/// - removes the custom property declarations from the winners (they are not
///   written).
/// Returns the custom properties of the root element in `root`, and in `origins`,
/// for each appended declaration in turn, the declaration it stands for (its place
/// in the cascade).
/// With `kept`, also records the values of its names on its elements.
void resolveCssVariables(const html::Document& doc, std::span<const css::Rule> rules,
                         std::vector<css::Declaration>& declarations, DocumentStyleMap& styles, TextArena& arena,
                         RootVariables& root, std::vector<uint32_t>& origins, const VariableLimits& limits = {},
                         KeptRuleElements* kept = nullptr);

/// The kept CSS text `css` with var() in its declaration blocks substituted: each
/// block's own custom properties, then those of root-naming rules of its grouping
/// rules, then (with `kept`) the values every element its rule may select agrees
/// on, then the root element's (`root`); a declaration whose substitution fails is
/// written "unset".
std::string resolveVariablesInCss(std::string_view css, const RootVariables& root, TextArena& arena,
                                  const KeptRuleElements* kept = nullptr, const VariableLimits& limits = {});

}  // namespace velarn
