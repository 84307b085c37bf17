#pragma once
// A bounded least-recently-used map from location to stylesheet text, behind one
// mutex.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace velarn::net {

class StylesheetLruCache {
 public:
  using Clock = std::chrono::steady_clock;

  /// An empty cache holding at most `capacity` (>= 1) entries. Nothing is reserved
  /// up front, so any capacity is safe. With a `timeToLive`, an entry stored longer
  /// ago than that is no longer returned (the caller loads it again and its put
  /// replaces it).
  explicit StylesheetLruCache(size_t capacity, std::optional<Clock::duration> timeToLive = std::nullopt);
  ~StylesheetLruCache();
  StylesheetLruCache(const StylesheetLruCache&) = delete;
  StylesheetLruCache& operator=(const StylesheetLruCache&) = delete;

  /// A copy of the text stored for `location`; a hit becomes the most recently used.
  /// An entry past its time to live is a miss.
  std::optional<std::string> get(std::string_view location);
  /// Inserts or replaces; the entry becomes the most recently used and the least
  /// recently used one is evicted when the cache is full.
  void put(std::string_view location, std::string text);
  /// The text for `location`: a copy of the cached one, or else what `load`
  /// returns (called without the lock; a success is stored). While one caller loads
  /// a location, the others that ask for it wait for that load and share its result,
  /// failure included, instead of loading it again; so concurrent calls fetch a
  /// stylesheet once. A waiter whose `cancelled` is set stops waiting (kind
  /// Cancelled); when the load itself was cancelled, a waiter loads it instead.
  Result<std::string> getOrLoad(std::string_view location, const std::function<Result<std::string>()>& load,
                                const std::atomic<bool>* cancelled = nullptr);
  size_t capacity() const noexcept { return capacity_; }
  size_t size();

 private:
  struct Impl;
  size_t capacity_;
  std::optional<Clock::duration> timeToLive_;
  std::mutex mutex_;
  Impl* impl_;
};

}  // namespace velarn::net
