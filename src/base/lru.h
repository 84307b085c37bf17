#pragma once
// LruMap: a least-recently-used map from byte-string keys to values with O(1)
// expected get, put and eviction. Not synchronised; callers lock around it.

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/check.h"

namespace velarn {

template <class Value>
class LruMap {
 public:
  /// An empty map holding at most `capacity` (>= 1) entries. Nothing is reserved:
  /// storage grows with the entries actually stored, so a huge capacity costs nothing.
  explicit LruMap(size_t capacity) : capacity_(capacity) {
    VELARN_CHECK(capacity >= 1, "LruMap capacity must be at least 1");
  }
  LruMap(const LruMap&) = delete;
  LruMap& operator=(const LruMap&) = delete;

  /// The value stored for `key`, which becomes the most recently used; null on a miss.
  /// The pointer stays valid until the next put.
  Value* get(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    touch(it->second);
    return &it->second->value;
  }

  /// Inserts or replaces the value for `key` and makes it the most recently used. When
  /// a new key arrives at full capacity, the least recently used entry is evicted first.
  void put(std::string_view key, Value value) {
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->value = std::move(value);
      touch(it->second);
      return;
    }
    if (entries_.size() == capacity_) {
      // The map keys are views into the entries, so unlink the index first.
      index_.erase(std::string_view(entries_.back().key));
      entries_.pop_back();
    }
    entries_.push_front(Entry{std::string(key), std::move(value)});
    index_.emplace(std::string_view(entries_.front().key), entries_.begin());
  }

  size_t size() const noexcept { return entries_.size(); }
  size_t capacity() const noexcept { return capacity_; }

  /// Keys from the most to the least recently used (for tests and diagnostics).
  template <class F>
  void forEachKey(F&& f) const {
    for (const Entry& e : entries_) f(std::string_view(e.key));
  }

 private:
  struct Entry {
    std::string key;
    Value value;
  };
  using Iterator = typename std::list<Entry>::iterator;

  void touch(Iterator it) {
    // splice relinks the node in place: iterators and the index's key views stay valid.
    if (it != entries_.begin()) entries_.splice(entries_.begin(), entries_, it);
  }

  size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, Iterator> index_;
};

}  // namespace velarn
