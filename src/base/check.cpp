/*
 * Reports a failed check on stderr, then ends the process through abort, running no destructors.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace velarn::detail {

void checkFailed(const char* message, const char* file, int line) noexcept {
  std::fprintf(stderr, "velarn: internal error: %s (%s:%d)\n", message, file, line);
  std::abort();
}

}  // namespace velarn::detail
