#pragma once
// Interned names. An Atom is a pointer to one immutable entry, so two atoms are
// equal exactly when they are the same entry: comparing names costs one pointer
// comparison. Names the parser, serializer and matcher test are in a static table
// (generated into atoms.inc); any other name is interned into an AtomTable that the
// owner of the names (one Document) keeps alive.

#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "base/hash.h"

namespace velarn {

struct AtomEntry {
  std::string_view text;
  uint32_t hash;
};

namespace atom_detail {
enum StaticIndex : uint32_t {
#define VELARN_ATOM(ident, text, hash) ident,
#include "base/atoms.inc"
#undef VELARN_ATOM
  kStaticCount
};
extern const AtomEntry kStatic[kStaticCount];
}  // namespace atom_detail

class Atom {
 public:
  /// The empty name "".
  constexpr Atom() noexcept : entry_(&atom_detail::kStatic[atom_detail::empty]) {}
  constexpr explicit Atom(const AtomEntry* entry) noexcept : entry_(entry) {}

  constexpr std::string_view text() const noexcept { return entry_->text; }
  constexpr uint32_t hash() const noexcept { return entry_->hash; }
  constexpr bool empty() const noexcept { return entry_->text.empty(); }
  /// True for names of the static table (the same in every document).
  bool isStatic() const noexcept {
    return entry_ >= atom_detail::kStatic && entry_ < atom_detail::kStatic + atom_detail::kStaticCount;
  }
  const AtomEntry* entry() const noexcept { return entry_; }

  friend constexpr bool operator==(Atom a, Atom b) noexcept { return a.entry_ == b.entry_; }

  /// The static atom for `text`, or nullptr-backed `false` when it has none.
  static bool findStatic(std::string_view text, Atom& out) noexcept;

 private:
  const AtomEntry* entry_;
};

/// Every static name as a constant: `atoms::div`, `atoms::class_`, `atoms::ns_html`.
namespace atoms {
#define VELARN_ATOM(ident, text, hash) inline constexpr Atom ident{&atom_detail::kStatic[atom_detail::ident]};
#include "base/atoms.inc"
#undef VELARN_ATOM
}  // namespace atoms

/// Interns names that are not in the static table. Entries live as long as the table;
/// it is neither copyable nor movable because atoms point into it.
class AtomTable {
 public:
  AtomTable() = default;
  AtomTable(const AtomTable&) = delete;
  AtomTable& operator=(const AtomTable&) = delete;

  /// The atom for `text`, creating it when needed.
  Atom intern(std::string_view text);
  /// The atom for `text` if the static table or this table has one; otherwise false.
  /// Never creates an entry (a name that no node carries cannot match anything).
  bool find(std::string_view text, Atom& out) const;
  size_t dynamicCount() const noexcept { return entries_.size(); }

 private:
  std::deque<AtomEntry> entries_;
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, const AtomEntry*> index_;
};

}  // namespace velarn
