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
  for (size_t i = 0; i < ids_.size(); ++i) (void)of(i);
  const uint32_t* id = byName_.find(name);
  return id ? std::optional<uint32_t>(*id) : std::nullopt;
}

// Merge table: (new important?, stored important?) → replace?
//   no,  yes → keep;  yes, no → replace;  equal importance → replace when S ≥ stored.
void mergeDeclaration(ElementStyleMap& map, uint32_t property, uint32_t declaration, bool important,
                      Specificity specificity) {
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

RuleApplier::RuleApplier(const html::Document& doc, std::span<const css::Declaration> declarations, bool useIndex)
    : declarations_(declarations),
      properties_(declarations),
      important_(declarations.size(), 2),
      entryBytes_(declarations.size(), 0),
      index_(doc),
      selection_(doc, caches_, useIndex ? &index_ : nullptr),
      styles_(std::max<size_t>(16, doc.elements().size())) {}

void RuleApplier::apply(std::string_view selectorText, std::span<const css::Declaration> block) {
  VELARN_CHECK(block.empty() || (block.data() >= declarations_.data() &&
                                 block.data() + block.size() <= declarations_.data() + declarations_.size()),
               "a rule's declarations lie in the declaration list");
  const size_t first = block.empty() ? 0 : static_cast<size_t>(block.data() - declarations_.data());
  size_t capacity = block.size() > std::numeric_limits<size_t>::max() - 4 ? std::numeric_limits<size_t>::max()
                                                                          : block.size() + 4;
  bool importanceKnown = false;
  if (overLimit()) return;
  forEachSelectorPiece(selectorText, [&](std::string_view piece) {
    if (overLimit()) return;
    if (auto parsed = selection_.reset(piece); !parsed) {
      if (warnings_.enabled()) warnings_.add(warning_codes::kSelectorDropped, droppedMessage(piece, parsed.error().reason));
      return;
    }
    Specificity specificity = selection_.specificity();
    while (std::optional<html::NodeId> id = selection_.next()) {
      if (!importanceKnown) {
        for (size_t i = first; i < first + block.size(); ++i) {
          if (important_[i] != 2) continue;
          important_[i] = css::isImportant(declarations_[i].value);
          entryBytes_[i] = declarations_[i].name.size() + declarations_[i].value.size() + 2;
        }
        importanceKnown = true;
      }
      auto [map, inserted] = styles_.tryEmplace(*id, capacity);
      const bool counted = id->value() >= unwritten_.size() || unwritten_[id->value()] == 0;
      for (size_t i = first; i < first + block.size(); ++i) {
        const size_t before = map->size();
        mergeDeclaration(*map, properties_.of(i), static_cast<uint32_t>(i), important_[i] != 0, specificity);
        if (map->size() != before && counted) styleBytes_ += entryBytes_[i];
      }
      (void)inserted;
      if (overLimit()) return;
    }
  });
}

DocumentStyleMap applyRules(const html::Document& doc, std::span<const css::Rule> rules,
                            std::span<const css::Declaration> declarations) {
  return *applyRules(doc, rules, declarations, SIZE_MAX);
}

Result<DocumentStyleMap> applyRules(const html::Document& doc, std::span<const css::Rule> rules,
                                    std::span<const css::Declaration> declarations, size_t maxStyleBytes,
                                    Warnings warnings, std::span<const uint8_t> unwritten) {
  if (rules.empty()) return DocumentStyleMap();  // Perf: no index to build, no map to size
  RuleApplier applier(doc, declarations);
  applier.limitStyleBytes(maxStyleBytes);
  applier.leaveUncounted(unwritten);
  applier.reportTo(warnings);
  const size_t nodes = doc.nodeCount();  // node ids are below 2^32
  const size_t block = applier.blocksPay() ? kRuleBlockNodes : std::max<size_t>(nodes, 1);
  for (size_t first = 0; first < nodes; first += block) {
    if (nodes > block) {
      applier.restrictTo(static_cast<uint32_t>(first), static_cast<uint32_t>(std::min<size_t>(first + block, nodes)));
    }
    if (first != 0) applier.reportTo({});  // each rule was seen, and reported, in the first block
    for (const css::Rule& rule : rules) {
      if (applier.overLimit()) break;
      // Ranges come from the rule parser and lie within the list; clamp regardless.
      size_t end = std::min<size_t>(rule.end, declarations.size());
      size_t start = std::min<size_t>(rule.start, end);
      applier.apply(rule.selectors, declarations.subspan(start, end - start));
    }
  }
  if (applier.overLimit()) {
    return Unexpected(InlineError::tooLarge("Inlined styles larger than maxOutputBytes (" +
                                            std::to_string(maxStyleBytes) + " bytes)"));
  }
  return std::move(applier).take();
}

}  // namespace velarn
