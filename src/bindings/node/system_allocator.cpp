// The add-on built with sanitizers keeps the system's (the sanitizer's) allocator,
// which has its own policy for freed memory: nothing to release here.
#include "bindings/node/allocator.h"

void velarn::node::releaseFreedMemoryAfterLargeWork() noexcept {}
void velarn::node::releaseFreedMemoryDuringLargeWork() noexcept {}
void velarn::node::releaseFreedMemoryAfterLargeFree(size_t) noexcept {}
