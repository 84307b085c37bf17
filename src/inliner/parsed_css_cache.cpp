#include "inliner/parsed_css_cache.h"

#include <cstring>
#include <utility>

namespace velarn {
namespace {

// Perf: sixteen bytes per step in two lanes (a multiply each), mixed at the end;
// it only picks the slot, the entry's input is compared in full.
uint64_t hashBytes(std::string_view text, uint64_t seed) noexcept {
  constexpr uint64_t kMulA = 0x9E3779B97F4A7C15ull;
  constexpr uint64_t kMulB = 0xC2B2AE3D27D4EB4Full;
  uint64_t a = seed ^ (text.size() * kMulA);
  uint64_t b = ~seed;
  size_t i = 0;
  for (; i + 16 <= text.size(); i += 16) {
    uint64_t w0, w1;
    std::memcpy(&w0, text.data() + i, 8);
    std::memcpy(&w1, text.data() + i + 8, 8);
    a = (a ^ w0) * kMulA;
    b = (b ^ w1) * kMulB;
  }
  uint64_t tail[2] = {0, 0};
  if (i < text.size()) std::memcpy(tail, text.data() + i, text.size() - i);
  a = (a ^ tail[0]) * kMulA;
  b = (b ^ tail[1]) * kMulB;
  uint64_t h = a ^ ((b << 31) | (b >> 33));
  h ^= h >> 32;
  h *= kMulA;
  return h ^ (h >> 29);
}

template <class T>
void appendRaw(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Everything about `collected` besides its two texts that the parse reads, and the
// two flags.
std::string parseKey(const CollectedCss& collected, bool keepAtRules, bool ruleOffsets) {
  std::string key;
  key.reserve(2 + collected.sources.size() * 48);
  key.push_back(keepAtRules ? '1' : '0');
  key.push_back(ruleOffsets ? '1' : '0');
  for (const CssSource& source : collected.sources) {
    appendRaw(key, source.begin);
    appendRaw(key, source.end);
    appendRaw(key, static_cast<uint8_t>(source.origin));
    appendRaw(key, static_cast<uint8_t>((source.applyRules ? 1 : 0) | (source.keepWritten ? 2 : 0)));
    appendRaw(key, source.writtenBegin);
    appendRaw(key, source.writtenEnd);
    appendRaw(key, source.media.size());
    key.append(source.media);
  }
  return key;
}

template <class T>
size_t heapBytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

size_t heapBytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() : 0; }

}  // namespace

ParsedCssEntry::ParsedCssEntry(const CollectedCss& collected, bool keepAtRules, bool ruleOffsets, std::string key,
                               size_t byteLimit)
    : key_(std::move(key)) {
  css_.text = collected.text;
  css_.written = collected.written;
  css_.sources = collected.sources;
  // The media texts borrow from the document: the entry keeps a copy of each.
  for (const CssSource& source : css_.sources) media_.append(source.media);
  size_t at = 0;
  for (CssSource& source : css_.sources) {
    source.media = std::string_view(media_).substr(at, source.media.size());
    at += source.media.size();
  }
  parseCollectedCss(css_, keepAtRules, names_, parsed_, ruleOffsets);
  parsed_.declarations.shrink_to_fit();
  parsed_.rules.shrink_to_fit();
  parsed_.atRulesText.shrink_to_fit();
  parsed_.ruleOffsets.shrink_to_fit();
  bytes_ = sizeof(*this) + sizeof(ParsedSelectors) + heapBytes(key_) + heapBytes(media_) + heapBytes(css_.text) +
           heapBytes(css_.written) + heapBytes(css_.sources) + names_.bytesAllocated() +
           heapBytes(parsed_.declarations) + heapBytes(parsed_.rules) + heapBytes(parsed_.atRulesText) +
           heapBytes(parsed_.ruleOffsets);
  selectors_ = std::make_unique<ParsedSelectors>(parsed_.rules, parsed_.declarations,
                                                 bytes_ < byteLimit ? byteLimit - bytes_ : 0);
  bytes_ = selectors_->complete() ? bytes_ + selectors_->bytes() : SIZE_MAX;
}

ParsedCssCache& ParsedCssCache::shared() {
  // Never destroyed: calls on other threads may still run while the process exits.
  static ParsedCssCache* cache = new ParsedCssCache();
  return *cache;
}

std::shared_ptr<const ParsedCssEntry> ParsedCssCache::find(const CollectedCss& collected, bool keepAtRules,
                                                           bool ruleOffsets) {
  const size_t size = collected.text.size() + collected.written.size();
  if (size == 0 || size > kMaxTextBytes) return nullptr;
  std::string key = parseKey(collected, keepAtRules, ruleOffsets);
  const uint64_t hash = hashBytes(collected.written, hashBytes(collected.text, hashBytes(key, 0)));
  {
    std::lock_guard lock(mutex_);
    if (auto it = slots_.find(hash); it != slots_.end()) {
      std::shared_ptr<const ParsedCssEntry> entry = it->second.entry;
      if (!entry->sameInput(key, collected)) return nullptr;  // another text with this hash
      ages_.splice(ages_.begin(), ages_, it->second.age);
      ++hits_;
      return entry;
    }
    if (tooLarge_[hash % tooLarge_.size()] == hash) return nullptr;
    uint64_t& seen = seen_[hash % seen_.size()];
    if (seen != hash) {
      seen = hash;
      return nullptr;
    }
    seen = 0;
  }
  // Seen before: parsed once more, outside the lock, and kept.
  auto entry = std::make_shared<const ParsedCssEntry>(collected, keepAtRules, ruleOffsets, std::move(key), budget_ / 4);
  insert(hash, entry);
  return entry;
}

void ParsedCssCache::insert(uint64_t hash, std::shared_ptr<const ParsedCssEntry> entry) {
  const size_t bytes = entry->bytes();
  std::lock_guard lock(mutex_);
  // An entry that would take a large part of the budget is used once and dropped.
  if (bytes > budget_ / 4) {
    tooLarge_[hash % tooLarge_.size()] = hash;
    return;
  }
  if (auto it = slots_.find(hash); it != slots_.end()) {
    // Another thread kept its parse of this text first, or another text had the
    // hash: the newer one stays.
    bytes_ -= it->second.entry->bytes();
    ages_.erase(it->second.age);
    slots_.erase(it);
  }
  while (!ages_.empty() && bytes_ + bytes > budget_) {
    auto oldest = slots_.find(ages_.back());
    bytes_ -= oldest->second.entry->bytes();
    slots_.erase(oldest);
    ages_.pop_back();
  }
  ages_.push_front(hash);
  try {
    slots_.emplace(hash, Slot{std::move(entry), ages_.begin()});
  } catch (...) {
    // Out of memory: the list must not name a slot the table lacks.
    ages_.pop_front();
    throw;
  }
  bytes_ += bytes;
}

ParsedCssCache::Stats ParsedCssCache::stats() const {
  std::lock_guard lock(mutex_);
  return Stats{slots_.size(), bytes_, hits_};
}

void ParsedCssCache::clear() {
  std::lock_guard lock(mutex_);
  slots_.clear();
  ages_.clear();
  bytes_ = 0;
  hits_ = 0;
  seen_.fill(0);
  tooLarge_.fill(0);
}

std::shared_ptr<const ParsedCssEntry> parseCollectedCssShared(const CollectedCss& collected, bool keepAtRules,
                                                              TextArena& names, ParsedCss& out, bool ruleOffsets) {
  std::shared_ptr<const ParsedCssEntry> entry = ParsedCssCache::shared().find(collected, keepAtRules, ruleOffsets);
  if (!entry) {
    parseCollectedCss(collected, keepAtRules, names, out, ruleOffsets);
    return nullptr;
  }
  const ParsedCss& parsed = entry->parsed();
  out.declarations = parsed.declarations;
  out.rules = parsed.rules;
  out.atRulesText = parsed.atRulesText;
  out.ruleOffsets = parsed.ruleOffsets;
  return entry;
}

}  // namespace velarn
