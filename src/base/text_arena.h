#pragma once
// A bump allocator for the text of one document: attribute values, comments, names
// and text nodes are carved out of large chunks, so building a tree costs no heap
// allocation per node. Everything lives until the arena is destroyed.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace velarn {

/// A text that can grow in place while it is the arena's newest allocation, and
/// otherwise moves to a doubled block (amortized linear growth in every case).
/// (A text whose capacity is below its size lives outside the arena, in input its
/// owner borrows; it has no room and moves into the arena when it grows.)
struct GrowableText {
  char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  std::string_view view() const noexcept { return {data, size}; }
};

class TextArena {
 public:
  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;

  /// A stable copy of `text`.
  std::string_view copy(std::string_view text);
  /// A growable text holding a copy of `text`.
  GrowableText copyGrowable(std::string_view text);
  /// Appends `more` to `text`, moving it when it has no room left.
  void append(GrowableText& text, std::string_view more);

  size_t bytesAllocated() const noexcept { return allocated_; }

 private:
  char* allocate(size_t n);

  static constexpr size_t kChunk = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  size_t allocated_ = 0;
};

}  // namespace velarn
