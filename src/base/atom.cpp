/*
 * Looks a name up in the static table first, then in the AtomTable's own index; intern adds an
 * entry only when both miss, so one table never holds a text twice.
 */
#include "base/atom.h"

#include <cstring>
#include <string>

namespace velarn {
namespace atom_detail {

const AtomEntry kStatic[kStaticCount] = {
#define VELARN_ATOM(ident, text, hash) {std::string_view(text, sizeof(text) - 1), hash},
#include "base/atoms.inc"
#undef VELARN_ATOM
};

namespace {
constexpr uint16_t kSlots[] = {
#define VELARN_ATOM_SLOTS
#include "base/atoms.inc"
#undef VELARN_ATOM_SLOTS
};
constexpr uint32_t kSlotMask = sizeof(kSlots) / sizeof(kSlots[0]) - 1;
static_assert((kSlotMask & (kSlotMask + 1)) == 0, "slot count is a power of two");
}  // namespace

}  // namespace atom_detail

bool Atom::findStatic(std::string_view text, Atom& out) noexcept {
  using namespace atom_detail;
  for (uint32_t pos = hash32(text) & kSlotMask;; pos = (pos + 1) & kSlotMask) {
    uint16_t index = kSlots[pos];
    // 0xFFFF marks an empty slot and alone ends the probe for an unknown name, so the slot table
    // must keep at least one.
    if (index == 0xFFFF) return false;
    if (kStatic[index].text == text) {
      out = Atom(&kStatic[index]);
      return true;
    }
  }
}

Atom AtomTable::intern(std::string_view text) {
  Atom found;
  if (find(text, found)) return found;
  // Entry and index key view this copy, not the caller's text; a deque's emplace_back moves no
  // existing element, so they stay valid.
  const std::string& owned = texts_.emplace_back(text);
  const AtomEntry& entry = entries_.emplace_back(AtomEntry{owned, hash32(text)});
  index_.emplace(entry.text, &entry);
  return Atom(&entry);
}

bool AtomTable::find(std::string_view text, Atom& out) const {
  if (Atom::findStatic(text, out)) return true;
  auto it = index_.find(text);
  if (it == index_.end()) return false;
  out = Atom(it->second);
  return true;
}

}  // namespace velarn
