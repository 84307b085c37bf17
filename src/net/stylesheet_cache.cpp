#include "net/stylesheet_cache.h"

#include <list>
#include <unordered_map>

namespace velarn::net {

struct StylesheetLruCache::Impl {};

StylesheetLruCache::StylesheetLruCache(size_t capacity) : capacity_(capacity), impl_(new Impl) {}
StylesheetLruCache::~StylesheetLruCache() { delete impl_; }
std::optional<std::string> StylesheetLruCache::get(std::string_view) { return std::nullopt; }
void StylesheetLruCache::put(std::string_view, std::string) {}
size_t StylesheetLruCache::size() { return 0; }

}  // namespace velarn::net
