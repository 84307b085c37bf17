#pragma once
// Invariant checks that stay on in release builds. A failed check means a bug in this
// library, never bad input: it prints the fixed message and aborts the process.

namespace velarn::detail {
[[noreturn]] void checkFailed(const char* message, const char* file, int line) noexcept;
}  // namespace velarn::detail

#define VELARN_CHECK(condition, message)                              \
  do {                                                                \
    if (!(condition)) [[unlikely]]                                    \
      ::velarn::detail::checkFailed((message), __FILE__, __LINE__);   \
  } while (false)

#define VELARN_UNREACHABLE() ::velarn::detail::checkFailed("unreachable", __FILE__, __LINE__)
