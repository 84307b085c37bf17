#include "net/stylesheet_cache.h"

#include "base/lru.h"

namespace velarn::net {

struct StylesheetLruCache::Impl {
  explicit Impl(size_t capacity) : map(capacity) {}
  LruMap<std::string> map;
};

StylesheetLruCache::StylesheetLruCache(size_t capacity) : capacity_(capacity), impl_(new Impl(capacity)) {}

StylesheetLruCache::~StylesheetLruCache() { delete impl_; }

std::optional<std::string> StylesheetLruCache::get(std::string_view location) {
  std::lock_guard lock(mutex_);
  if (const std::string* text = impl_->map.get(location)) return *text;  // copied under the lock
  return std::nullopt;
}

void StylesheetLruCache::put(std::string_view location, std::string text) {
  std::lock_guard lock(mutex_);
  impl_->map.put(location, std::move(text));
}

size_t StylesheetLruCache::size() {
  std::lock_guard lock(mutex_);
  return impl_->map.size();
}

}  // namespace velarn::net
