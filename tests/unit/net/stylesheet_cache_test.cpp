/*
 * Pins down how a bounded least-recently-used text cache behaves: put stores or replaces, get
 * hands back a copy and renews the entry, and getOrLoad runs the caller's loader on a miss. The
 * eviction tests use capacities so small that one more put must push something out. Later tests
 * share a cache among threads, with sleeps that hold a load open or let an entry age, so those
 * delays are part of the set-up. The last two drive LruMap directly, where the order of the keys
 * can be read.
 */
#include "net/stylesheet_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/lru.h"

namespace velarn::net {
namespace {

// prefix + decimal number. (Built with append: GCC 12 at -O3 misreports
// `"literal" + std::string&&` under -Wrestrict.)
std::string numbered(std::string_view prefix, int n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

TEST(StylesheetLruCache, CapacityOneKeepsOnlyTheLastPut) {
  StylesheetLruCache cache(1);
  cache.put("a.css", "A");
  cache.put("b.css", "B");
  EXPECT_EQ(cache.get("a.css"), std::nullopt);
  EXPECT_EQ(cache.get("b.css"), "B");
  cache.put("a.css", "A");
  EXPECT_EQ(cache.get("a.css"), "A");
  EXPECT_EQ(cache.get("b.css"), std::nullopt);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(StylesheetLruCache, AHitProtectsTheEntryFromEviction) {
  StylesheetLruCache cache(2);
  cache.put("A", "1");
  cache.put("B", "2");
  EXPECT_EQ(cache.get("A"), "1");  // B is now the least recently used
  cache.put("C", "3");
  EXPECT_EQ(cache.get("B"), std::nullopt);
  EXPECT_EQ(cache.get("A"), "1");
  EXPECT_EQ(cache.get("C"), "3");
}

TEST(StylesheetLruCache, PutReplacesTextAndRefreshesRecency) {
  StylesheetLruCache cache(2);
  cache.put("A", "text 1");
  cache.put("B", "b");
  cache.put("A", "text 2");  // A becomes the most recent; B goes next
  EXPECT_EQ(cache.size(), 2u);
  cache.put("C", "c");
  EXPECT_EQ(cache.get("A"), "text 2");
  EXPECT_EQ(cache.get("B"), std::nullopt);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(StylesheetLruCache, KeysAreExactBytes) {
  StylesheetLruCache cache(8);
  cache.put("a.css", "x");
  EXPECT_EQ(cache.get("./a.css"), std::nullopt);
  EXPECT_EQ(cache.get("A.css"), std::nullopt);
  // The explicit length makes the key six bytes, a.css and a NUL; a plain literal would be cut at
  // the NUL and match the stored key.
  EXPECT_EQ(cache.get(std::string_view("a.css\0", 6)), std::nullopt);
  cache.put(std::string_view("a.css\0", 6), "nul");
  EXPECT_EQ(cache.get("a.css"), "x");
  EXPECT_EQ(cache.size(), 2u);
}

TEST(StylesheetLruCache, ReturnedTextIsACopy) {
  StylesheetLruCache cache(1);
  cache.put("a", "original");
  std::optional<std::string> text = cache.get("a");
  ASSERT_TRUE(text);
  (*text)[0] = 'X';
  EXPECT_EQ(cache.get("a"), "original");
}

TEST(StylesheetLruCache, HugeCapacityReservesNothing) {
  // The largest capacity the binding accepts; sizing storage for it would need
  // hundreds of gigabytes.
  StylesheetLruCache cache(4294967295u);
  EXPECT_EQ(cache.capacity(), 4294967295u);
  for (int i = 0; i < 1000; ++i) cache.put(numbered("k", i), "v");
  EXPECT_EQ(cache.size(), 1000u);
  EXPECT_EQ(cache.get("k0"), "v");
}

// Four threads each cycle through 40 keys over 16 slots, so hits, misses and evictions mix; 7 and
// 40 share no factor, so no key is skipped.
TEST(StylesheetLruCache, ConcurrentUseStaysWithinCapacity) {
  StylesheetLruCache cache(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string key = numbered("k", (i * 7 + t) % 40);
        // The get and the put are separate calls, so two threads can both miss on one key and both
        // store it. They write the same text, derived from the key, so a hit can still be checked.
        if (auto hit = cache.get(key)) {
          EXPECT_EQ(*hit, "text of " + key);
        } else {
          cache.put(key, "text of " + key);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(cache.size(), 16u);
}

TEST(StylesheetLruCache, EntriesPastTheirTimeToLiveMissUntilStoredAgain) {
  using namespace std::chrono_literals;
  StylesheetLruCache cache(4, 50ms);
  cache.put("a", "old");
  EXPECT_EQ(cache.get("a"), "old");
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(cache.get("a"), std::nullopt);  // stale: the caller loads it again
  EXPECT_EQ(cache.size(), 1u);              // and its put replaces the entry
  cache.put("a", "new");
  EXPECT_EQ(cache.get("a"), "new");
  EXPECT_EQ(cache.size(), 1u);

  StylesheetLruCache forever(4);
  forever.put("a", "kept");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(forever.get("a"), "kept");
}

// The load lasts 150 ms so that the eight threads can all ask while it is running. In the failing
// case a thread arriving after its end would find nothing stored and load again, making the count
// 2.
TEST(StylesheetLruCache, ConcurrentMissesShareOneLoadAndItsResult) {
  using namespace std::chrono_literals;
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing load" : "successful load");
    StylesheetLruCache cache(1);
    std::atomic<int> loads{0};
    auto load = [&]() -> Result<std::string> {
      ++loads;
      std::this_thread::sleep_for(150ms);
      if (fails) return Unexpected(InlineError::network("connection refused", "a"));
      return std::string("text");
    };
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread writes only its own slot and the vector does
    // not reallocate under them.
    std::vector<Result<std::string>> results(8, std::string());
    for (size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = cache.getOrLoad("a", load); });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(loads.load(), 1);
    for (const Result<std::string>& r : results) {
      if (fails) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), "connection refused: a");
      } else {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, "text");
      }
    }
    // A failure is not stored: the next call loads again.
    EXPECT_EQ(cache.size(), fails ? 0u : 1u);
    (void)cache.getOrLoad("a", load);
    // After a success the second call is a hit and the count stays 1; after a failure it runs the
    // loader again, giving 2.
    EXPECT_EQ(loads.load(), fails ? 2 : 1);
  }
}

TEST(StylesheetLruCache, WaitersStopWhenCancelledAndReloadWhenTheLoaderWasCancelled) {
  using namespace std::chrono_literals;
  StylesheetLruCache cache(4);
  std::atomic<bool> loaderCancelled{false};
  std::atomic<int> loads{0};
  // Keeps the load of "a" in flight until loaderCancelled is set, then ends it as cancelled.
  std::thread loader([&] {
    (void)cache.getOrLoad("a", [&]() -> Result<std::string> {
      ++loads;
      while (!loaderCancelled) std::this_thread::sleep_for(5ms);
      return Unexpected(InlineError::cancelled());
    });
  });
  while (loads == 0) std::this_thread::sleep_for(1ms);
  // A waiter that is cancelled gives up without loading.
  std::atomic<bool> waiterCancelled{true};
  // The first load is still blocked here, since loaderCancelled is set only further down;
  // returning at all shows that the waiter did not sit it out.
  Result<std::string> gaveUp = cache.getOrLoad("a", [&]() -> Result<std::string> { return std::string("never"); },
                                               &waiterCancelled);
  ASSERT_FALSE(gaveUp.has_value());
  EXPECT_EQ(gaveUp.error().kind, InlineError::Kind::Cancelled);
  // A waiter whose loader's caller cancels loads it itself.
  std::thread canceller([&] {
    // Gives the call below time to join the load in flight. If that call came later it would
    // simply load for itself, and the count would still be 2.
    std::this_thread::sleep_for(100ms);
    loaderCancelled = true;
  });
  Result<std::string> own = cache.getOrLoad("a", [&]() -> Result<std::string> {
    ++loads;
    return std::string("mine");
  });
  canceller.join();
  loader.join();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, "mine");
  EXPECT_EQ(loads.load(), 2);
  EXPECT_EQ(cache.get("a"), "mine");
}

TEST(LruMap, EvictsInLeastRecentlyUsedOrder) {
  LruMap<int> map(3);
  map.put("a", 1);
  map.put("b", 2);
  map.put("c", 3);
  ASSERT_NE(map.get("a"), nullptr);  // order now a, c, b
  map.put("d", 4);                   // evicts b
  map.put("c", 30);                  // order c, d, a
  map.put("e", 5);                   // evicts a
  std::vector<std::string> keys;
  // Visits the most recent key first, and runs before the gets below because a hit would change
  // the order.
  map.forEachKey([&](std::string_view k) { keys.emplace_back(k); });
  EXPECT_EQ(keys, (std::vector<std::string>{"e", "c", "d"}));
  EXPECT_EQ(*map.get("c"), 30);
  EXPECT_EQ(map.get("a"), nullptr);
  EXPECT_EQ(map.get("b"), nullptr);
}

TEST(LruMap, ManyEvictionsKeepIndexAndListInStep) {
  // A long run through a small map: each put past capacity evicts exactly one entry.
  LruMap<size_t> map(64);
  for (size_t i = 0; i < 200000; ++i) {
    map.put(std::to_string(i), i);
    // Key i - 30 must still be held: since its put, 30 newer keys were stored and 30 older ones
    // renewed by this same get, so it stands 61st of 64. A longer distance could reach keys
    // already evicted.
    if (i >= 30) {
      ASSERT_NE(map.get(std::to_string(i - 30)), nullptr) << i;
    }
  }
  EXPECT_EQ(map.size(), 64u);
  for (size_t i = 200000 - 20; i < 200000; ++i) {
    const size_t* value = map.get(std::to_string(i));
    ASSERT_NE(value, nullptr) << i;
    EXPECT_EQ(*value, i);
  }
}

}  // namespace
}  // namespace velarn::net
