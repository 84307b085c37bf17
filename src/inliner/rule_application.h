#pragma once
// Rule application: which declaration wins per element and property, by selector
// specificity, "!important" and source order.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "base/ordered_map.h"
#include "css/rule_parser.h"
#include "css/text_walk.h"
#include "html/document.h"
#include "inliner/select.h"
#include "inliner/warnings.h"
#include "selectors/specificity.h"

namespace velarn {

using selectors::Specificity;

/// The winning declaration of one property: which declaration of the call's
/// declaration list it is (its name and its value exactly as written, a trailing
/// "!important" included, live there) and the specificity it won with.
struct StyleEntry {
  StyleEntry() = default;
  StyleEntry(uint32_t declarationIndex, Specificity won, bool important) noexcept
      : declaration(declarationIndex), rank((won & kSpecificityBits) | (important ? kImportantBit : 0)) {}

  uint32_t declaration = 0;
  /// The specificity (a packed one takes 30 bits) with the top bit set for
  /// "!important": as numbers, an important entry outranks every unimportant one, and
  /// entries of equal importance compare by specificity.
  uint32_t rank = 0;

  Specificity specificity() const noexcept { return rank & kSpecificityBits; }
  /// css::isImportant(value), worked out once per declaration.
  bool important() const noexcept { return (rank & kImportantBit) != 0; }
  friend bool operator==(const StyleEntry&, const StyleEntry&) = default;

 private:
  static constexpr uint32_t kImportantBit = uint32_t{1} << 31;
  static constexpr uint32_t kSpecificityBits = kImportantBit - 1;
};
// Perf: eight bytes, so that a style map spends twelve per inlined declaration.
static_assert(sizeof(StyleEntry) == 8);

/// Hashes a number by its own value.
struct IdentityHash {
  size_t operator()(uint32_t value) const noexcept { return value; }
};
/// Hashes a node by its own value.
struct NodeIdHash {
  size_t operator()(html::NodeId id) const noexcept { return id.value(); }
};

/// Property to winning entry, in order of first insertion. A property is a number
/// standing for one property name of the call (exact bytes: names differing in case
/// are different properties); see PropertyNames.
///
/// Perf: searched linearly up to 16 entries (twelve bytes each, compared as numbers),
/// so that the many elements with 9 to 16 properties need no index of their own.
using ElementStyleMap = OrderedMap<uint32_t, StyleEntry, IdentityHash, std::equal_to<uint32_t>, 16>;
/// Element to its ElementStyleMap, in order of first match (block by block, see
/// applyRules); only matched elements.
using DocumentStyleMap = OrderedMap<html::NodeId, ElementStyleMap, NodeIdHash>;

/// Perf: the property names of a declaration list numbered, equal names alike, so
/// that style maps compare and store 32-bit numbers instead of texts.
class PropertyNames {
 public:
  explicit PropertyNames(std::span<const css::Declaration> declarations)
      : declarations_(declarations), ids_(declarations.size(), kUnnumbered) {}
  /// The property of declaration `index`, numbered on first use (only the
  /// declarations of rules that match something ever are).
  uint32_t of(size_t index) {
    uint32_t& id = ids_[index];
    if (id == kUnnumbered) id = number(declarations_[index].name);
    return id;
  }
  /// The property named `name`, or none when no declaration has that name.
  std::optional<uint32_t> find(std::string_view name);

 private:
  static constexpr uint32_t kUnnumbered = UINT32_MAX;
  uint32_t number(std::string_view name) {
    return *byName_.tryEmplace(name, static_cast<uint32_t>(byName_.size())).first;
  }
  struct NameHash {
    size_t operator()(std::string_view name) const noexcept { return hash32(name); }
  };
  std::span<const css::Declaration> declarations_;
  OrderedMap<std::string_view, uint32_t, NameHash> byName_;
  std::vector<uint32_t> ids_;
};

/// Merges declaration `declaration` (of `property`, important or not) won with
/// `specificity` into `map`: a new property is added at the end; otherwise an
/// important value beats an unimportant one, and between equals the newcomer wins
/// when its specificity is at least the stored one. A replaced entry keeps its
/// position.
void mergeDeclaration(ElementStyleMap& map, uint32_t property, uint32_t declaration, bool important,
                      Specificity specificity);

/// The pieces of a rule's selector text (css::forEachSelectorPiece). Each piece is
/// matched on its own and competes with its own specificity. Empty pieces are
/// kept; they fail to parse.
std::vector<std::string_view> splitSelectorText(std::string_view text);

/// Calls `f(piece)` for each piece `splitSelectorText` would return, in order,
/// without building the list.
using css::forEachSelectorPiece;

/// Perf: applyRules goes through the rules once per block of this many nodes, so
/// that what a rule's matches touch (node records, ancestor filters, style maps)
/// stays in the caches instead of being swept through once per rule.
inline constexpr uint32_t kRuleBlockNodes = 8192;
/// Each block starts the matchers' memory of combinator outcomes afresh, which
/// costs up to one walk of the longest ancestor or sibling chain per selector and
/// block. Trees with longer chains than this are matched in one block, so that
/// the cost stays linear (deep or wide adversarial trees).
inline constexpr size_t kLongestWalkForBlocks = kRuleBlockNodes / 8;

/// The selector pieces of a list of rules, parsed once for matching in any number of
/// documents: each piece parsed against the static names only. A piece that names
/// a type or attribute the static names lack is left to be parsed against each
/// document's names (it may name one of that document's own); whether a piece
/// parses at all does not depend on names, so failures are kept with their reason.
/// Immutable once built: one instance may serve several threads at once.
class ParsedSelectors {
 public:
  /// `declarations` is the list the rules' ranges index. Parsing stops, leaving
  /// the object empty and incomplete, once the lists would take more than
  /// `byteLimit` bytes.
  ParsedSelectors(std::span<const css::Rule> rules, std::span<const css::Declaration> declarations,
                  size_t byteLimit = SIZE_MAX);

  /// False when parsing stopped at the byte limit: it holds nothing then.
  bool complete() const noexcept { return complete_; }

  struct Piece {
    std::string_view text;
    /// Why the piece does not parse, when it does not.
    std::string_view failure;
    /// Index of its list in lists(), or one of the two values below.
    uint32_t list = kParsedPerDocument;
  };
  static constexpr uint32_t kFailed = UINT32_MAX;
  static constexpr uint32_t kParsedPerDocument = UINT32_MAX - 1;

  size_t ruleCount() const noexcept { return begins_.empty() ? 0 : begins_.size() - 1; }
  /// The pieces of rule `rule`, in order.
  std::span<const Piece> pieces(size_t rule) const noexcept {
    return std::span<const Piece>(pieces_).subspan(begins_[rule], begins_[rule + 1] - begins_[rule]);
  }
  const selectors::SelectorList& list(uint32_t index) const noexcept { return lists_[index]; }
  const ListShape& shape(uint32_t index) const noexcept { return shapes_[index]; }
  /// css::isImportant of each declaration of the list (1 or 0).
  std::span<const uint8_t> importance() const noexcept { return importance_; }
  /// About what the parsed pieces take in memory.
  size_t bytes() const noexcept { return bytes_; }

 private:
  std::vector<Piece> pieces_;
  std::vector<uint32_t> begins_;
  std::vector<selectors::SelectorList> lists_;
  std::vector<ListShape> shapes_;
  std::vector<uint8_t> importance_;
  size_t bytes_ = 0;
  bool complete_ = true;
};

/// Applies rules to one Document, in the order they are given, sharing one set of
/// selector caches.
class RuleApplier {
 public:
  /// `declarations` is the list every rule's declarations are a range of; the
  /// style maps refer to its entries by index. With `useIndex` false every piece is
  /// tested against every element (the plain scan, kept for differential tests of
  /// the index).
  RuleApplier(const html::Document& doc, std::span<const css::Declaration> declarations, bool useIndex = true);

  /// Matches every piece of `selectorText` and merges `block` (a range of the
  /// declaration list) into each matched element's map. Pieces that do not parse
  /// are skipped.
  void apply(std::string_view selectorText, std::span<const css::Declaration> block);
  /// The same for the pieces of a rule's selector text parsed before (`parsed`
  /// holds their lists).
  void apply(std::span<const ParsedSelectors::Piece> pieces, const ParsedSelectors& parsed,
             std::span<const css::Declaration> block);
  /// Later applications only reach elements whose node ids lie in [first, last).
  void restrictTo(uint32_t first, uint32_t last) noexcept { selection_.restrictTo(first, last); }

  /// Stops applying rules once the styles collected would take more than `bytes`
  /// bytes to write (see styleBytes); `overLimit` then tells.
  void limitStyleBytes(size_t bytes) noexcept { styleBytesLimit_ = bytes; }
  /// Elements whose styles are never written (a non-zero byte at their node id; ids
  /// past the end are written): their entries do not count toward styleBytes. The
  /// bytes must outlive the applications.
  void leaveUncounted(std::span<const uint8_t> unwritten) noexcept { unwritten_ = unwritten; }
  /// The size of the collected styles as text: for every entry of every map, its
  /// property name and value as declared and two bytes for the separators (what
  /// the output gains, give or take the "!important" suffixes and white space the
  /// merge drops).
  size_t styleBytes() const noexcept { return styleBytes_; }
  bool overLimit() const noexcept { return styleBytes_ > styleBytesLimit_; }

  /// Later applications report each selector piece that does not parse as a
  /// SelectorDropped warning to `warnings` (a disabled handle: none).
  void reportTo(Warnings warnings) noexcept { warnings_ = warnings; }

  /// Whether going through the rules block by block pays (see applyRules).
  bool blocksPay() const noexcept { return index_.longestWalk() <= kLongestWalkForBlocks; }

  /// The result; the applier is spent afterwards.
  DocumentStyleMap take() && { return std::move(styles_); }

 private:
  // Shared by both forms of apply: where `block` starts in the declaration list,
  // the room a new element map gets, whether the block's importance is known.
  struct BlockState {
    size_t first = 0;
    size_t capacity = 0;
    bool importanceKnown = false;
  };
  BlockState blockState(std::span<const css::Declaration> block) const;
  void mergeMatches(std::span<const css::Declaration> block, BlockState& state);
  void reportDropped(std::string_view piece, std::string_view reason);

  std::span<const css::Declaration> declarations_;
  PropertyNames properties_;
  // The importance of each declaration of the list, worked out on first use.
  std::vector<uint8_t> important_;
  // Worked out before, when known (ParsedSelectors::importance).
  std::span<const uint8_t> knownImportance_;
  // What each declaration adds to styleBytes when it becomes a new entry, worked
  // out with its importance.
  std::vector<size_t> entryBytes_;
  SelectorCaches caches_;
  ElementIndex index_;
  Selection selection_;
  DocumentStyleMap styles_;
  size_t styleBytes_ = 0;
  size_t styleBytesLimit_ = SIZE_MAX;
  std::span<const uint8_t> unwritten_;
  Warnings warnings_;
};

/// The winning declarations per element for `rules` (in source order), whose
/// ranges index `declarations`. Never fails: selector texts that do not parse are
/// skipped. Every element sees the rules in source order, so the winners are
/// those of one pass over the rules; the map lists elements in order of first
/// match within each block of kRuleBlockNodes nodes (one block for trees with
/// chains longer than kLongestWalkForBlocks).
DocumentStyleMap applyRules(const html::Document& doc, std::span<const css::Rule> rules,
                            std::span<const css::Declaration> declarations);
/// The same, failing with a TooLarge error ("Inlined styles larger than
/// maxOutputBytes (N bytes)") as soon as the collected styles would take more
/// than `maxStyleBytes` bytes to write (RuleApplier::styleBytes), so that their
/// maps never grow far past what the output may hold; the styles of the elements
/// `unwritten` marks (RuleApplier::leaveUncounted) are not counted. Each selector
/// piece that does not parse is reported once to `warnings` (SelectorDropped).
/// With `parsed` (built from `rules`, or from a list of equal rules), its lists
/// serve instead of parsing each selector text again.
Result<DocumentStyleMap> applyRules(const html::Document& doc, std::span<const css::Rule> rules,
                                    std::span<const css::Declaration> declarations, size_t maxStyleBytes,
                                    Warnings warnings = {}, std::span<const uint8_t> unwritten = {},
                                    const ParsedSelectors* parsed = nullptr);

}  // namespace velarn
