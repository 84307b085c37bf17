#pragma once
// A bounded least-recently-used map from location to stylesheet text, behind one
// mutex.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velarn::net {

class StylesheetLruCache {
 public:
  /// An empty cache holding at most `capacity` (>= 1) entries. Nothing is reserved
  /// up front, so any capacity is safe.
  explicit StylesheetLruCache(size_t capacity);
  ~StylesheetLruCache();
  StylesheetLruCache(const StylesheetLruCache&) = delete;
  StylesheetLruCache& operator=(const StylesheetLruCache&) = delete;

  /// A copy of the text stored for `location`; a hit becomes the most recently used.
  std::optional<std::string> get(std::string_view location);
  /// Inserts or replaces; the entry becomes the most recently used and the least
  /// recently used one is evicted when the cache is full.
  void put(std::string_view location, std::string text);
  size_t capacity() const noexcept { return capacity_; }
  size_t size();

 private:
  struct Impl;
  size_t capacity_;
  std::mutex mutex_;
  Impl* impl_;
};

}  // namespace velarn::net
