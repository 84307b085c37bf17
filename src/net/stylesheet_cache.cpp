#include "net/stylesheet_cache.h"

#include "base/lru.h"

namespace velarn::net {

struct StylesheetLruCache::Impl {
  struct Entry {
    std::string text;
    Clock::time_point stored;
  };
  explicit Impl(size_t capacity) : map(capacity) {}
  LruMap<Entry> map;
};

StylesheetLruCache::StylesheetLruCache(size_t capacity, std::optional<Clock::duration> timeToLive)
    : capacity_(capacity), timeToLive_(timeToLive), impl_(new Impl(capacity)) {}

StylesheetLruCache::~StylesheetLruCache() { delete impl_; }

std::optional<std::string> StylesheetLruCache::get(std::string_view location) {
  std::lock_guard lock(mutex_);
  const Impl::Entry* entry = impl_->map.get(location);
  if (entry == nullptr) return std::nullopt;
  // A stale entry stays until the reload's put replaces it (or it is evicted).
  if (timeToLive_ && Clock::now() - entry->stored >= *timeToLive_) return std::nullopt;
  return entry->text;  // copied under the lock
}

void StylesheetLruCache::put(std::string_view location, std::string text) {
  std::lock_guard lock(mutex_);
  impl_->map.put(location, Impl::Entry{std::move(text), Clock::now()});
}

size_t StylesheetLruCache::size() {
  std::lock_guard lock(mutex_);
  return impl_->map.size();
}

}  // namespace velarn::net
