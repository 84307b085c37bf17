#pragma once
// Selector matching over any ElementView, right to left.
//
// No recursion follows the shape of the input: a complex selector is matched with an
// explicit stack of combinator frames, and tree walks (ancestors, siblings,
// descendants for :has()) are loops. The only recursion is into the arguments of
// :is(), :where(), :not(), :has() and :nth-*(… of S), whose nesting the parser
// bounds (kMaxNesting).
//
// https://drafts.csswg.org/selectors-4/#match-a-selector-against-an-element

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "selectors/element_view.h"
#include "selectors/selector.h"

namespace velarn::selectors {

/// `actual` passes the attribute operator `op` against `expected`, ASCII
/// case-insensitively when `insensitive`.
bool attributeValueMatches(AttributeOperator op, std::string_view expected, std::string_view actual,
                           bool insensitive) noexcept;

/// Perf: answers `*=` and `~=` tests on one long attribute value from an index of
/// it (sorted suffixes, sorted words), so that thousands of selectors testing the
/// same value cost the log of its length each instead of its length.
class ValueIndex {
 public:
  ValueIndex(std::string_view value, bool insensitive);
  /// As attributeValueMatches(op, expected, value, insensitive), for Substring and
  /// Includes.
  bool matches(AttributeOperator op, std::string_view expected);

 private:
  void buildSuffixes();
  void buildWords();
  std::string text_;  // the value, ASCII-lower-cased when insensitive
  bool insensitive_;
  std::vector<uint32_t> suffixes_;  // start positions, in the order of the suffixes
  std::vector<std::string_view> words_;  // the white-space separated pieces, sorted
  bool suffixesBuilt_ = false;
  bool wordsBuilt_ = false;
};

/// Positions of elements among their siblings, for :nth-child() and its family
/// without "of S". They depend only on the tree, so one set serves every match of
/// one inlining call (the tree must not change while it is in use).
class MatchCaches {
 public:
  /// 1-based sibling index of element `id` for `kind`, 0 when not known yet.
  std::vector<uint32_t>& nth(NthKind kind) noexcept { return nth_[static_cast<int>(kind)]; }

  /// Perf: the storage behind the matchers' memory of combinator outcomes, shared by
  /// the matchers of one call so that each selector does not allocate its own. An
  /// entry is (stamp << 3 | value): a matcher reads only entries with its own
  /// stamp, so a new matcher starts with nothing remembered and nothing to clear.
  /// Slots below denseOutcomeSlots() are arrays over node ids; later slots (long
  /// selectors, long selector lists on large documents) share one bounded hash
  /// table.
  std::vector<uint32_t>& outcomes(uint32_t slot) {
    if (outcomes_.size() <= slot) outcomes_.resize(size_t{slot} + 1);
    return outcomes_[slot];
  }
  /// A stamp no matcher of these caches has used yet (never 0).
  uint32_t newOutcomeStamp() {
    if (stamp_ == kMaxStamp) {
      for (auto& v : outcomes_) std::fill(v.begin(), v.end(), 0);
      spare_.clear();
      stamp_ = 0;
    }
    return ++stamp_;
  }
  static constexpr uint32_t kMaxStamp = (UINT32_MAX >> 3);

  /// Perf: tells the caches how many nodes the document has, which sets how many
  /// outcome slots are arrays (a bounded amount of memory in all, at least 32
  /// slots). Call before matching; without it 32 slots are arrays.
  void setNodeCount(size_t nodes) noexcept {
    const size_t perBudget = kDenseOutcomeEntries / std::max<size_t>(nodes, 1);
    denseSlots_ = static_cast<uint32_t>(std::clamp<size_t>(perBudget, kMinDenseSlots, 1u << 20));
  }
  /// Slots below this number are arrays; the others share the bounded table.
  uint32_t denseOutcomeSlots() const noexcept { return denseSlots_; }

  /// Perf: a set of identities for one walk of the :has() answering (see
  /// Matcher::answerSparse): `marks()[id] == stamp` for members, with a stamp no
  /// walk has used yet from newMarkStamp(), so nothing needs clearing.
  std::vector<uint32_t>& marks() noexcept { return marks_; }
  uint32_t newMarkStamp() {
    if (markStamp_ == UINT32_MAX) {
      std::fill(marks_.begin(), marks_.end(), 0);
      markStamp_ = 0;
    }
    return ++markStamp_;
  }

  /// attributeValueMatches, answered from a ValueIndex for `*=` and `~=` tests on
  /// values of at least kIndexedValueBytes that are tested again and again (the
  /// value's text must stay where it is while the caches live).
  bool valueMatches(AttributeOperator op, std::string_view expected, std::string_view actual, bool insensitive);
  static constexpr size_t kIndexedValueBytes = 4096;

  /// The entry remembered for (`slot`, `id`) in the shared table, 0 when none. The
  /// table forgets everything when it is full, so an entry may vanish at any time
  /// (the matcher then finds the outcome again); its size stays bounded.
  uint32_t spareOutcome(uint32_t slot, uint32_t id) const noexcept { return spare_.find(slot - denseSlots_, id); }
  void rememberSpareOutcome(uint32_t slot, uint32_t id, uint32_t entry) {
    spare_.insert(slot - denseSlots_, id, entry);
  }

 private:
  // About 32 MiB of array slots in all.
  static constexpr size_t kDenseOutcomeEntries = size_t{1} << 23;
  static constexpr uint32_t kMinDenseSlots = 32;

  // Open addressing over (slot, id), linear probing. Grows with the number of
  // slots and the largest id seen (so with what could be remembered) up to
  // kMaxEntries; when full at that size it is emptied. Every insertion is paid
  // for once, so the clearing costs amortized constant time per insertion.
  class SpareTable {
   public:
    uint32_t find(uint32_t slot, uint32_t id) const noexcept {
      if (entries_.empty()) return 0;
      const size_t mask = entries_.size() - 1;
      for (size_t pos = hash(slot, id) & mask;; pos = (pos + 1) & mask) {
        const Entry& e = entries_[pos];
        if (e.value == 0) return 0;
        if (e.id == id && e.slot == slot) return e.value;
      }
    }
    void insert(uint32_t slot, uint32_t id, uint32_t value) {
      maxId_ = std::max(maxId_, id);
      maxSlot_ = std::max(maxSlot_, slot);
      if ((used_ + 1) * 2 > entries_.size()) makeRoom();
      const size_t mask = entries_.size() - 1;
      for (size_t pos = hash(slot, id) & mask;; pos = (pos + 1) & mask) {
        Entry& e = entries_[pos];
        if (e.value == 0) {
          e = Entry{id, slot, value};
          ++used_;
          return;
        }
        if (e.id == id && e.slot == slot) {
          e.value = value;
          return;
        }
      }
    }
    void clear() noexcept {
      std::fill(entries_.begin(), entries_.end(), Entry{});
      used_ = 0;
    }

   private:
    struct Entry {
      uint32_t id = 0;
      uint32_t slot = 0;
      uint32_t value = 0;  // 0: free
    };
    static constexpr size_t kMinEntries = size_t{1} << 12;
    static constexpr size_t kMaxEntries = size_t{1} << 22;
    static size_t hash(uint32_t slot, uint32_t id) noexcept {
      uint64_t h = (uint64_t{slot} << 32 | id) * 0x9E3779B97F4A7C15ULL;
      return static_cast<size_t>(h >> 29);
    }
    void makeRoom() {
      size_t wanted = kMinEntries;
      const size_t reachable = (size_t{maxId_} + 1) * (size_t{maxSlot_} + 1);
      while (wanted < kMaxEntries && wanted < reachable * 2) wanted *= 2;
      if (entries_.size() >= wanted) {
        clear();
        return;
      }
      std::vector<Entry> old = std::exchange(entries_, std::vector<Entry>(wanted));
      used_ = 0;
      const size_t mask = entries_.size() - 1;
      for (const Entry& e : old) {
        if (e.value == 0) continue;
        size_t pos = hash(e.slot, e.id) & mask;
        while (entries_[pos].value != 0) pos = (pos + 1) & mask;
        entries_[pos] = e;
        ++used_;
      }
    }
    std::vector<Entry> entries_;
    size_t used_ = 0;
    uint32_t maxId_ = 0;
    uint32_t maxSlot_ = 0;
  };

  std::vector<uint32_t> nth_[4];
  std::vector<std::vector<uint32_t>> outcomes_;
  SpareTable spare_;
  std::vector<uint32_t> marks_;
  uint32_t markStamp_ = 0;
  // Long values by (text, length, insensitive): how often each was tested, and its
  // index once it has been tested kTestsBeforeIndex times.
  struct ValueKey {
    const char* data;
    size_t size;
    bool insensitive;
    friend bool operator==(const ValueKey&, const ValueKey&) = default;
  };
  struct ValueKeyHash {
    size_t operator()(const ValueKey& k) const noexcept {
      return std::hash<const void*>()(k.data) ^ (k.size * 0x9E3779B97F4A7C15ULL) ^ k.insensitive;
    }
  };
  struct ValueEntry {
    uint32_t tests = 0;
    std::unique_ptr<ValueIndex> index;
  };
  static constexpr uint32_t kTestsBeforeIndex = 8;
  std::unordered_map<ValueKey, ValueEntry, ValueKeyHash> values_;
  uint32_t denseSlots_ = kMinDenseSlots;
  uint32_t stamp_ = 0;
};

/// Some n ≥ 0 gives a·n + b = `index` (a 1-based position).
bool nthMatches(int32_t a, int32_t b, uint32_t index) noexcept;

/// Matches one parsed selector list against elements. Holds the per-run caches
/// (:has() results, :nth-*(… of S) positions) and shares the call's MatchCaches.
template <ElementView E>
class Matcher {
 public:
  /// `rememberOutcomes` false turns off the per-run memory of combinator outcomes
  /// (same results, slower on deep trees; for differential tests).
  Matcher(const SelectorList& list, MatchCaches& caches, bool rememberOutcomes = true)
      : list_(&list), caches_(caches), rememberOutcomes_(rememberOutcomes) {
    reset();
  }

  /// Matches `list` from now on (which must outlive that use), forgetting
  /// everything learned about the previous one. Keeps the working memory.
  void reset(const SelectorList& list) {
    list_ = &list;
    reset();
  }

  /// Forgets everything learned about the list, for a list that has changed in
  /// place (re-parsed into the same SelectorList). Keeps the working memory.
  void reset() {
    stamp_ = caches_.newOutcomeStamp();
    memoBase_.clear();
    relative_.resize(list_->relativeCount());
    for (auto& v : relative_) v.clear();
    sparse_.resize(list_->relativeCount());
    for (auto& a : sparse_) {
      a.tried = a.available = false;
      a.yes.clear();
    }
    nthOf_.resize(list_->nthOfCount());
    for (auto& v : nthOf_) v.clear();
  }

  /// Whether some selector of the top-level list matches `e` (tried in order,
  /// stopping at the first match).
  bool matches(const E& e) { return matchList(0, e); }

 private:
  // Outcomes of matching a compound and everything to its left, which tell the
  // caller how far to back off (see matchComplex).
  enum class Outcome : uint8_t { Matched, RestartFromLaterSibling, RestartFromDescendant, NotMatchedGlobally };

  struct Frame {
    uint32_t level;              // the compound whose left side is being searched
    std::optional<E> candidate;  // current candidate for compound level + 1
    bool memoized;               // outcomes are remembered (see matchComplex)
    size_t visitedBegin;         // this frame's candidates in visited_
  };

  static std::optional<E> step(const E& e, Combinator c) {
    switch (c) {
      case Combinator::Descendant:
      case Combinator::Child:
        return e.parentElement();
      case Combinator::NextSibling:
      case Combinator::LaterSibling:
        return e.previousSiblingElement();
    }
    return std::nullopt;
  }

  bool matchList(uint32_t listIndex, const E& e) {
    const ListRange& range = list_->lists()[listIndex];
    for (uint32_t i = 0; i < range.complexCount; ++i) {
      if (matchComplex(list_->complexes()[range.complexBegin + i], e, nullptr)) return true;
    }
    return false;
  }

  bool matchLevel(const ComplexSelector& cx, uint32_t level, const E& e, const E* anchor) {
    if (level == cx.compoundCount) return anchor != nullptr && e.identity() == anchor->identity();
    return matchCompound(list_->compounds()[cx.compoundBegin + level], e);
  }

  // The right-to-left walk with the classic pruning: when a compound fails, the
  // outcome says whether trying further candidates for a combinator further right
  // can still help (https://drafts.csswg.org/selectors-4/#match-a-complex-selector-against-an-element).
  // Written as a loop over an explicit frame stack instead of one call per
  // combinator, so long combinator chains use no native stack.
  //
  // Perf: a frame for a descendant or later-sibling combinator walks a chain of
  // candidates, and its outcome depends only on the level and the candidate it
  // starts from, not on the element that started it. Those outcomes are remembered
  // per run for every candidate a frame passes, so the next element whose walk
  // reaches one of them stops there. Matching a selector against every element of a
  // deep or wide tree thus costs linear time instead of depth times elements.
  bool matchComplex(const ComplexSelector& cx, const E& subject, const E* anchor) {
    const uint32_t levels = cx.compoundCount + (cx.relative ? 1 : 0);
    if (!matchLevel(cx, 0, subject, anchor)) return false;
    if (levels == 1) return true;
    const Compound* compounds = &list_->compounds()[cx.compoundBegin];
    // Relative selectors depend on their anchor, so their outcomes are not kept.
    const uint32_t memoBase = anchor == nullptr && rememberOutcomes_ ? memoSlot(cx) : kNoMemo;
    const size_t base = stack_.size();
    const size_t visitedBase = visited_.size();
    pushFrame(compounds, memoBase, 0, step(subject, compounds[0].left));
    bool matched = false;
    while (stack_.size() > base) {
      Frame& top = stack_.back();
      const Combinator c = compounds[top.level].left;
      if (!top.candidate) {
        // No candidate left: a sibling combinator lets an ancestor further right
        // retry; an ancestor combinator that ran out of ancestors cannot succeed.
        Outcome outcome = (c == Combinator::NextSibling || c == Combinator::LaterSibling)
                              ? Outcome::RestartFromDescendant
                              : Outcome::NotMatchedGlobally;
        popFrame(memoBase, outcome);
        if (!deliver(compounds, memoBase, base, outcome)) break;
        continue;
      }
      if (top.memoized) {
        uint32_t known = recalled(memoBase + top.level, top.candidate->identity());
        if (known != 0) {
          Outcome outcome = static_cast<Outcome>(known - 1);
          if (outcome == Outcome::Matched) {
            matched = true;
            break;
          }
          popFrame(memoBase, outcome);
          if (!deliver(compounds, memoBase, base, outcome)) break;
          continue;
        }
        visited_.push_back(top.candidate->identity());
      }
      const uint32_t next = top.level + 1;
      E candidate = *top.candidate;
      // matchLevel may run nested matches that grow the stack, so `top` is not
      // used past this point.
      if (!matchLevel(cx, next, candidate, anchor)) {
        if (!deliver(compounds, memoBase, base, Outcome::RestartFromLaterSibling)) break;
        continue;
      }
      if (next + 1 == levels) {
        matched = true;
        break;
      }
      pushFrame(compounds, memoBase, next, step(candidate, compounds[next].left));
    }
    if (matched) {
      while (stack_.size() > base) popFrame(memoBase, Outcome::Matched);
    }
    stack_.resize(base);
    visited_.resize(visitedBase);
    return matched;
  }

  static constexpr uint32_t kNoMemo = UINT32_MAX;

  void pushFrame(const Compound* compounds, uint32_t memoBase, uint32_t level, std::optional<E> candidate) {
    const Combinator c = compounds[level].left;
    const bool memoized = memoBase != kNoMemo && (c == Combinator::Descendant || c == Combinator::LaterSibling);
    stack_.push_back(Frame{level, std::move(candidate), memoized, visited_.size()});
  }

  // Pops the top frame, remembering `outcome` for every candidate it walked.
  void popFrame(uint32_t memoBase, Outcome outcome) {
    Frame& f = stack_.back();
    if (f.memoized) {
      const uint32_t slotIndex = memoBase + f.level;
      const uint32_t entry = (stamp_ << 3) | (static_cast<uint32_t>(outcome) + 1);
      if (slotIndex < caches_.denseOutcomeSlots()) {
        std::vector<uint32_t>& slot = caches_.outcomes(slotIndex);
        for (size_t i = f.visitedBegin; i < visited_.size(); ++i) {
          ensureSize(slot, visited_[i]);
          slot[visited_[i]] = entry;
        }
      } else {
        for (size_t i = f.visitedBegin; i < visited_.size(); ++i) {
          caches_.rememberSpareOutcome(slotIndex, visited_[i], entry);
        }
      }
      visited_.resize(f.visitedBegin);
    }
    stack_.pop_back();
  }

  // Hands `outcome`, the result of matching the top frame's current candidate (and
  // everything left of it), to that frame: it either advances to its next candidate
  // (returns true, keep looping) or finishes and passes an outcome on to the frame
  // below. Returns false when the whole match has failed.
  bool deliver(const Compound* compounds, uint32_t memoBase, size_t base, Outcome outcome) {
    while (true) {
      if (stack_.size() == base) return false;  // the subject's frame finished: no match
      if (outcome == Outcome::NotMatchedGlobally) {
        while (stack_.size() > base) popFrame(memoBase, outcome);
        return false;
      }
      Frame& f = stack_.back();
      const Combinator c = compounds[f.level].left;
      if (c == Combinator::NextSibling) {
        popFrame(memoBase, outcome);
        continue;  // pass the same outcome on
      }
      if (c == Combinator::Child) {
        outcome = Outcome::RestartFromDescendant;
        popFrame(memoBase, outcome);
        continue;
      }
      if (c == Combinator::LaterSibling && outcome == Outcome::RestartFromDescendant) {
        popFrame(memoBase, outcome);
        continue;
      }
      f.candidate = step(*f.candidate, c);
      return true;
    }
  }

  // The first memo slot of `cx` (one per combinator), or kNoMemo when the slots
  // of the list run out of numbers. The first slots are arrays over node ids;
  // the others share the caches' bounded table (see MatchCaches), so a list of
  // thousands of selectors (`:is(a b, a b, …)`) or a chain of thousands of
  // compounds keeps its outcomes without thousands of arrays.
  uint32_t memoSlot(const ComplexSelector& cx) {
    const size_t index = static_cast<size_t>(&cx - list_->complexes().data());
    if (memoBase_.empty()) {
      memoBase_.resize(list_->complexes().size());
      uint64_t next = 0;
      for (size_t i = 0; i < memoBase_.size(); ++i) {
        const uint32_t compounds = list_->complexes()[i].compoundCount;
        const uint32_t combinators = compounds == 0 ? 0 : compounds - 1;
        if (next + combinators >= kNoMemo) {
          memoBase_[i] = kNoMemo;
          continue;
        }
        memoBase_[i] = static_cast<uint32_t>(next);
        next += combinators;
      }
    }
    return memoBase_[index];
  }

  // The remembered outcome + 1 for candidate `id` in `slot`, 0 when none.
  uint32_t recalled(uint32_t slot, uint32_t id) {
    uint32_t entry = 0;
    if (slot < caches_.denseOutcomeSlots()) {
      const std::vector<uint32_t>& v = caches_.outcomes(slot);
      if (id >= v.size()) return 0;
      entry = v[id];
    } else {
      entry = caches_.spareOutcome(slot, id);
    }
    if ((entry >> 3) != stamp_) return 0;
    return entry & 7;
  }

  bool matchCompound(const Compound& compound, const E& e) {
    for (uint32_t i = 0; i < compound.simpleCount; ++i) {
      if (!matchSimple(list_->simples()[compound.simpleBegin + i], e)) return false;
    }
    return true;
  }

  static bool matchNamespace(NamespaceConstraint ns, const E& e) {
    return ns == NamespaceConstraint::Any || e.namespaceUrl().empty();
  }

  bool matchSimple(const SimpleSelector& s, const E& e) {
    switch (s.kind) {
      case SimpleKind::Type: {
        const ResolvedName& name = e.isHtmlElementInHtmlDocument() ? s.name.lower : s.name.exact;
        return name.known && e.localName() == name.atom && matchNamespace(s.ns, e);
      }
      case SimpleKind::Universal:
        return matchNamespace(s.ns, e);
      case SimpleKind::Id:
        return e.hasId(list_->text(s.text));
      case SimpleKind::Class:
        return e.hasClass(list_->text(s.text));
      case SimpleKind::Attribute:
        return matchAttribute(s, e);
      case SimpleKind::Root:
        return e.isRoot();
      case SimpleKind::Empty:
        return e.isEmpty();
      case SimpleKind::Nth:
        return matchNth(s, e);
      case SimpleKind::AnyLink:
        return e.isLink();
      case SimpleKind::Never:
        return false;
      case SimpleKind::Is:
      case SimpleKind::Where:
        return matchList(s.list, e);
      case SimpleKind::Not:
        return !matchList(s.list, e);
      case SimpleKind::Has:
        return matchHas(s, e);
    }
    return false;
  }

  bool matchAttribute(const SimpleSelector& s, const E& e) {
    const bool html = e.isHtmlElementInHtmlDocument();
    const ResolvedName& name = html ? s.name.lower : s.name.exact;
    if (!name.known) return false;
    const bool insensitive = s.caseMode == AttributeCase::Insensitive ||
                             (s.caseMode == AttributeCase::Default && html && s.htmlCaseInsensitiveName);
    const std::string_view expected = list_->text(s.text);
    const AttributeOperator op = s.op;
    if (op == AttributeOperator::Includes && !insensitive && s.ns == NamespaceConstraint::None &&
        name.atom == atoms::class_) {
      // `[class~=x]` tests the first class attribute's names, as `.x` does (both
      // split at the same white space, and neither matches an empty name or one
      // holding white space); the view may answer that without splitting.
      return e.hasClass(expected);
    }
    return e.anyAttribute(s.ns == NamespaceConstraint::Any, name.atom, [&](std::string_view value) {
      if (value.size() >= MatchCaches::kIndexedValueBytes) return caches_.valueMatches(op, expected, value, insensitive);
      return attributeValueMatches(op, expected, value, insensitive);
    });
  }

  // --- the nth family -------------------------------------------------------------

  // Whether sibling `x` counts for the position of `e` under `kind` (and `of S`).
  bool counts(const SimpleSelector& s, const E& e, const E& x) {
    if ((s.nthKind == NthKind::OfType || s.nthKind == NthKind::LastOfType) && !x.isSameType(e)) return false;
    return s.list == kNoList || matchList(s.list, x);
  }

  std::vector<uint32_t>& nthCache(const SimpleSelector& s) {
    return s.list == kNoList ? caches_.nth(s.nthKind) : nthOf_[s.cacheSlot];
  }

  static void ensureSize(std::vector<uint32_t>& v, uint32_t id) {
    if (v.size() <= id) v.resize(std::max<size_t>(size_t{id} + 1, v.size() * 2), 0);
  }

  // https://drafts.csswg.org/selectors-4/#child-index
  // The 1-based position of `e` among the siblings that count, walking toward the
  // start (or the end for the last-* kinds) until a sibling with a known position;
  // every counting sibling walked over gets its position recorded, so visiting the
  // siblings in any order costs linear time overall.
  uint32_t nthIndex(const SimpleSelector& s, const E& e) {
    {
      std::vector<uint32_t>& cache = nthCache(s);
      ensureSize(cache, e.identity());
      if (uint32_t known = cache[e.identity()]) return known;
    }
    const bool backward = s.nthKind == NthKind::Child || s.nthKind == NthKind::OfType;
    const size_t base = scratch_.size();
    uint32_t start = 0;  // position of the last walked-over counting sibling's neighbour
    for (std::optional<E> x = backward ? e.previousSiblingElement() : e.nextSiblingElement(); x;
         x = backward ? x->previousSiblingElement() : x->nextSiblingElement()) {
      if (!counts(s, e, *x)) continue;
      std::vector<uint32_t>& cache = nthCache(s);
      ensureSize(cache, x->identity());
      if (uint32_t known = cache[x->identity()]) {
        start = known;
        break;
      }
      scratch_.push_back(x->identity());
    }
    std::vector<uint32_t>& cache = nthCache(s);
    uint32_t position = start;
    for (size_t i = scratch_.size(); i > base; --i) cache[scratch_[i - 1]] = ++position;
    scratch_.resize(base);
    cache[e.identity()] = ++position;
    return position;
  }

  bool matchNth(const SimpleSelector& s, const E& e) {
    if (s.list != kNoList && !matchList(s.list, e)) return false;
    if (s.a == 0 && s.b == 1 && s.list == kNoList && (s.nthKind == NthKind::Child || s.nthKind == NthKind::LastChild)) {
      // :first-child and :last-child need no position.
      return s.nthKind == NthKind::Child ? !e.previousSiblingElement() : !e.nextSiblingElement();
    }
    return nthMatches(s.a, s.b, nthIndex(s, e));
  }

  // --- :has() ------------------------------------------------------------------------

  // https://drafts.csswg.org/selectors-4/#relational
  bool matchHas(const SimpleSelector& s, const E& e) {
    const ListRange& range = list_->lists()[s.list];
    for (uint32_t i = 0; i < range.complexCount; ++i) {
      if (matchRelative(list_->complexes()[range.complexBegin + i], e)) return true;
    }
    return false;
  }

  // Relative-selector results per element: 0 unknown, 1 no, 2 yes.
  std::vector<uint8_t>& relativeCache(const ComplexSelector& r, uint32_t id) {
    std::vector<uint8_t>& cache = relative_[r.cacheSlot];
    if (cache.size() <= id) cache.resize(std::max<size_t>(size_t{id} + 1, cache.size() * 2), 0);
    return cache;
  }
  uint8_t cachedRelative(const ComplexSelector& r, uint32_t id) { return relativeCache(r, id)[id]; }
  void storeRelative(const ComplexSelector& r, uint32_t id, bool value) { relativeCache(r, id)[id] = value ? 2 : 1; }

  // The next element after `cur` in a pre-order walk of `root`'s subtree.
  static std::optional<E> nextInSubtree(const E& cur, const E& root) {
    if (std::optional<E> child = cur.firstElementChild()) return child;
    E at = cur;
    while (at.identity() != root.identity()) {
      if (std::optional<E> sibling = at.nextSiblingElement()) return sibling;
      std::optional<E> parent = at.parentElement();
      if (!parent) break;
      at = *parent;
    }
    return std::nullopt;
  }

  bool matchRelative(const ComplexSelector& r, const E& anchor) {
    if (rememberOutcomes_) {
      if (const std::vector<uint32_t>* yes = sparseAnswers(r, anchor)) {
        return std::binary_search(yes->begin(), yes->end(), anchor.identity());
      }
    }
    if (uint8_t known = cachedRelative(r, anchor.identity())) return known == 2;
    if (!rememberOutcomes_) return scanRelative(r, anchor);
    answerForest(r, anchor);
    return cachedRelative(r, anchor.identity()) == 2;
  }

 public:
  /// Perf: the identities (sorted) of every element that the :has() simple
  /// selector `has` of the list matches, when the view can list the elements its
  /// relative selectors end at (see answerSparse); none otherwise. `any` is any
  /// element of the document. The span lives until the next call or reset.
  std::optional<std::span<const uint32_t>> hasAnchors(const SimpleSelector& has, const E& any) {
    if (!rememberOutcomes_ || has.kind != SimpleKind::Has) return std::nullopt;
    const ListRange& range = list_->lists()[has.list];
    const std::vector<uint32_t>* single = nullptr;
    for (uint32_t i = 0; i < range.complexCount; ++i) {
      const std::vector<uint32_t>* yes = sparseAnswers(list_->complexes()[range.complexBegin + i], any);
      if (yes == nullptr) return std::nullopt;
      single = yes;
    }
    if (range.complexCount == 1) return std::span<const uint32_t>(*single);
    unionScratch_.clear();
    for (uint32_t i = 0; i < range.complexCount; ++i) {
      const std::vector<uint32_t>& yes = sparse_[list_->complexes()[range.complexBegin + i].cacheSlot].yes;
      unionScratch_.insert(unionScratch_.end(), yes.begin(), yes.end());
    }
    std::sort(unionScratch_.begin(), unionScratch_.end());
    unionScratch_.erase(std::unique(unionScratch_.begin(), unionScratch_.end()), unionScratch_.end());
    return std::span<const uint32_t>(unionScratch_);
  }

 private:
  // The sorted identities of the anchors relative selector `r` holds for, or null
  // when they cannot be found this way (then answerForest answers per forest).
  const std::vector<uint32_t>* sparseAnswers(const ComplexSelector& r, const E& any) {
    SparseAnswers& a = sparse_[r.cacheSlot];
    if (!a.tried) {
      a.tried = true;
      a.available = answerSparse(r, any, a.yes);
    }
    return a.available ? &a.yes : nullptr;
  }

  // Lists the elements matching the subject compound K0 of `r` through the view
  // (by an id, a class or a type name K0 requires), when the view can: false
  // otherwise.
  bool listSubjects(const Compound& k0, const E& any, std::vector<E>& out) {
    if constexpr (requires(const E& e, std::string_view t, Atom name) {
                    e.forEachWithId(t, [](const E&) {});
                    e.forEachWithClass(t, [](const E&) {});
                    e.forEachWithLocalName(name, [](const E&) {});
                  }) {
      auto add = [&](const E& x) {
        if (matchCompound(k0, x)) out.push_back(x);
      };
      // Perf: an id names fewer elements than a class, a class fewer than a type.
      for (SimpleKind kind : {SimpleKind::Id, SimpleKind::Class, SimpleKind::Type}) {
        for (uint32_t i = 0; i < k0.simpleCount; ++i) {
          const SimpleSelector& s = list_->simples()[k0.simpleBegin + i];
          if (s.kind != kind) continue;
          if (kind == SimpleKind::Id) return any.forEachWithId(list_->text(s.text), add);
          if (kind == SimpleKind::Class) return any.forEachWithClass(list_->text(s.text), add);
          // HTML elements are tested against the lower-case name, others against
          // the name as written: one list serves when both are the same name.
          const SelectorName& n = s.name;
          if (!n.lower.known && !n.exact.known) return true;  // no element has it
          if (n.lower.known && n.exact.known && n.lower.atom != n.exact.atom) continue;
          return any.forEachWithLocalName(n.lower.known ? n.lower.atom : n.exact.atom, add);
        }
      }
      return false;
    } else {
      (void)k0;
      (void)any;
      (void)out;
      return false;
    }
  }

  // Answers the relative selector `r` for the whole document from the elements
  // its subject compound K0 can match (when the view lists them): B0 is those
  // elements, and B(j+1) the elements matching K(j+1) that stand in the relation
  // of the combinator between K(j+1) and Kj to an element of Bj; the anchors are
  // the elements in the leading combinator's relation to an element of Bm (as in
  // answerForest). Each relation is found by walking up or back from every
  // element of the set and stopping at an element already reached (its own walk
  // has been done), so a step costs the size of the sets it joins, not of the
  // document.
  bool answerSparse(const ComplexSelector& r, const E& any, std::vector<uint32_t>& yes) {
    const Compound* compounds = &list_->compounds()[r.compoundBegin];
    std::vector<E> current = std::move(setA_);
    std::vector<E> related = std::move(setB_);
    current.clear();
    bool listed = listSubjects(compounds[0], any, current);
    if (listed) {
      for (uint32_t j = 0; j < r.compoundCount; ++j) {
        relateSparse(compounds[j].left, current, related);
        if (j + 1 < r.compoundCount) {
          // Filtering runs nested matches, which may walk with marks of their own:
          // the walk above is finished by now.
          current.clear();
          for (const E& y : related) {
            if (matchCompound(compounds[j + 1], y)) current.push_back(y);
          }
        } else {
          yes.clear();
          for (const E& y : related) yes.push_back(y.identity());
          std::sort(yes.begin(), yes.end());
        }
      }
    }
    current.clear();
    related.clear();
    setA_ = std::move(current);
    setB_ = std::move(related);
    return listed;
  }

  // `out` = the elements in relation `c` to some element of `in`, each once.
  void relateSparse(Combinator c, const std::vector<E>& in, std::vector<E>& out) {
    out.clear();
    std::vector<uint32_t>& marks = caches_.marks();
    const uint32_t stamp = caches_.newMarkStamp();
    // Marks a new member; false when it was one already.
    auto reach = [&](const E& y) {
      const uint32_t id = y.identity();
      ensureSize(marks, id);
      if (marks[id] == stamp) return false;
      marks[id] = stamp;
      out.push_back(y);
      return true;
    };
    for (const E& x : in) {
      switch (c) {
        case Combinator::Descendant:
          // Ancestors of x: an ancestor already reached had its own ancestors
          // reached too.
          for (std::optional<E> y = x.parentElement(); y && reach(*y); y = y->parentElement()) {
          }
          break;
        case Combinator::Child:
          if (std::optional<E> y = x.parentElement()) reach(*y);
          break;
        case Combinator::NextSibling:
          if (std::optional<E> y = x.previousSiblingElement()) reach(*y);
          break;
        case Combinator::LaterSibling:
          for (std::optional<E> y = x.previousSiblingElement(); y && reach(*y); y = y->previousSiblingElement()) {
          }
          break;
      }
    }
  }

  // The direct reading of :has(): search the elements a match could end at and
  // match each against the anchored selector. Kept as the reference for the
  // differential tests (its cost grows with depth times elements).
  bool scanRelative(const ComplexSelector& r, const E& anchor) {
    const Compound* compounds = &list_->compounds()[r.compoundBegin];
    const Combinator leading = compounds[r.compoundCount - 1].left;
    bool siblingsOnly = true;
    for (uint32_t i = 0; i < r.compoundCount; ++i) {
      Combinator c = compounds[i].left;
      if (c == Combinator::Descendant || c == Combinator::Child) siblingsOnly = false;
    }
    bool result = false;
    if (leading == Combinator::Descendant || leading == Combinator::Child) {
      // Every element of a match lies strictly inside the anchor's subtree.
      for (std::optional<E> x = anchor.firstElementChild(); x && !result; x = nextInSubtree(*x, anchor)) {
        result = matchComplex(r, *x, &anchor);
      }
    } else {
      for (std::optional<E> sib = anchor.nextSiblingElement(); sib && !result; sib = sib->nextSiblingElement()) {
        result = matchComplex(r, *sib, &anchor);
        if (siblingsOnly) continue;
        for (std::optional<E> x = sib->firstElementChild(); x && !result; x = nextInSubtree(*x, *sib)) {
          result = matchComplex(r, *x, &anchor);
        }
      }
    }
    storeRelative(r, anchor.identity(), result);
    return result;
  }

  // Answers the relative selector `r` for every element of the forest that holds
  // `anchor` (the anchor's tree together with the trees of its root's siblings) in
  // a few linear passes, and caches the answers.
  //
  // Reading the compounds K0 (subject) … Km (leftmost) right to left: B0 is the set
  // of elements matching K0, and B(j+1) the elements matching K(j+1) that stand in
  // the relation of the combinator between K(j+1) and Kj to some element of Bj
  // (ancestor of, parent of, previous sibling of, earlier sibling of). Bm holds every
  // element that can start a match; the anchors are then the elements that stand in
  // the leading combinator's relation to some element of Bm. Every relation "has a
  // descendant / child / next sibling / later sibling in B" is one pass over the
  // forest in reverse pre-order, so answering all anchors costs (m + 1) passes.
  // https://drafts.csswg.org/selectors-4/#relational
  void answerForest(const ComplexSelector& r, const E& anchor) {
    std::vector<E> elements;
    std::vector<int32_t> parent;   // walk index of the parent element, -1 for tops
    std::vector<int32_t> next;     // walk index of the next sibling element, -1 for none
    {
      E top = anchor;
      while (std::optional<E> p = top.parentElement()) top = *p;
      while (std::optional<E> s = top.previousSiblingElement()) top = *s;
      std::vector<int32_t> lastChild;
      std::vector<int32_t> path;  // walk indices of the open ancestors
      int32_t lastTop = -1;
      std::optional<E> x = top;
      while (x) {
        const int32_t index = static_cast<int32_t>(elements.size());
        std::optional<E> p = x->parentElement();
        if (!p) {
          path.clear();
        } else {
          while (!path.empty() && elements[static_cast<size_t>(path.back())].identity() != p->identity()) {
            path.pop_back();
          }
        }
        const int32_t up = path.empty() ? -1 : path.back();
        elements.push_back(*x);
        parent.push_back(up);
        next.push_back(-1);
        lastChild.push_back(-1);
        int32_t& previous = up >= 0 ? lastChild[static_cast<size_t>(up)] : lastTop;
        if (previous >= 0) next[static_cast<size_t>(previous)] = index;
        previous = index;
        path.push_back(index);
        if (std::optional<E> child = x->firstElementChild()) {
          x = child;
          continue;
        }
        E at = *x;
        x.reset();
        while (true) {
          if (std::optional<E> sibling = at.nextSiblingElement()) {
            x = sibling;
            break;
          }
          std::optional<E> climb = at.parentElement();
          if (!climb) break;
          at = *climb;
        }
      }
    }
    const size_t n = elements.size();
    const Compound* compounds = &list_->compounds()[r.compoundBegin];
    std::vector<uint8_t> in(n), related(n);
    for (size_t i = 0; i < n; ++i) in[i] = matchCompound(compounds[0], elements[i]);
    // related[i]: element i stands in relation `c` to some element of `in`.
    auto relate = [&](Combinator c) {
      std::fill(related.begin(), related.end(), 0);
      for (size_t i = n; i-- > 0;) {
        const int32_t up = parent[i];
        const int32_t after = next[i];
        switch (c) {
          case Combinator::Descendant:
            if (up >= 0 && (in[i] || related[i])) related[static_cast<size_t>(up)] = 1;
            break;
          case Combinator::Child:
            if (up >= 0 && in[i]) related[static_cast<size_t>(up)] = 1;
            break;
          case Combinator::NextSibling:
            related[i] = after >= 0 && in[static_cast<size_t>(after)];
            break;
          case Combinator::LaterSibling:
            related[i] = after >= 0 && (in[static_cast<size_t>(after)] || related[static_cast<size_t>(after)]);
            break;
        }
      }
    };
    for (uint32_t j = 0; j + 1 < r.compoundCount; ++j) {
      relate(compounds[j].left);
      for (size_t i = 0; i < n; ++i) in[i] = related[i] && matchCompound(compounds[j + 1], elements[i]);
    }
    relate(compounds[r.compoundCount - 1].left);
    for (size_t i = 0; i < n; ++i) storeRelative(r, elements[i].identity(), related[i] != 0);
  }

  // :has() answers found from the elements a relative selector can end at (see
  // answerSparse), per relative selector: the identities of the anchors it holds
  // for, sorted.
  struct SparseAnswers {
    bool tried = false;
    bool available = false;
    std::vector<uint32_t> yes;
  };
  std::vector<SparseAnswers> sparse_;
  std::vector<E> setA_, setB_;
  std::vector<uint32_t> unionScratch_;

  const SelectorList* list_;
  MatchCaches& caches_;
  std::vector<Frame> stack_;
  std::vector<uint32_t> visited_;
  std::vector<uint32_t> memoBase_;
  uint32_t stamp_ = 0;
  std::vector<uint32_t> scratch_;
  std::vector<std::vector<uint8_t>> relative_;
  std::vector<std::vector<uint32_t>> nthOf_;
  bool rememberOutcomes_;
};

}  // namespace velarn::selectors
