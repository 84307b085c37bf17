#pragma once
// The parsed form of a selector list. Everything lives in flat vectors owned by one
// SelectorList and refers to other parts by index, so nested lists (the arguments of
// :is(), :not(), :where(), :has() and :nth-child(An+B of S)) need no pointers and no
// recursion to copy or destroy.
//
// A complex selector is stored right to left: its first compound is the subject, and
// each compound records the combinator that joins it to the compound on its left.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/atom.h"
#include "selectors/specificity.h"

namespace velarn::selectors {

// https://drafts.csswg.org/selectors-4/#combinators
enum class Combinator : uint8_t {
  Descendant,    // whitespace
  Child,         // >
  NextSibling,   // +
  LaterSibling,  // ~
};

// https://drafts.csswg.org/selectors-4/#attribute-selectors
enum class AttributeOperator : uint8_t {
  Exists,     // [a]
  Equal,      // [a=v]
  Includes,   // [a~=v]
  DashMatch,  // [a|=v]
  Prefix,     // [a^=v]
  Suffix,     // [a$=v]
  Substring,  // [a*=v]
};

// https://drafts.csswg.org/selectors-4/#attribute-case
enum class AttributeCase : uint8_t {
  // No flag: case-sensitive, except for the attributes whose values HTML defines as
  // ASCII case-insensitive when tested on an HTML element.
  Default,
  Insensitive,  // i
  Sensitive,    // s
};

/// Which namespaces a type or attribute selector accepts. No prefixes are declared
/// and there is no default namespace, so only these two remain: `*|x` and a type
/// selector without namespace part accept any namespace; `|x` (and an attribute
/// selector without namespace part) accept only the empty namespace.
enum class NamespaceConstraint : uint8_t { Any, None };

enum class NthKind : uint8_t { Child, LastChild, OfType, LastOfType };

enum class SimpleKind : uint8_t {
  Type,       // name, ns
  Universal,  // ns
  Id,         // text
  Class,      // text
  Attribute,  // name, ns, op, caseMode, text (value)
  Root,
  Empty,
  Nth,      // nth (kind, a, b), list (the "of S" list or kNoList); :first-child etc. are Nth
  AnyLink,  // :any-link and :link
  Never,    // the dynamic and UI-state pseudo-classes an inliner answers "no" to
  Is,       // list
  Where,    // list
  Not,      // list
  Has,      // list (relative selectors)
};

/// A name resolved against the document's atoms. A name that no node carries has no
/// atom (`known` false) and can never match.
struct ResolvedName {
  Atom atom;
  bool known = false;
  friend bool operator==(const ResolvedName&, const ResolvedName&) = default;
};

/// A type or attribute name: the ASCII-lower-cased form (tested on HTML elements)
/// and the form as written (tested on other elements).
struct SelectorName {
  ResolvedName lower;
  ResolvedName exact;
  friend bool operator==(const SelectorName&, const SelectorName&) = default;
};

/// A text owned by the SelectorList (escapes already decoded).
struct TextRef {
  uint32_t offset = 0;
  uint32_t length = 0;
  friend bool operator==(const TextRef&, const TextRef&) = default;
};

inline constexpr uint32_t kNoList = UINT32_MAX;

struct SimpleSelector {
  SimpleKind kind = SimpleKind::Universal;
  NamespaceConstraint ns = NamespaceConstraint::Any;
  AttributeOperator op = AttributeOperator::Exists;
  AttributeCase caseMode = AttributeCase::Default;
  /// Attribute selectors: the value is one of the attributes HTML compares
  /// case-insensitively on HTML elements.
  bool htmlCaseInsensitiveName = false;
  NthKind nthKind = NthKind::Child;
  SelectorName name;
  TextRef text;
  // An+B
  int32_t a = 0;
  int32_t b = 0;
  /// Index into SelectorList::lists() for functional pseudo-classes with a selector
  /// argument; kNoList otherwise.
  uint32_t list = kNoList;
  /// :nth-*(… of S): the slot of this occurrence in the per-run caches.
  uint32_t cacheSlot = 0;
  friend bool operator==(const SimpleSelector&, const SimpleSelector&) = default;
};

struct Compound {
  uint32_t simpleBegin = 0;
  uint32_t simpleCount = 0;
  /// The combinator between this compound and the one on its left (unused for the
  /// leftmost compound of a non-relative selector).
  Combinator left = Combinator::Descendant;
  friend bool operator==(const Compound&, const Compound&) = default;
};

struct ComplexSelector {
  /// Compounds [compoundBegin, compoundBegin + compoundCount), subject first.
  uint32_t compoundBegin = 0;
  uint32_t compoundCount = 0;
  Specificity specificity = 0;
  /// A relative selector (argument of :has()): the leftmost compound's `left`
  /// combinator joins it to the anchor element.
  bool relative = false;
  /// Relative selectors: the slot of this selector in the per-run :has() caches.
  uint32_t cacheSlot = 0;
  friend bool operator==(const ComplexSelector&, const ComplexSelector&) = default;
};

struct ListRange {
  uint32_t complexBegin = 0;
  uint32_t complexCount = 0;
  friend bool operator==(const ListRange&, const ListRange&) = default;
};

/// A parsed selector list. List 0 is the top-level list.
class SelectorList {
 public:
  const std::vector<SimpleSelector>& simples() const noexcept { return simples_; }
  const std::vector<Compound>& compounds() const noexcept { return compounds_; }
  const std::vector<ComplexSelector>& complexes() const noexcept { return complexes_; }
  const std::vector<ListRange>& lists() const noexcept { return lists_; }
  std::string_view text(TextRef t) const noexcept { return std::string_view(texts_).substr(t.offset, t.length); }
  /// The bytes its texts hold outside the object.
  size_t textBytes() const noexcept { return texts_.capacity() > 15 ? texts_.capacity() : 0; }

  const ListRange& top() const noexcept { return lists_[0]; }
  /// The specificity of the first selector of the top-level list.
  Specificity firstSpecificity() const noexcept { return complexes_[lists_[0].complexBegin].specificity; }
  /// How many relative selectors and :nth-*(… of S) occurrences need per-run caches.
  uint32_t relativeCount() const noexcept { return relativeCount_; }
  uint32_t nthOfCount() const noexcept { return nthOfCount_; }

  // --- building (used by the parser and by tests) --------------------------------
  /// Empties the list, keeping its storage for the next one.
  void clear() noexcept {
    simples_.clear();
    compounds_.clear();
    complexes_.clear();
    lists_.clear();
    texts_.clear();
    relativeCount_ = nthOfCount_ = 0;
  }
  std::vector<SimpleSelector>& simples() noexcept { return simples_; }
  std::vector<Compound>& compounds() noexcept { return compounds_; }
  std::vector<ComplexSelector>& complexes() noexcept { return complexes_; }
  std::vector<ListRange>& lists() noexcept { return lists_; }
  TextRef addText(std::string_view t) {
    TextRef r{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(t.size())};
    texts_.append(t);
    return r;
  }
  /// Same selectors, names and texts, stored alike (for tests).
  friend bool operator==(const SelectorList&, const SelectorList&) = default;
  /// Gives each relative selector and each :nth-*(… of S) its cache slot. Call once
  /// after building.
  void numberCacheSlots() {
    relativeCount_ = nthOfCount_ = 0;
    for (ComplexSelector& c : complexes_) {
      if (c.relative) c.cacheSlot = relativeCount_++;
    }
    for (SimpleSelector& s : simples_) {
      if (s.kind == SimpleKind::Nth && s.list != kNoList) s.cacheSlot = nthOfCount_++;
    }
  }

 private:
  std::vector<SimpleSelector> simples_;
  std::vector<Compound> compounds_;
  std::vector<ComplexSelector> complexes_;
  std::vector<ListRange> lists_;
  std::string texts_;
  uint32_t relativeCount_ = 0;
  uint32_t nthOfCount_ = 0;
};

}  // namespace velarn::selectors
