/*
 * Carves texts out of chunks by moving cursor_ towards limit_. Copies start with exactly the room
 * they need; append uses spare capacity, else extends the block at the cursor, else moves the text
 * and leaves its old bytes unused.
 */
#include "base/text_arena.h"

#include <algorithm>
#include <cstring>

namespace velarn {

char* TextArena::allocate(size_t n) {
  if (static_cast<size_t>(limit_ - cursor_) < n) {
    if (n > kChunk / 4) {
      // Perf: large texts get a chunk of their own and leave the current one open.
      chunks_.emplace_back(new char[n]);
      allocated_ += n;
      return chunks_.back().get();
    }
    // Fewer than 16384 bytes remain in the old chunk, as n is at most that and did not fit; they
    // are given up.
    chunks_.emplace_back(new char[kChunk]);
    allocated_ += kChunk;
    cursor_ = chunks_.back().get();
    limit_ = cursor_ + kChunk;
  }
  char* p = cursor_;
  cursor_ += n;
  return p;
}

std::string_view TextArena::copy(std::string_view text) {
  if (text.empty()) return {};
  char* p = allocate(text.size());
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

GrowableText TextArena::copyGrowable(std::string_view text) {
  GrowableText g;
  if (text.empty()) return g;
  g.data = allocate(text.size());
  std::memcpy(g.data, text.data(), text.size());
  g.size = g.capacity = text.size();
  return g;
}

void TextArena::append(GrowableText& text, std::string_view more) {
  if (more.empty()) return;
  size_t need = text.size + more.size();
  if (need <= text.capacity) {
    std::memcpy(text.data + text.size, more.data(), more.size());
    text.size = need;
    return;
  }
  // Still the newest allocation of the current chunk: extend it in place.
  if (text.data + text.capacity == cursor_ && static_cast<size_t>(limit_ - cursor_) >= need - text.capacity) {
    cursor_ += need - text.capacity;
    std::memcpy(text.data + text.size, more.data(), more.size());
    text.size = text.capacity = need;
    return;
  }
  // A full 100-byte text growing by 1 gets 200 bytes, so the next 99 fit without a move; need wins
  // when it exceeds the double.
  size_t capacity = std::max(need, text.capacity * 2);
  char* p = allocate(capacity);
  // An empty text may have null data, which memcpy must not receive even for zero bytes.
  if (text.size) std::memcpy(p, text.data, text.size);
  std::memcpy(p + text.size, more.data(), more.size());
  text.data = p;
  text.size = need;
  text.capacity = capacity;
}

}  // namespace velarn
