// Linked only into the prebuilt add-on (static libstdc++): libstdc++'s
// std::random_device refers to arc4random, which glibc has only since 2.36, and that
// one reference alone would keep the add-on from loading on older systems. The
// add-on never uses std::random_device; this definition (hidden, like everything in
// the add-on) answers the reference from the kernel's random source instead.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" uint32_t arc4random(void) noexcept {
  uint32_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::abort();  // No random source at all: as glibc's own arc4random does.
    }
  }
  return value;
}
