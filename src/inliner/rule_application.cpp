/*
 * Works out which declaration wins for each element and property. applyRules feeds the rules to a
 * RuleApplier, block of nodes by block of nodes when that pays; the applier sets each selector
 * piece on its Selection and merges the rule's declarations into the map of each element matched.
 * mergeDeclaration settles conflicts by rank and gives ties to the newcomer, so within a block the
 * rules must come in source order. ParsedSelectors does the parsing beforehand, so that one parse
 * can serve many documents. A running byte count is tested between steps and ends the work early.
 */
#include "inliner/rule_application.h"

#include <algorithm>
#include <limits>
#include <string>

#include "css/value_text.h"

namespace velarn {
namespace {

// "Selector dropped: "a:nope" could not be read (<reason>)", the selector cut to a
// readable length (at a character boundary).
std::string droppedMessage(std::string_view selector, std::string_view reason) {
  constexpr size_t kShown = 120;
  std::string shown(selector.substr(0, kShown));
  // The cut may fall inside a UTF-8 character, so trailing continuation bytes go first and then
  // their lead byte. A multi-byte character that ends exactly at byte 120 is dropped as well; a
  // final ASCII byte stays.
  if (selector.size() > kShown) {
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
    shown += "\u2026";
  }
  std::string message = "Selector dropped: \"" + shown + "\" could not be read";
  if (!reason.empty()) message.append(" (").append(reason).append(")");
  return message;
}

}  // namespace

std::optional<uint32_t> PropertyNames::find(std::string_view name) {
  // Numbers are given lazily, so a name whose declaration was never asked for would be missing
  // from byName_. Numbering all of them first makes the answer complete; numbers already given do
  // not change.
  for (size_t i = 0; i < ids_.size(); ++i) (void)of(i);
  const uint32_t* id = byName_.find(name);
  return id ? std::optional<uint32_t>(*id) : std::nullopt;
}

// Merge table: (new important?, stored important?) → replace?
//   no,  yes → keep;  yes, no → replace;  equal importance → replace when S ≥ stored.
void mergeDeclaration(ElementStyleMap& map, uint32_t property, uint32_t declaration, bool important,
                      Specificity specificity) {
  // With specificity 5 and "!important" the rank is 2^31 + 5, so a later unimportant declaration
  // of specificity 900 does not replace it.
  const StyleEntry incoming{declaration, specificity, important};
  auto [entry, inserted] = map.tryEmplace(property, incoming);
  if (inserted) return;
  // The ranks order importance first, then specificity (see StyleEntry).
  if (incoming.rank >= entry->rank) *entry = incoming;
}

std::vector<std::string_view> splitSelectorText(std::string_view text) {
  std::vector<std::string_view> pieces;
  forEachSelectorPiece(text, [&](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

// In important_, 2 means not worked out yet. selection_ is handed caches_ and index_, so both must
// stay declared before it. index_ is built even when `useIndex` is false, since blocksPay reads
// it.
RuleApplier::RuleApplier(const html::Document& doc, std::span<const css::Declaration> declarations, bool useIndex)
    : declarations_(declarations),
      properties_(declarations),
      important_(declarations.size(), 2),
      entryBytes_(declarations.size(), 0),
      index_(doc),
      selection_(doc, caches_, useIndex ? &index_ : nullptr),
      styles_(std::max<size_t>(16, doc.elements().size())) {}

// Recovers the block's position from its address, so `block` must be a view into declarations_ and
// not a copy: one that starts 12 declarations into the list gives `first` 12.
RuleApplier::BlockState RuleApplier::blockState(std::span<const css::Declaration> block) const {
  VELARN_CHECK(block.empty() || (block.data() >= declarations_.data() &&
                                 block.data() + block.size() <= declarations_.data() + declarations_.size()),
               "a rule's declarations lie in the declaration list");
  BlockState state;
  state.first = block.empty() ? 0 : static_cast<size_t>(block.data() - declarations_.data());
  // Leaves room for four more properties from other rules; the sum stops at the maximum instead of
  // wrapping round to a tiny capacity.
  state.capacity = block.size() > std::numeric_limits<size_t>::max() - 4 ? std::numeric_limits<size_t>::max()
                                                                         : block.size() + 4;
  return state;
}

void RuleApplier::reportDropped(std::string_view piece, std::string_view reason) {
  if (warnings_.enabled()) warnings_.add(warning_codes::kSelectorDropped, droppedMessage(piece, reason));
}

// Drains the matches of the piece that the caller has just set on selection_, so a successful
// reset must come first.
void RuleApplier::mergeMatches(std::span<const css::Declaration> block, BlockState& state) {
  const size_t first = state.first;
  Specificity specificity = selection_.specificity();
  while (std::optional<html::NodeId> id = selection_.next()) {
    // Done at the first match, so a rule that matches nothing never has its values examined.
    // `state` is shared by the rule's pieces, so later pieces skip this loop.
    if (!state.importanceKnown) {
      for (size_t i = first; i < first + block.size(); ++i) {
        // Already worked out by an earlier application, for instance in a previous block of nodes.
        if (important_[i] != 2) continue;
        important_[i] = i < knownImportance_.size() ? knownImportance_[i] : css::isImportant(declarations_[i].value);
        // The name `color` with the value `red` counts 5 + 3 + 2 = 10 bytes.
        entryBytes_[i] = declarations_[i].name.size() + declarations_[i].value.size() + 2;
      }
      state.importanceKnown = true;
    }
    auto [map, inserted] = styles_.tryEmplace(*id, state.capacity);
    const bool counted = id->value() >= unwritten_.size() || unwritten_[id->value()] == 0;
    for (size_t i = first; i < first + block.size(); ++i) {
      // Only growth of the map adds bytes; a declaration that replaces an entry or loses to it
      // adds none.
      const size_t before = map->size();
      mergeDeclaration(*map, properties_.of(i), static_cast<uint32_t>(i), important_[i] != 0, specificity);
      if (map->size() != before && counted) styleBytes_ += entryBytes_[i];
    }
    (void)inserted;
    // Tested after each element, so the total passes the limit by at most one element's share of
    // this block.
    if (overLimit()) return;
  }
}

void RuleApplier::apply(std::string_view selectorText, std::span<const css::Declaration> block) {
  BlockState state = blockState(block);
  // Forgets the importance left by a call of the other form, which may have belonged to another
  // ParsedSelectors.
  knownImportance_ = {};
  if (overLimit()) return;
  forEachSelectorPiece(selectorText, [&](std::string_view piece) {
    // Returning does not stop the walk over the text; this test makes the remaining pieces cost
    // next to nothing.
    if (overLimit()) return;
    if (auto parsed = selection_.reset(piece); !parsed) {
      reportDropped(piece, parsed.error().reason);
      return;
    }
    mergeMatches(block, state);
  });
}

void RuleApplier::apply(std::span<const ParsedSelectors::Piece> pieces, const ParsedSelectors& parsed,
                        std::span<const css::Declaration> block) {
  BlockState state = blockState(block);
  // Read by declaration index, so `parsed` must come from a declaration list equal to this
  // applier's. The view borrows from `parsed`.
  knownImportance_ = parsed.importance();
  for (const ParsedSelectors::Piece& piece : pieces) {
    if (overLimit()) return;
    if (piece.list == ParsedSelectors::kFailed) {
      reportDropped(piece.text, piece.failure);
      continue;
    }
    // A kept list is used as it is, without parsing; a piece marked kParsedPerDocument is parsed
    // now, against this document's names.
    if (piece.list != ParsedSelectors::kParsedPerDocument) {
      selection_.reset(parsed.list(piece.list), parsed.shape(piece.list));
    } else if (auto result = selection_.reset(piece.text); !result) {
      reportDropped(piece.text, result.error().reason);
      continue;
    }
    mergeMatches(block, state);
  }
}

namespace {

// Whether every type and attribute name of `list` is a static name (the same atom
// in every document).
bool namesAreStatic(const selectors::SelectorList& list) {
  // One unknown name makes the whole piece unfit for sharing. Other kinds of simple selector, such
  // as classes, do not affect the answer.
  for (const selectors::SimpleSelector& s : list.simples()) {
    if (s.kind != selectors::SimpleKind::Type && s.kind != selectors::SimpleKind::Attribute) continue;
    if (!s.name.lower.known || !s.name.exact.known) return false;
  }
  return true;
}

template <class T>
size_t heapBytes(const std::vector<T>& v) {
  // Counts capacity, not size, because unused room is held too. Memory that the elements
  // themselves own is not included.
  return v.capacity() * sizeof(T);
}

}  // namespace

ParsedSelectors::ParsedSelectors(std::span<const css::Rule> rules, std::span<const css::Declaration> declarations,
                                 size_t byteLimit) {
  importance_.reserve(declarations.size());
  for (const css::Declaration& d : declarations) importance_.push_back(css::isImportant(d.value) ? 1 : 0);
  selectors::SelectorParser parser;
  selectors::SelectorList scratch;
  // One more than the rules, for the closing entry: "a, b" followed by "p" gives 0, 2, 3, and rule
  // r owns the pieces from begins_[r] up to begins_[r + 1].
  begins_.reserve(rules.size() + 1);
  // Counted as it grows, so that a sheet of many selectors stops here instead of
  // being held whole first.
  bytes_ = heapBytes(importance_) + heapBytes(begins_);
  for (const css::Rule& rule : rules) {
    // Tested between rules, so a rule once begun has all its pieces parsed, and the count can end
    // above the limit.
    if (bytes_ > byteLimit) break;
    begins_.push_back(static_cast<uint32_t>(pieces_.size()));
    forEachSelectorPiece(rule.selectors, [&](std::string_view text) {
      // Starts as kParsedPerDocument and stays so when the text parses but names something that is
      // not static.
      Piece piece{text, {}, kParsedPerDocument};
      bytes_ += sizeof(Piece);
      if (auto result = parser.parse(text, nullptr, scratch); !result) {
        piece.list = kFailed;
        piece.failure = result.error().reason;
      } else if (namesAreStatic(scratch)) {
        piece.list = static_cast<uint32_t>(lists_.size());
        lists_.push_back(scratch);  // a copy sized to its content
        // Pushed together with its list, so that one index serves both lists_ and shapes_.
        shapes_.push_back(ListShape::of(scratch));
        const selectors::SelectorList& list = lists_.back();
        bytes_ += sizeof(selectors::SelectorList) + sizeof(ListShape) + heapBytes(list.simples()) +
                  heapBytes(list.compounds()) + heapBytes(list.complexes()) + heapBytes(list.lists()) +
                  list.textBytes();
      }
      pieces_.push_back(piece);
    });
  }
  // Also catches a last rule that passed the limit. bytes_ keeps its total, while ruleCount drops
  // to 0, so applyRules would fail its check if given this object with a non-empty rule list.
  if (bytes_ > byteLimit) {
    pieces_ = {};
    begins_ = {};
    lists_ = {};
    shapes_ = {};
    importance_ = {};
    complete_ = false;
    return;
  }
  begins_.push_back(static_cast<uint32_t>(pieces_.size()));
  pieces_.shrink_to_fit();
  lists_.shrink_to_fit();
  shapes_.shrink_to_fit();
}

DocumentStyleMap applyRules(const html::Document& doc, std::span<const css::Rule> rules,
                            std::span<const css::Declaration> declarations) {
  // The result can be dereferenced unchecked: no count exceeds SIZE_MAX, so the size error cannot
  // arise.
  return *applyRules(doc, rules, declarations, SIZE_MAX);
}

Result<DocumentStyleMap> applyRules(const html::Document& doc, std::span<const css::Rule> rules,
                                    std::span<const css::Declaration> declarations, size_t maxStyleBytes,
                                    Warnings warnings, std::span<const uint8_t> unwritten,
                                    const ParsedSelectors* parsed) {
  if (rules.empty()) return DocumentStyleMap();  // Perf: no index to build, no map to size
  // Only the number of rules is compared; that the rules themselves are equal is up to the caller.
  VELARN_CHECK(parsed == nullptr || parsed->ruleCount() == rules.size(), "parsed selectors are those of the rules");
  RuleApplier applier(doc, declarations);
  applier.limitStyleBytes(maxStyleBytes);
  applier.leaveUncounted(unwritten);
  applier.reportTo(warnings);
  const size_t nodes = doc.nodeCount();  // node ids are below 2^32
  // With 20000 nodes and blocks that pay, the passes cover [0, 8192), [8192, 16384) and [16384,
  // 20000). Otherwise one block spans the tree and no restriction is set.
  const size_t block = applier.blocksPay() ? kRuleBlockNodes : std::max<size_t>(nodes, 1);
  for (size_t first = 0; first < nodes; first += block) {
    if (nodes > block) {
      applier.restrictTo(static_cast<uint32_t>(first), static_cast<uint32_t>(std::min<size_t>(first + block, nodes)));
    }
    if (first != 0) applier.reportTo({});  // each rule was seen, and reported, in the first block
    for (size_t r = 0; r < rules.size(); ++r) {
      // Leaves only the inner loop; each later block then stops at its first rule.
      if (applier.overLimit()) break;
      const css::Rule& rule = rules[r];
      // Ranges come from the rule parser and lie within the list; clamp regardless.
      size_t end = std::min<size_t>(rule.end, declarations.size());
      // Clamped to `end`, so the length below cannot wrap: in a list of 10, a range 8 to 12
      // becomes 8 to 10, and 11 to 12 becomes empty.
      size_t start = std::min<size_t>(rule.start, end);
      if (parsed != nullptr) {
        applier.apply(parsed->pieces(r), *parsed, declarations.subspan(start, end - start));
      } else {
        applier.apply(rule.selectors, declarations.subspan(start, end - start));
      }
    }
  }
  if (applier.overLimit()) {
    return Unexpected(InlineError::tooLarge("Inlined styles larger than maxOutputBytes (" +
                                            std::to_string(maxStyleBytes) + " bytes)"));
  }
  return std::move(applier).take();
}

}  // namespace velarn
