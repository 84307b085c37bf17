#pragma once
// What the add-on asks of its allocator besides new and delete.

#include <cstddef>

namespace velarn::node {

/// Bytes in large blocks a thread may take before releaseFreedMemoryAfterLargeWork
/// gives its heap's free memory back to the system.
inline constexpr size_t kReleaseAfterBytes = size_t{64} << 20;
/// Blocks of this many bytes and more count as large.
inline constexpr size_t kLargeBlockBytes = size_t{256} << 10;

/// Called on a thread after each call it ran (and after the JavaScript thread made a
/// pool call's result). Once the thread has taken kReleaseAfterBytes in large blocks
/// since it last released, the free memory its heap holds goes back to the system, so
/// that a thread idle after a large document holds little; below that, freed pages
/// stay for the next call. The check is one thread-local comparison.
void releaseFreedMemoryAfterLargeWork() noexcept;
/// The same within a call, once its working memory is freed (before the output
/// string is made): the count goes on, so that the call's end still releases what
/// was freed after this.
void releaseFreedMemoryDuringLargeWork() noexcept;
/// Called on the thread that freed a large block the runtime held (an external
/// string's text) after the call that made it: the block counts toward the bound as an
/// allocation does, then as releaseFreedMemoryAfterLargeWork. (A block made on a pool
/// thread goes back to that thread's heap, which only that thread can release.)
void releaseFreedMemoryAfterLargeFree(size_t bytes) noexcept;

}  // namespace velarn::node
