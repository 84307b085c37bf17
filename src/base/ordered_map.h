#pragma once
// An insertion-ordered hash map: entries sit in a vector in the order they were
// first inserted, and an open-addressing index of 32-bit slots finds them. Replacing
// a value keeps the entry's position. There is no erase: callers that consume an
// entry move its value out.

#include <cstdint>
#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "base/check.h"

namespace velarn {

/// Up to `LinearLimit` entries a map has no index and is searched linearly.
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>, size_t LinearLimit = 8>
class OrderedMap {
 public:
  using Entry = std::pair<K, V>;

  OrderedMap() = default;
  explicit OrderedMap(size_t capacity) { reserve(capacity); }

  /// Makes room for `n` entries without rehashing. `n` is a hint: it is clamped so
  /// that an absurd value cannot exhaust memory.
  void reserve(size_t n) {
    n = std::min<size_t>(n, kMaxReserve);
    entries_.reserve(n);
    if (n > kLinearLimit && slotCountFor(n) > slots_.size()) rehash(slotCountFor(n));
  }

  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  V* find(const K& key) noexcept {
    if (slots_.empty()) {
      for (auto& e : entries_) {
        if (Eq{}(e.first, key)) return &e.second;
      }
      return nullptr;
    }
    size_t mask = slots_.size() - 1;
    for (size_t pos = Hash{}(key) & mask;; pos = (pos + 1) & mask) {
      uint32_t slot = slots_[pos];
      if (slot == 0) return nullptr;
      if (Eq{}(entries_[slot - 1].first, key)) return &entries_[slot - 1].second;
    }
  }
  const V* find(const K& key) const noexcept { return const_cast<OrderedMap*>(this)->find(key); }

  /// The value for `key`, inserted at the end (built from `args`) when absent; the
  /// bool tells whether it was inserted.
  template <class... Args>
  std::pair<V*, bool> tryEmplace(const K& key, Args&&... args) {
    if (slots_.empty() && entries_.size() < kLinearLimit) {
      // Perf: small maps (most elements carry a handful of properties) are searched
      // linearly and need no index at all.
      if (V* found = find(key)) return {found, false};
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple(std::forward<Args>(args)...));
      return {&entries_.back().second, true};
    }
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(slotCountFor(entries_.size() + 1));
    size_t mask = slots_.size() - 1;
    size_t pos = Hash{}(key) & mask;
    for (;; pos = (pos + 1) & mask) {
      uint32_t slot = slots_[pos];
      if (slot == 0) break;
      if (Eq{}(entries_[slot - 1].first, key)) return {&entries_[slot - 1].second, false};
    }
    VELARN_CHECK(entries_.size() < UINT32_MAX - 1, "OrderedMap is full");
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    slots_[pos] = static_cast<uint32_t>(entries_.size());
    return {&entries_.back().second, true};
  }

  auto begin() noexcept { return entries_.begin(); }
  auto end() noexcept { return entries_.end(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::vector<Entry>& entries() noexcept { return entries_; }

 private:
  static constexpr size_t kMaxReserve = size_t{1} << 20;
  static constexpr size_t kLinearLimit = LinearLimit;

  static size_t slotCountFor(size_t n) {
    size_t slots = 8;
    while (slots < n * 2) slots *= 2;
    return slots;
  }

  void rehash(size_t slotCount) {
    slots_.assign(slotCount, 0);
    size_t mask = slotCount - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      size_t pos = Hash{}(entries_[i].first) & mask;
      while (slots_[pos] != 0) pos = (pos + 1) & mask;
      slots_[pos] = static_cast<uint32_t>(i + 1);
    }
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;
};

}  // namespace velarn
