#include "inliner/important_media.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "base/atom.h"
#include "base/text_arena.h"
#include "css/token.h"
#include "css/tokenizer.h"
#include "css/value_text.h"
#include "inliner/select.h"

namespace velarn {
namespace {

using css::Token;
using css::TokenType;

// Perf and memory: past this many (declaration, element) comparisons the
// promotion gives up and keeps every conditional rule as written.
constexpr size_t kComparisonBudget = size_t{1} << 21;

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isCssSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The family of a property name (lower case, vendor prefix aside): its first word,
// with the shorthands whose longhands have other first words brought together.
std::string family(std::string_view name) {
  std::string n;
  n.reserve(name.size());
  for (char c : name) n.push_back(lower(c));
  for (std::string_view prefix : {"-webkit-", "-moz-", "-ms-", "-o-"}) {
    if (n.starts_with(prefix)) {
      n.erase(0, prefix.size());
      break;
    }
  }
  std::string first = n.substr(0, n.find('-'));
  if (first == "top" || first == "right" || first == "bottom" || first == "left") return "inset";
  if (first == "line") return "font";  // `font` sets line-height
  if (first == "gap" || first == "row" || first == "columns") return "column";
  if (first == "place" || first == "justify") return "align";
  return first;
}

char closerFor(const Token& opener) noexcept {
  switch (opener.type) {
    case TokenType::SquareBracketBlock: return ']';
    case TokenType::CurlyBracketBlock: return '}';
    default: return ')';
  }
}

char closerOf(const Token& token) noexcept {
  switch (token.type) {
    case TokenType::CloseParenthesis: return ')';
    case TokenType::CloseSquareBracket: return ']';
    case TokenType::CloseCurlyBracket: return '}';
    default: return 0;
  }
}

bool isConditionalGroup(std::string_view name) {
  return css::equalsIgnoringAsciiCase(name, "media") || css::equalsIgnoringAsciiCase(name, "supports") ||
         css::equalsIgnoringAsciiCase(name, "container");
}

// Calls f(selectors, block, item) for each style rule of `text` (a style sheet) that
// stands in conditional group rules only: `block` is its block's content, `item` the
// offset of the top-level item it belongs to. Read on explicit stacks.
template <class F>
void forEachConditionalRule(std::string_view text, F&& f) {
  TextArena arena;
  css::Tokenizer tokenizer(text, arena);
  Token token;
  size_t lists = 1;  // open rule lists: the sheet, then conditional group blocks
  size_t item = 0;
  std::string open;
  // Reads to the end of the block just opened; the offset of its closer (or the end).
  auto skipBlock = [&](char closer) -> size_t {
    open.assign(1, closer);
    while (tokenizer.next(token)) {
      if (token.opensBlock()) {
        open.push_back(closerFor(token));
      } else if (char c = closerOf(token); c != 0 && c == open.back()) {
        open.pop_back();
        if (open.empty()) return token.start;
      }
    }
    return text.size();
  };
  // Reads a prelude from the current token on up to "{" (true) or, if `atRule`, ";".
  auto readPrelude = [&](bool atRule) -> bool {
    std::string nested;
    do {
      if (nested.empty()) {
        if (token.is(TokenType::CurlyBracketBlock)) return true;
        if (atRule && token.is(TokenType::Semicolon)) return false;
      }
      if (token.opensBlock()) {
        nested.push_back(closerFor(token));
      } else if (char c = closerOf(token); c != 0 && !nested.empty() && c == nested.back()) {
        nested.pop_back();
      }
    } while (tokenizer.next(token));
    return false;
  };
  while (tokenizer.next(token)) {
    if (token.is(TokenType::WhiteSpace) || token.is(TokenType::Comment) || token.is(TokenType::CDO) ||
        token.is(TokenType::CDC) || token.is(TokenType::Semicolon)) {
      continue;
    }
    if (lists == 1) item = token.start;
    if (token.is(TokenType::CloseCurlyBracket)) {
      if (lists > 1) --lists;
      continue;
    }
    if (token.is(TokenType::AtKeyword)) {
      const bool conditional = isConditionalGroup(token.text);
      if (!tokenizer.next(token)) return;
      if (!readPrelude(true)) continue;
      if (conditional) {
        ++lists;
      } else {
        skipBlock('}');
      }
      continue;
    }
    const size_t start = token.start;
    if (!readPrelude(false)) return;
    const size_t preludeEnd = token.start;
    const size_t blockBegin = token.end;
    const size_t blockEnd = skipBlock('}');
    if (lists > 1) f(text.substr(start, preludeEnd - start), text.substr(blockBegin, blockEnd - blockBegin), item);
  }
}

// Family numbers: names that may overlap get equal numbers, except `all`, which
// overlaps every name (kAll).
class Families {
 public:
  static constexpr uint32_t kAll = 0;
  uint32_t of(std::string_view name) {
    if (css::equalsIgnoringAsciiCase(name, "all")) return kAll;
    std::string key = name.starts_with("--") ? std::string(name) : family(name);
    return ids_.try_emplace(std::move(key), static_cast<uint32_t>(ids_.size() + 1)).first->second;
  }
  static bool overlap(uint32_t a, uint32_t b) noexcept { return a == b || a == kAll || b == kAll; }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
};

}  // namespace

bool propertiesMayOverlap(std::string_view a, std::string_view b) {
  if (a.starts_with("--") || b.starts_with("--")) return a == b;
  if (css::equalsIgnoringAsciiCase(a, "all") || css::equalsIgnoringAsciiCase(b, "all")) return true;
  return family(a) == family(b);
}

std::vector<size_t> importantMediaPositions(std::string_view keptText, const html::Document& doc,
                                            const DocumentStyleMap& styles,
                                            std::span<const css::Declaration> declarations,
                                            std::span<const css::Rule> rules, std::span<const uint32_t> ruleOffsets) {
  struct Kept {
    uint32_t family = 0;
    size_t position = 0;  // where its value ends in keptText
    uint32_t order = 0;   // how many inlined rules came before its rule
    uint32_t rule = 0;    // its rule, in `matches`
    bool important = false;
  };
  std::vector<Kept> kept;
  std::vector<std::vector<std::pair<html::NodeId, Specificity>>> matches;  // per conditional rule
  SelectorCaches caches;
  ElementIndex index(doc);
  Selection selection(doc, caches, &index);
  TextArena names;
  Families families;
  size_t budget = kComparisonBudget;
  bool gaveUp = false;
  auto spend = [&](size_t n) {
    if (n >= budget) gaveUp = true;
    else budget -= n;
  };
  forEachConditionalRule(keptText, [&](std::string_view selectorText, std::string_view block, size_t item) {
    if (gaveUp) return;
    const auto order = static_cast<uint32_t>(std::upper_bound(ruleOffsets.begin(), ruleOffsets.end(), item) -
                                             ruleOffsets.begin());
    std::vector<std::pair<html::NodeId, Specificity>> matched;
    forEachSelectorPiece(selectorText, [&](std::string_view piece) {
      if (gaveUp || !selection.reset(piece)) return;
      const Specificity specificity = selection.specificity();
      while (std::optional<html::NodeId> id = selection.next()) {
        matched.emplace_back(*id, specificity);
        spend(1);
        if (gaveUp) return;
      }
    });
    // One entry per element, with the most specific selector that matches it.
    std::sort(matched.begin(), matched.end(), [](const auto& x, const auto& y) {
      return x.first.value() != y.first.value() ? x.first.value() < y.first.value() : x.second > y.second;
    });
    matched.erase(std::unique(matched.begin(), matched.end(),
                              [](const auto& x, const auto& y) { return x.first.value() == y.first.value(); }),
                  matched.end());
    const auto rule = static_cast<uint32_t>(matches.size());
    matches.push_back(std::move(matched));
    css::DeclarationListIterator entries(block, names);
    while (auto entry = entries.next()) {
      if (!entry->has_value()) continue;
      const css::Declaration& d = **entry;
      std::string_view value = d.value;
      while (!value.empty() && isCssSpace(value.back())) value.remove_suffix(1);
      kept.push_back({families.of(d.name), static_cast<size_t>(value.data() - keptText.data()) + value.size(), order, rule,
                      css::isImportant(d.value)});
    }
  });
  if (gaveUp || kept.empty()) return {};

  // The rule each inlined declaration belongs to (rules hold ascending ranges).
  auto ruleOf = [&](uint32_t declaration) {
    auto it = std::upper_bound(rules.begin(), rules.end(), declaration,
                               [](uint32_t d, const css::Rule& r) { return d < r.start; });
    return static_cast<uint32_t>(it - rules.begin()) - 1;
  };
  // The families of what an element declares in its own `style` attribute.
  std::unordered_map<uint32_t, std::vector<uint32_t>> inlineFamilies;
  auto ownFamilies = [&](html::NodeId element) -> const std::vector<uint32_t>& {
    auto [it, inserted] = inlineFamilies.try_emplace(element.value());
    std::string_view style;
    if (inserted && doc.attributeValue(element, atoms::style, style)) {
      css::DeclarationListIterator entries(style, names);
      while (auto entry = entries.next()) {
        if (entry->has_value()) it->second.push_back(families.of((**entry).name));
      }
    }
    return it->second;
  };
  std::vector<uint32_t> declarationFamilies(declarations.size(), UINT32_MAX);
  auto familyOf = [&](uint32_t declaration) {
    uint32_t& f = declarationFamilies[declaration];
    if (f == UINT32_MAX) f = families.of(declarations[declaration].name);
    return f;
  };

  // The rule of the issue: beats every overlapping inlined declaration of every
  // element it selects, at least one such declaration exists, and no element has
  // an overlapping declaration of its own.
  std::vector<uint8_t> promoted(kept.size(), 0);
  for (size_t i = 0; i < kept.size() && !gaveUp; ++i) {
    const Kept& k = kept[i];
    if (k.important) continue;
    bool received = false;
    bool beatsAll = true;
    for (const auto& [element, specificity] : matches[k.rule]) {
      for (uint32_t own : ownFamilies(element)) {
        if (Families::overlap(own, k.family)) beatsAll = false;
      }
      const ElementStyleMap* map = styles.find(element);
      if (map == nullptr) continue;
      spend(map->size() + 1);
      for (const auto& [property, entry] : *map) {
        if (!Families::overlap(familyOf(entry.declaration), k.family)) continue;
        received = true;
        const bool beats = !entry.important && (specificity > entry.specificity ||
                                                (specificity == entry.specificity && ruleOf(entry.declaration) < k.order));
        if (!beats) beatsAll = false;
      }
      if (!beatsAll || gaveUp) break;
    }
    promoted[i] = received && beatsAll;
  }
  if (gaveUp) return {};

  // Among the kept declarations themselves the cascade must not change: one left as
  // it is that beat a promoted one on a common element would now lose to it, and a
  // promoted one must still lose to an important one that beat it. Unpromote until
  // nothing changes.
  std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, Specificity>>> byElement;
  for (size_t i = 0; i < kept.size(); ++i) {
    for (const auto& [element, specificity] : matches[kept[i].rule]) {
      byElement[element.value()].emplace_back(static_cast<uint32_t>(i), specificity);
    }
  }
  auto rank = [&](uint32_t i, Specificity s) { return std::make_tuple(s, kept[i].position); };
  for (bool changed = true; changed && !gaveUp;) {
    changed = false;
    for (const auto& [element, list] : byElement) {
      spend(list.size() * list.size());
      if (gaveUp) break;
      for (const auto& [i, si] : list) {
        if (!promoted[i]) continue;
        for (const auto& [j, sj] : list) {
          if (i == j || !Families::overlap(kept[i].family, kept[j].family)) continue;
          const bool lost = kept[j].important ? rank(i, si) > rank(j, sj) : !promoted[j] && rank(j, sj) > rank(i, si);
          if (lost) {
            promoted[i] = 0;
            changed = true;
            break;
          }
        }
      }
    }
  }
  if (gaveUp) return {};
  std::vector<size_t> positions;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (promoted[i]) positions.push_back(kept[i].position);
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

void insertImportantMarkers(std::string& text, std::span<const size_t> positions, std::vector<uint32_t>& offsets) {
  if (positions.empty()) return;
  constexpr std::string_view kMarker = " !important";
  std::string out;
  out.reserve(text.size() + positions.size() * kMarker.size());
  size_t copied = 0;
  for (size_t at : positions) {
    out.append(text, copied, at - copied);
    out.append(kMarker);
    copied = at;
  }
  out.append(text, copied, std::string::npos);
  for (uint32_t& offset : offsets) {
    const size_t before = static_cast<size_t>(std::lower_bound(positions.begin(), positions.end(), offset + size_t{1}) -
                                              positions.begin());
    offset = static_cast<uint32_t>(offset + before * kMarker.size());
  }
  text = std::move(out);
}

}  // namespace velarn
