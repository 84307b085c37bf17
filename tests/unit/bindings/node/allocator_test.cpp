// The add-on's allocator gives a thread's free memory back to the system once the
// thread has taken (or been given back) kReleaseAfterBytes in large blocks, in every
// thread layout.
// Measured as this process's resident memory around blocks made resident and freed.
#include "bindings/node/allocator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace velarn::node {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

size_t residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return 0;
  unsigned long total = 0, resident = 0;
  EXPECT_EQ(std::fscanf(f, "%lu %lu", &total, &resident), 2);
  std::fclose(f);
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// `count` blocks of `size` bytes, every page written, so that they are resident.
std::vector<std::unique_ptr<char[]>> residentBlocks(size_t count, size_t size) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (size_t i = 0; i < count; ++i) {
    blocks.emplace_back(new char[size]);
    std::memset(blocks.back().get(), 1, size);
  }
  return blocks;
}

// Frees `blocks` on this thread, releases, and returns what is resident then.
size_t freeThenRelease(std::vector<std::unique_ptr<char[]>> blocks) {
  blocks.clear();
  releaseFreedMemoryAfterLargeWork();
  return residentBytes();
}

// What may stay resident after a release, whatever the work: the free spans of the
// thread's segments that still hold live pages (mimalloc gives those back on the
// thread's next allocations, after its decommit delay), at most one segment (32 MiB)
// and a little.
constexpr size_t kResidue = 40 * kMiB;

// First in the file: what the other test leaves behind (within kResidue) would blur it.
TEST(Allocator, CountsLargeBlocksGivenBackAfterTheCall) {
  // The count starts afresh (blocks of a segment of their own leave nothing behind).
  freeThenRelease(residentBlocks(2, 40 * kMiB));
  // A call below the bound whose output (seven blocks of 8 MiB) the runtime gives back
  // after the call: the blocks count again when they come back, which passes the bound.
  constexpr size_t kBlock = 8 * kMiB;
  constexpr size_t kBlocks = 7;
  static_assert(kBlocks * kBlock < kReleaseAfterBytes && 2 * kBlocks * kBlock >= kReleaseAfterBytes &&
                kBlocks * kBlock > kResidue);
  const size_t before = residentBytes();
  auto output = residentBlocks(kBlocks, kBlock);
  releaseFreedMemoryAfterLargeWork();  // the call's end: below the bound
  output.clear();
  for (size_t i = 0; i < kBlocks; ++i) releaseFreedMemoryAfterLargeFree(kBlock);
  const size_t held = residentBytes();
  EXPECT_LT(held, before + kResidue) << "resident before " << before << ", after the release " << held;
}

TEST(Allocator, ReleasesAfterLargeWorkOnEveryThread) {
  enum class Layout { ThisThread, OtherThread, FreedByThisThread };
  struct Case {
    const char* name;
    Layout layout;
    size_t blockBytes;
  };
  const Case cases[] = {
      {"this thread, 1 MiB blocks", Layout::ThisThread, kMiB},
      {"this thread, 8 MiB blocks", Layout::ThisThread, 8 * kMiB},
      {"this thread, 40 MiB blocks (a segment of their own)", Layout::ThisThread, 40 * kMiB},
      {"another thread, 1 MiB blocks", Layout::OtherThread, kMiB},
      {"another thread, blocks freed by this one", Layout::FreedByThisThread, kMiB},
  };
  for (const Case& c : cases) {
    for (size_t work : {kReleaseAfterBytes + 32 * kMiB, 4 * kReleaseAfterBytes}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << work / kMiB << " MiB");
      const size_t count = work / c.blockBytes + 1;
      const size_t before = residentBytes();
      size_t held = 0;
      if (c.layout == Layout::ThisThread) {
        held = freeThenRelease(residentBlocks(count, c.blockBytes));
      } else if (c.layout == Layout::OtherThread) {
        std::thread([&] { held = freeThenRelease(residentBlocks(count, c.blockBytes)); }).join();
      } else {
        // The blocks are freed here while their thread still runs; it releases after.
        std::vector<std::unique_ptr<char[]>> handed;
        std::atomic<int> step{0};
        std::thread worker([&] {
          handed = residentBlocks(count, c.blockBytes);
          step.store(1);
          while (step.load() != 2) std::this_thread::yield();
          releaseFreedMemoryAfterLargeWork();
          held = residentBytes();
        });
        while (step.load() != 1) std::this_thread::yield();
        handed.clear();
        step.store(2);
        worker.join();
      }
      EXPECT_LT(held, before + kResidue) << "resident before " << before << ", after the release " << held;
    }
  }
}

}  // namespace
}  // namespace velarn::node
