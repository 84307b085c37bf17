#pragma once
// Parsed style sheets kept between calls: mail made from one template carries the
// same CSS call after call, so its rules, declarations and selectors are parsed once
// and shared, read-only, by every later call in any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/text_arena.h"
#include "inliner/rule_application.h"
#include "inliner/style_collection.h"

namespace velarn {

/// What parseCollectedCss made of one CollectedCss, with the texts it borrows from
/// and its selectors parsed. Immutable once built.
class ParsedCssEntry {
 public:
  /// `key` is what makes the parse: see ParsedCssCache. The selectors are parsed
  /// only while the entry stays within `byteLimit` bytes.
  ParsedCssEntry(const CollectedCss& collected, bool keepAtRules, bool ruleOffsets, std::string key,
                 size_t byteLimit = SIZE_MAX);
  ParsedCssEntry(const ParsedCssEntry&) = delete;
  ParsedCssEntry& operator=(const ParsedCssEntry&) = delete;

  const ParsedCss& parsed() const noexcept { return parsed_; }
  /// Its parsed selectors; null when they would have passed the byte limit.
  const ParsedSelectors* selectors() const noexcept { return selectors_->complete() ? selectors_.get() : nullptr; }
  /// Whether it was parsed from a CollectedCss with this key and text.
  bool sameInput(std::string_view key, const CollectedCss& collected) const noexcept {
    return key == key_ && collected.text == css_.text && collected.written == css_.written;
  }
  /// About what it holds in memory; more than the byte limit when the selectors
  /// were left out.
  size_t bytes() const noexcept { return bytes_; }

 private:
  std::string key_;
  std::string media_;
  CollectedCss css_;
  TextArena names_;
  ParsedCss parsed_;
  std::unique_ptr<ParsedSelectors> selectors_;
  size_t bytes_ = 0;
};

/// The process's parsed style sheets, least recently used first out, within a byte
/// budget. A CSS text is kept from the second time it is seen (one-off sheets pay a
/// hash and nothing else) and only when it is small (kMaxTextBytes): a large sheet is
/// parsed every time, never pinned in memory. The key is every input of the parse:
/// the collected text (after template code blocks were hidden), each source's range,
/// origin, media and flags, the texts kept as written, keepAtRules and whether rule
/// offsets are recorded; an entry is used only when all of them are equal, byte for
/// byte. Safe from any thread: entries are immutable and shared, the table is
/// locked only to look up and insert.
class ParsedCssCache {
 public:
  static constexpr size_t kMaxTextBytes = 64 * 1024;
  static constexpr size_t kDefaultBudget = 8 * 1024 * 1024;

  /// The one every call uses.
  static ParsedCssCache& shared();

  explicit ParsedCssCache(size_t budget = kDefaultBudget) : budget_(budget) {}
  ParsedCssCache(const ParsedCssCache&) = delete;
  ParsedCssCache& operator=(const ParsedCssCache&) = delete;

  /// The entry for `collected` parsed as parseCollectedCss would: a kept one, or a
  /// new one when this text was seen before (kept when it takes at most a quarter
  /// of the budget; a larger one serves this call only, and its text is not parsed
  /// for keeping again while remembered); null when it is seen for the first time
  /// or is too large to keep.
  std::shared_ptr<const ParsedCssEntry> find(const CollectedCss& collected, bool keepAtRules, bool ruleOffsets);

  struct Stats {
    size_t entries = 0;
    size_t bytes = 0;
    size_t hits = 0;
  };
  Stats stats() const;
  /// Drops every entry and forgets the texts seen.
  void clear();

 private:
  struct Slot {
    std::shared_ptr<const ParsedCssEntry> entry;
    std::list<uint64_t>::iterator age;
  };
  void insert(uint64_t hash, std::shared_ptr<const ParsedCssEntry> entry);

  const size_t budget_;
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, Slot> slots_;
  std::list<uint64_t> ages_;  // most recently used first
  size_t bytes_ = 0;
  size_t hits_ = 0;
  // Hashes of texts seen once, and of texts whose entries were too large, by their
  // low bits.
  std::array<uint64_t, 1024> seen_{};
  std::array<uint64_t, 64> tooLarge_{};
};

/// parseCollectedCss through the shared cache: with an entry, `out` gets a copy of
/// its lists (borrowing from the entry, which the caller keeps alive as long as it
/// uses them) and the entry is returned; otherwise `collected` is parsed into `out`
/// (borrowing from it and `names`) and null is returned. The lists are the same
/// either way.
std::shared_ptr<const ParsedCssEntry> parseCollectedCssShared(const CollectedCss& collected, bool keepAtRules,
                                                              TextArena& names, ParsedCss& out,
                                                              bool ruleOffsets = false);

}  // namespace velarn
