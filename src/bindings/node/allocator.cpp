// The add-on's own allocations go to mimalloc. These operators are hidden (the add-on
// exports nothing but its registration function and links libstdc++ statically), so
// they replace new/delete inside the add-on only and never the host process's.
//
// Deliberately mi_malloc and not mi_new: mi_new aborts the process when memory runs
// out and no new-handler is installed (the host's handler is not ours to set). A
// failed allocation throws std::bad_alloc instead, which the exported functions turn
// into the call's "Out of memory" error.
//
// mimalloc keeps the pages a thread freed for that thread's next allocations and
// returns them to the system only as the thread allocates again, so a thread that
// goes idle after a large document would hold its working memory indefinitely. The
// bytes a thread takes in large blocks are counted; after a call that brought them
// past kReleaseAfterBytes, the heap is collected (see allocator.h).
#include "bindings/node/allocator.h"

#include <mimalloc.h>

#include <new>

namespace {

// Bytes this thread took in large blocks since its heap was last collected. The
// default TLS model of a shared object: initial-exec would need static TLS room that
// a process loading many add-ons may not have left (the add-on would fail to load).
thread_local size_t largeBytes = 0;

void count(std::size_t n) noexcept {
  if (n >= velarn::node::kLargeBlockBytes) largeBytes += n;
}

void* allocate(std::size_t n) {
  count(n);
  if (void* p = mi_malloc(n)) return p;
  throw std::bad_alloc();
}

void* allocateAligned(std::size_t n, std::align_val_t a) {
  count(n);
  if (void* p = mi_malloc_aligned(n, static_cast<size_t>(a))) return p;
  throw std::bad_alloc();
}

}  // namespace

void velarn::node::releaseFreedMemoryAfterLargeWork() noexcept {
  if (largeBytes < kReleaseAfterBytes) return;
  largeBytes = 0;
  mi_collect(true);
}

void velarn::node::releaseFreedMemoryAfterLargeFree(size_t bytes) noexcept {
  count(bytes);
  releaseFreedMemoryAfterLargeWork();
}

void velarn::node::releaseFreedMemoryDuringLargeWork() noexcept {
  if (largeBytes >= kReleaseAfterBytes) mi_collect(true);
}

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  count(n);
  return mi_malloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  count(n);
  return mi_malloc(n);
}
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  count(n);
  return mi_malloc_aligned(n, static_cast<size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  count(n);
  return mi_malloc_aligned(n, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { mi_free(p); }
void operator delete[](void* p) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(p); }
