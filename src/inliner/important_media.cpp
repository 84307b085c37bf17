#include "inliner/important_media.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "base/ascii.h"
#include "base/atom.h"
#include "base/text_arena.h"
#include "css/token.h"
#include "css/tokenizer.h"
#include "css/value_text.h"
#include "inliner/kept_rules.h"
#include "inliner/select.h"

namespace velarn {
namespace {

using css::Token;
using css::TokenType;

// Perf and memory: past this many (declaration, element) comparisons the
// promotion gives up and keeps every conditional rule as written.
constexpr size_t kComparisonBudget = size_t{1} << 21;

// The family of a property name (lower case, vendor prefix aside): its first word,
// with the shorthands whose longhands have other first words brought together.
std::string family(std::string_view name) {
  std::string n;
  n.reserve(name.size());
  for (char c : name) n.push_back(toLowerAscii(c));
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
  return equalsIgnoringAsciiCase(name, "media") || equalsIgnoringAsciiCase(name, "supports") ||
         equalsIgnoringAsciiCase(name, "container");
}

// A conditional group rule around a kept rule: @media (with its query list) or
// another kind.
struct Condition {
  bool media = false;
  std::string_view prelude;
  uint32_t parent = kNoCondition;  // the group rule around this one
  static constexpr uint32_t kNoCondition = UINT32_MAX;
};

// Calls f(selectors, block, item, condition) for each style rule of `text` (a style
// sheet) that stands in conditional group rules only: `block` is its block's
// content, `item` the offset of the top-level item it belongs to, `condition` the
// innermost group rule around it, in `conditions` (which receives every group rule,
// each with the one around it); and opaque(block) for the content of every other
// block (other at-rules, top-level style rules). Read on explicit stacks.
template <class F, class G>
void forEachConditionalRule(std::string_view text, std::vector<Condition>& conditions, F&& f, G&& opaque) {
  TextArena arena;
  css::Tokenizer tokenizer(text, arena);
  Token token;
  std::vector<uint32_t> groups;  // the conditional group blocks open, in `conditions`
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
    if (groups.empty()) item = token.start;
    if (token.is(TokenType::CloseCurlyBracket)) {
      if (!groups.empty()) groups.pop_back();
      continue;
    }
    if (token.is(TokenType::AtKeyword)) {
      const bool conditional = isConditionalGroup(token.text);
      const bool media = equalsIgnoringAsciiCase(token.text, "media");
      if (!tokenizer.next(token)) return;
      const size_t preludeStart = token.start;
      if (!readPrelude(true)) continue;
      if (conditional) {
        conditions.push_back({media, text.substr(preludeStart, token.start - preludeStart),
                              groups.empty() ? Condition::kNoCondition : groups.back()});
        groups.push_back(static_cast<uint32_t>(conditions.size() - 1));
      } else {
        const size_t blockBegin = token.end;
        opaque(text.substr(blockBegin, skipBlock('}') - blockBegin));
      }
      continue;
    }
    const size_t start = token.start;
    if (!readPrelude(false)) return;
    const size_t preludeEnd = token.start;
    const size_t blockBegin = token.end;
    const size_t blockEnd = skipBlock('}');
    if (!groups.empty()) {
      f(text.substr(start, preludeEnd - start), text.substr(blockBegin, blockEnd - blockBegin), item, groups.back());
    } else {
      opaque(text.substr(blockBegin, blockEnd - blockBegin));
    }
  }
}

// Family numbers: names that may overlap get equal numbers, except `all`, which
// overlaps every name (kAll).
class Families {
 public:
  static constexpr uint32_t kAll = 0;
  uint32_t of(std::string_view name) {
    if (equalsIgnoringAsciiCase(name, "all")) return kAll;
    std::string key = name.starts_with("--") ? std::string(name) : family(name);
    return ids_.try_emplace(std::move(key), static_cast<uint32_t>(ids_.size() + 1)).first->second;
  }
  static bool overlap(uint32_t a, uint32_t b) noexcept { return a == b || a == kAll || b == kAll; }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
};

// The family of each collected declaration, looked up on first use.
class DeclarationFamilies {
 public:
  DeclarationFamilies(Families& families, std::span<const css::Declaration> declarations)
      : families_(families), declarations_(declarations), ids_(declarations.size(), kUnknown) {}
  uint32_t operator()(uint32_t declaration) {
    uint32_t& id = ids_[declaration];
    if (id == kUnknown) id = families_.of(declarations_[declaration].name);
    return id;
  }

 private:
  static constexpr uint32_t kUnknown = UINT32_MAX;
  Families& families_;
  std::span<const css::Declaration> declarations_;
  std::vector<uint32_t> ids_;
};

}  // namespace

bool propertiesMayOverlap(std::string_view a, std::string_view b) {
  if (a.starts_with("--") || b.starts_with("--")) return a == b;
  if (equalsIgnoringAsciiCase(a, "all") || equalsIgnoringAsciiCase(b, "all")) return true;
  return family(a) == family(b);
}

namespace {

// The declarations of the kept conditional rules, with the elements each rule
// selects, read once for both uses below.
struct KeptConditional {
  struct Kept {
    uint32_t family = 0;
    size_t position = 0;  // where its value ends in keptText
    uint32_t order = 0;   // how many inlined rules came before its rule
    uint32_t rule = 0;    // its rule, in `matches`
    bool important = false;
    std::string_view name;
  };
  std::vector<Kept> kept;
  std::vector<std::vector<std::pair<html::NodeId, Specificity>>> matches;  // per conditional rule
  std::vector<uint32_t> innermost;                                         // per conditional rule
  std::vector<Condition> conditions;  // the group rules, each with the one around it
  // Families of important kept declarations whose elements are not known: in rules
  // with a selector the engine does not match (`a:hover`), in blocks of other
  // at-rules, in top-level rules.
  std::vector<uint32_t> unknownImportant;
  // An important declaration stands where it could not be read as one.
  bool opaqueImportant = false;
};

// A media query of the plain form "[only] <type> [and (<feature>)]..." or
// "(<feature>) [and (<feature>)]...": its type (empty when none) and its features,
// lower case, white space removed. Anything else (lists, `not`, comments, nested
// parentheses) is not read.
struct PlainQuery {
  std::string type;
  std::vector<std::string> features;
};

std::optional<PlainQuery> plainQuery(std::string_view prelude) {
  PlainQuery q;
  size_t i = 0;
  bool needAnd = false;
  bool any = false;
  while (i < prelude.size()) {
    const char c = prelude[i];
    if (isAsciiWhitespace(c)) {
      ++i;
      continue;
    }
    if (c == '(') {
      if (needAnd) return std::nullopt;
      const size_t close = prelude.find(')', i);
      if (close == std::string_view::npos) return std::nullopt;
      std::string feature;
      for (char f : prelude.substr(i + 1, close - i - 1)) {
        if (f == '(' || f == '/' || f == '\\') return std::nullopt;
        if (!isAsciiWhitespace(f)) feature.push_back(toLowerAscii(f));
      }
      q.features.push_back(std::move(feature));
      i = close + 1;
      needAnd = true;
      any = true;
      continue;
    }
    size_t end = i;
    while (end < prelude.size() && ((prelude[end] >= 'a' && prelude[end] <= 'z') ||
                                    (prelude[end] >= 'A' && prelude[end] <= 'Z') || prelude[end] == '-')) {
      ++end;
    }
    if (end == i) return std::nullopt;
    std::string word;
    for (char w : prelude.substr(i, end - i)) word.push_back(toLowerAscii(w));
    i = end;
    if (word == "and" && needAnd) {
      needAnd = false;
    } else if (word == "only" && !any) {
      // "only" hides the query from old browsers; it changes nothing else
    } else if (!any && word != "and" && word != "not" && word != "or") {
      q.type = word == "all" ? std::string() : std::move(word);
      needAnd = true;
      any = true;
    } else {
      return std::nullopt;
    }
  }
  if (!any || !needAnd) return std::nullopt;
  return q;
}

// Whether the feature test `a` holding means `b` holds: equal texts, or widths in
// px where the one bound lies within the other.
bool featureImplies(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto read = [](std::string_view f, std::string_view& name, double& px) {
    const size_t colon = f.find(':');
    if (colon == std::string_view::npos || !f.ends_with("px")) return false;
    name = f.substr(0, colon);
    const std::string number(f.substr(colon + 1, f.size() - colon - 3));
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    px = std::strtod(number.c_str(), &end);
    return end != nullptr && *end == '\0';
  };
  std::string_view an, bn;
  double ap = 0, bp = 0;
  if (!read(a, an, ap) || !read(b, bn, bp) || an != bn) return false;
  if (an == "max-width") return ap <= bp;
  if (an == "min-width") return ap >= bp;
  return false;
}

std::string_view trimmed(std::string_view s) { return trimAsciiWhitespace(s); }

// Whether every condition of `b` holds wherever all of `a` hold: each is one of `a`
// (same text), or a plain media query whose type and features a plain query of `a`
// implies. Errs towards no.
bool conditionsImply(std::span<const Condition* const> a, std::span<const Condition* const> b) {
  std::vector<PlainQuery> queries;
  for (const Condition* c : a) {
    if (!c->media) continue;
    if (std::optional<PlainQuery> q = plainQuery(c->prelude)) queries.push_back(std::move(*q));
  }
  for (const Condition* pb : b) {
    const Condition& cb = *pb;
    if (std::any_of(a.begin(), a.end(), [&](const Condition* ca) {
          return ca->media == cb.media && trimmed(ca->prelude) == trimmed(cb.prelude);
        })) {
      continue;
    }
    if (!cb.media) return false;
    std::optional<PlainQuery> qb = plainQuery(cb.prelude);
    if (!qb) return false;
    if (!qb->type.empty() &&
        std::none_of(queries.begin(), queries.end(), [&](const PlainQuery& q) { return q.type == qb->type; })) {
      return false;
    }
    for (const std::string& fb : qb->features) {
      const bool implied = std::any_of(queries.begin(), queries.end(), [&](const PlainQuery& q) {
        return std::any_of(q.features.begin(), q.features.end(),
                           [&](const std::string& fa) { return featureImplies(fa, fb); });
      });
      if (!implied) return false;
    }
  }
  return true;
}

class ConditionalReader {
 public:
  ConditionalReader(const html::Document& doc, Families& families, size_t& budget)
      : families_(families), budget_(budget), index_(doc), selection_(doc, caches_, &index_) {}

  bool gaveUp() const noexcept { return gaveUp_; }
  void spend(size_t n) {
    if (n >= budget_) gaveUp_ = true;
    else budget_ -= n;
  }
  Selection& selection() noexcept { return selection_; }

  KeptConditional read(std::string_view keptText, std::span<const uint32_t> ruleOffsets) {
    KeptConditional out;
    auto opaque = [&](std::string_view block) {
      if (block.find('!') != std::string_view::npos) out.opaqueImportant = true;
    };
    forEachConditionalRule(keptText, out.conditions, [&](std::string_view selectorText, std::string_view block,
                                                         size_t item, uint32_t condition) {
      if (gaveUp_) return;
      const auto order = static_cast<uint32_t>(std::upper_bound(ruleOffsets.begin(), ruleOffsets.end(), item) -
                                               ruleOffsets.begin());
      std::vector<std::pair<html::NodeId, Specificity>> matched;
      bool unmatched = false;
      forEachSelectorPiece(selectorText, [&](std::string_view piece) {
        if (gaveUp_) return;
        if (!selection_.reset(piece) || isUninlinableSelector(piece)) {
          unmatched = true;
          return;
        }
        const Specificity specificity = selection_.specificity();
        while (std::optional<html::NodeId> id = selection_.next()) {
          matched.emplace_back(*id, specificity);
          spend(1);
          if (gaveUp_) return;
        }
      });
      // One entry per element, with the most specific selector that matches it.
      std::sort(matched.begin(), matched.end(), [](const auto& x, const auto& y) {
        return x.first.value() != y.first.value() ? x.first.value() < y.first.value() : x.second > y.second;
      });
      matched.erase(std::unique(matched.begin(), matched.end(),
                                [](const auto& x, const auto& y) { return x.first.value() == y.first.value(); }),
                    matched.end());
      const auto rule = static_cast<uint32_t>(out.matches.size());
      out.matches.push_back(std::move(matched));
      out.innermost.push_back(condition);
      css::DeclarationListIterator entries(block, names_);
      while (auto entry = entries.next()) {
        if (!entry->has_value()) continue;
        const css::Declaration& d = **entry;
        std::string_view value = d.value;
        while (!value.empty() && isAsciiWhitespace(value.back())) value.remove_suffix(1);
        const bool important = css::isImportant(d.value);
        const uint32_t family = families_.of(d.name);
        out.kept.push_back({family, static_cast<size_t>(value.data() - keptText.data()) + value.size(), order, rule,
                            important, d.name});
        if (important && unmatched) out.unknownImportant.push_back(family);
      }
    }, opaque);
    return out;
  }

 private:
  Families& families_;
  size_t& budget_;
  bool gaveUp_ = false;
  SelectorCaches caches_;
  ElementIndex index_;
  Selection selection_;
  TextArena names_;
};

}  // namespace

namespace {

// The positions importantMediaPositions returns, from what `read` holds.
std::vector<size_t> promotedPositions(const KeptConditional& read, Families& families, const html::Document& doc,
                                      const DocumentStyleMap& styles, std::span<const css::Declaration> declarations,
                                      std::span<const css::Rule> rules) {
  TextArena names;
  size_t budget = kComparisonBudget;
  bool gaveUp = false;
  auto spend = [&](size_t n) {
    if (n >= budget) gaveUp = true;
    else budget -= n;
  };
  const std::vector<KeptConditional::Kept>& kept = read.kept;
  const auto& matches = read.matches;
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
  DeclarationFamilies familyOf(families, declarations);

  // The rule of the issue: beats every overlapping inlined declaration of every
  // element it selects, at least one such declaration exists, and no element has
  // an overlapping declaration of its own.
  std::vector<uint8_t> promoted(kept.size(), 0);
  for (size_t i = 0; i < kept.size() && !gaveUp; ++i) {
    const KeptConditional::Kept& k = kept[i];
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
        const bool beats =
            !entry.important() && (specificity > entry.specificity() ||
                                   (specificity == entry.specificity() && ruleOf(entry.declaration) < k.order));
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

// The winners relaxedImportantWinners returns, from what `read` holds; `reader`
// matches selectors and keeps the budget.
std::vector<RelaxedWinner> relaxedWinners(KeptConditional& read, Families& families, ConditionalReader& reader,
                                          const html::Document& doc, const DocumentStyleMap& styles,
                                          std::span<const css::Declaration> declarations,
                                          std::span<const css::Rule> rules) {
  if (read.opaqueImportant) return {};
  // Elements to the important kept declarations that select them.
  std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, Specificity>>> byElement;
  for (size_t i = 0; i < read.kept.size(); ++i) {
    if (!read.kept[i].important) continue;
    for (const auto& [element, specificity] : read.matches[read.kept[i].rule]) {
      byElement[element.value()].emplace_back(static_cast<uint32_t>(i), specificity);
    }
  }
  if (byElement.empty()) return {};

  auto ruleOf = [&](uint32_t declaration) {
    auto it = std::upper_bound(rules.begin(), rules.end(), declaration,
                               [](uint32_t d, const css::Rule& r) { return d < r.start; });
    return static_cast<uint32_t>(it - rules.begin()) - 1;
  };
  // conditionsImply per pair of rules (a, b), worked out once.
  std::unordered_map<uint64_t, bool> implications;
  auto implies = [&](uint32_t a, uint32_t b) {
    auto [it, added] = implications.try_emplace((uint64_t{a} << 32) | b, false);
    if (added) {
      auto chain = [&](uint32_t rule) {
        std::vector<const Condition*> out;
        for (uint32_t c = read.innermost[rule]; c != Condition::kNoCondition; c = read.conditions[c].parent) {
          out.push_back(&read.conditions[c]);
        }
        return out;
      };
      const std::vector<const Condition*> ca = chain(a);
      const std::vector<const Condition*> cb = chain(b);
      reader.spend(ca.size() * cb.size() + ca.size() + cb.size());
      it->second = !reader.gaveUp() && conditionsImply(ca, cb);
    }
    return it->second;
  };
  DeclarationFamilies familyOf(families, declarations);
  TextArena names;
  std::vector<RelaxedWinner> relaxed;
  std::vector<uint32_t> candidateFamilies;
  std::vector<std::pair<uint32_t, Specificity>> beat;
  std::vector<std::pair<uint32_t, Specificity>> lost;
  for (const auto& [element, map] : styles) {
    auto kept = byElement.find(element.value());
    if (kept == byElement.end()) continue;
    std::vector<uint32_t> own;  // families of the element's own `style` declarations
    std::string_view style;
    if (doc.attributeValue(element, atoms::style, style)) {
      css::DeclarationListIterator entries(style, names);
      while (auto entry = entries.next()) {
        if (entry->has_value()) own.push_back(families.of((**entry).name));
      }
    }
    for (const auto& [property, winner] : map) {
      if (!winner.important()) continue;
      const uint32_t family = familyOf(winner.declaration);
      if (std::any_of(own.begin(), own.end(), [&](uint32_t f) { return Families::overlap(f, family); })) continue;
      // An important kept declaration of an overlapping property that selects the
      // element beat the winner (as if its condition held); and every one that lost
      // to it is, wherever it applies, beaten by one of those of its own property
      // (whose condition its own implies), so that it never shows either way.
      beat.clear();
      lost.clear();
      reader.spend(kept->second.size() + map.size());
      if (reader.gaveUp()) return {};
      for (const auto& [i, specificity] : kept->second) {
        const KeptConditional::Kept& k = read.kept[i];
        if (!Families::overlap(k.family, family)) continue;
        const bool beats = specificity > winner.specificity() ||
                           (specificity == winner.specificity() && ruleOf(winner.declaration) < k.order);
        (beats ? beat : lost).emplace_back(i, specificity);
      }
      if (beat.empty()) continue;
      reader.spend(beat.size() * lost.size());
      if (reader.gaveUp()) return {};
      const bool covered = std::all_of(lost.begin(), lost.end(), [&](const auto& l) {
        const KeptConditional::Kept& loser = read.kept[l.first];
        return std::any_of(beat.begin(), beat.end(), [&](const auto& b) {
          const KeptConditional::Kept& beater = read.kept[b.first];
          return equalsIgnoringAsciiCase(beater.name, loser.name) &&
                 std::make_tuple(b.second, beater.position) > std::make_tuple(l.second, loser.position) &&
                 implies(loser.rule, beater.rule);
        });
      });
      if (reader.gaveUp()) return {};
      if (!covered) continue;
      // Written without its marker, the winner must still beat every other declaration
      // of an overlapping property in the attribute: they must be unimportant and
      // written before it.
      bool stillWins = true;
      for (const auto& [otherProperty, other] : map) {
        if (otherProperty == property || !Families::overlap(familyOf(other.declaration), family)) {
          continue;
        }
        const bool before = other.specificity() < winner.specificity() ||
                            (other.specificity() == winner.specificity() && other.declaration < winner.declaration);
        if (other.important() || !before) stillWins = false;
      }
      if (stillWins) {
        relaxed.push_back({element, property, winner.declaration});
        candidateFamilies.push_back(family);
      }
    }
  }
  if (relaxed.empty()) return relaxed;

  // Important declarations of rules the engine cannot match (kept as they are, or
  // not at all) may select any element: none of an overlapping property may stand
  // anywhere. (Perf: only read once there is something to relax, and only the
  // selectors of rules with an important declaration of a family in question.)
  std::sort(candidateFamilies.begin(), candidateFamilies.end());
  candidateFamilies.erase(std::unique(candidateFamilies.begin(), candidateFamilies.end()), candidateFamilies.end());
  auto inQuestion = [&](uint32_t f) {
    return f == Families::kAll || std::binary_search(candidateFamilies.begin(), candidateFamilies.end(), f) ||
           std::binary_search(candidateFamilies.begin(), candidateFamilies.end(), Families::kAll);
  };
  std::vector<uint32_t> unknown = std::move(read.unknownImportant);
  for (const css::Rule& rule : rules) {
    bool asked = false;
    for (uint32_t d = rule.start; d < rule.end && !asked; ++d) {
      asked = css::isImportant(declarations[d].value) && inQuestion(familyOf(d));
    }
    if (!asked) continue;
    bool unmatched = false;
    forEachSelectorPiece(rule.selectors, [&](std::string_view piece) {
      if (!unmatched) unmatched = !reader.selection().reset(piece) || isUninlinableSelector(piece);
    });
    if (!unmatched) continue;
    for (uint32_t d = rule.start; d < rule.end; ++d) {
      if (css::isImportant(declarations[d].value)) unknown.push_back(familyOf(d));
    }
  }
  if (unknown.empty()) return relaxed;
  std::sort(unknown.begin(), unknown.end());
  unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
  const bool all = std::binary_search(unknown.begin(), unknown.end(), Families::kAll);
  std::erase_if(relaxed, [&](const RelaxedWinner& r) {
    const uint32_t family = familyOf(r.declaration);
    return all || family == Families::kAll || std::binary_search(unknown.begin(), unknown.end(), family);
  });
  return relaxed;
}

}  // namespace

ImportantMedia importantMedia(std::string_view keptText, const html::Document& doc, const DocumentStyleMap& styles,
                              std::span<const css::Declaration> declarations, std::span<const css::Rule> rules,
                              std::span<const uint32_t> ruleOffsets) {
  Families families;
  size_t budget = kComparisonBudget;
  ConditionalReader reader(doc, families, budget);
  KeptConditional read = reader.read(keptText, ruleOffsets);
  if (reader.gaveUp()) return {};
  ImportantMedia out;
  out.positions = promotedPositions(read, families, doc, styles, declarations, rules);
  budget = kComparisonBudget;
  out.relaxed = relaxedWinners(read, families, reader, doc, styles, declarations, rules);
  return out;
}

std::vector<size_t> importantMediaPositions(std::string_view keptText, const html::Document& doc,
                                            const DocumentStyleMap& styles,
                                            std::span<const css::Declaration> declarations,
                                            std::span<const css::Rule> rules, std::span<const uint32_t> ruleOffsets) {
  return importantMedia(keptText, doc, styles, declarations, rules, ruleOffsets).positions;
}

void relaxImportantWinners(std::span<const RelaxedWinner> relaxed, DocumentStyleMap& styles,
                           std::vector<css::Declaration>& declarations, uint32_t firstAdded,
                           std::vector<uint32_t>& origins, TextArena& arena) {
  auto origin = [&](uint32_t declaration) {
    return declaration >= firstAdded && declaration - firstAdded < origins.size() ? origins[declaration - firstAdded]
                                                                                  : declaration;
  };
  // One relaxed copy per declaration, shared by every element it is relaxed on.
  std::unordered_map<uint32_t, uint32_t> copies;
  for (const RelaxedWinner& r : relaxed) {
    ElementStyleMap* map = styles.find(r.element);
    StyleEntry* entry = map == nullptr ? nullptr : map->find(r.property);
    if (entry == nullptr || !entry->important() || origin(entry->declaration) != r.declaration) continue;
    auto [copy, added] = copies.try_emplace(entry->declaration, static_cast<uint32_t>(declarations.size()));
    if (added) {
      const css::Declaration& d = declarations[entry->declaration];
      const std::string_view value = arena.copy(css::withoutImportant(d.value));
      declarations.push_back({d.name, value});
      origins.push_back(r.declaration);  // one origin per added declaration
    }
    *entry = StyleEntry{copy->second, entry->specificity(), false};
  }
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
