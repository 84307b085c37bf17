// The add-on's own allocations go to mimalloc. These operators are hidden (the add-on
// exports nothing but its registration function and links libstdc++ statically), so
// they replace new/delete inside the add-on only and never the host process's.
#include <mimalloc.h>

#include <new>

void* operator new(std::size_t n) {
  if (void* p = mi_new(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return mi_malloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return mi_malloc(n); }
void* operator new(std::size_t n, std::align_val_t a) { return mi_new_aligned(n, static_cast<size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return mi_new_aligned(n, static_cast<size_t>(a)); }
void operator delete(void* p) noexcept { mi_free(p); }
void operator delete[](void* p) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
