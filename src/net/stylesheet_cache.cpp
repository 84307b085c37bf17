#include "net/stylesheet_cache.h"

#include <condition_variable>
#include <memory>
#include <unordered_map>

#include "base/lru.h"

namespace velarn::net {

struct StylesheetLruCache::Impl {
  struct Entry {
    std::string text;
    Clock::time_point stored;
  };
  // One load in progress, shared by the callers waiting for it.
  struct Flight {
    bool done = false;
    Result<std::string> result = std::string();
  };
  explicit Impl(size_t capacity) : map(capacity) {}
  LruMap<Entry> map;
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights;
  std::condition_variable landed;  // a flight is done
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

Result<std::string> StylesheetLruCache::getOrLoad(std::string_view location,
                                                  const std::function<Result<std::string>()>& load,
                                                  const std::atomic<bool>* cancelled) {
  using namespace std::chrono_literals;
  std::unique_lock lock(mutex_);
  std::shared_ptr<Impl::Flight> flight;
  for (;;) {
    if (const Impl::Entry* entry = impl_->map.get(location);
        entry != nullptr && !(timeToLive_ && Clock::now() - entry->stored >= *timeToLive_)) {
      return entry->text;  // copied under the lock
    }
    auto it = impl_->flights.find(std::string(location));
    if (it == impl_->flights.end()) break;
    std::shared_ptr<Impl::Flight> other = it->second;
    while (!other->done) {
      if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) {
        return Unexpected(InlineError::cancelled());
      }
      // Perf: a bounded wait, so that a cancelled waiter notices within 50 ms.
      impl_->landed.wait_for(lock, 50ms);
    }
    // The loader's caller gave up: its cancellation is not ours, so look again (and
    // load it ourselves when no one else has started).
    if (other->result || other->result.error().kind != InlineError::Kind::Cancelled) return other->result;
  }
  flight = std::make_shared<Impl::Flight>();
  impl_->flights.emplace(std::string(location), flight);
  lock.unlock();

  // However the load ends (an allocation failure throws), the flight lands, or its
  // waiters would wait forever.
  struct Landing {
    StylesheetLruCache& cache;
    std::string_view location;
    Impl::Flight& flight;
    const Result<std::string>* result = nullptr;
    bool landed = false;
    ~Landing() { land(); }
    void land() {
      if (landed) return;
      landed = true;
      {
        std::lock_guard guard(cache.mutex_);
        flight.done = true;
        if (result == nullptr) {
          flight.result = Unexpected(InlineError::cancelled());  // waiters load it themselves
        } else {
          flight.result = *result;
          if (*result) cache.impl_->map.put(location, Impl::Entry{**result, Clock::now()});
        }
        cache.impl_->flights.erase(std::string(location));
      }
      cache.impl_->landed.notify_all();
    }
  } landing{*this, location, *flight};
  Result<std::string> result = load();
  landing.result = &result;
  landing.land();  // before `result` is moved out
  return result;
}

size_t StylesheetLruCache::size() {
  std::lock_guard lock(mutex_);
  return impl_->map.size();
}

}  // namespace velarn::net
