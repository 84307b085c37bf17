#pragma once
#include <cstdint>
#include <string_view>

namespace velarn {

/// FNV-1a over the bytes of `text`. Fixed forever: class masks and the static atom
/// table are built with it, so matching and generation must agree.
constexpr uint32_t hash32(std::string_view text) noexcept {
  uint32_t h = 0x811C9DC5u;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x01000193u;
  }
  return h;
}

}  // namespace velarn
