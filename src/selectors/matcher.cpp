#include "selectors/matcher.h"

#include "base/ascii.h"

namespace velarn::selectors {
namespace {

bool equalBytes(std::string_view a, std::string_view b, bool insensitive) noexcept {
  return insensitive ? equalsIgnoringAsciiCase(a, b) : a == b;
}

constexpr bool isWhitespace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

// https://drafts.csswg.org/selectors-4/#attribute-representation
// https://drafts.csswg.org/selectors-4/#attribute-substrings
bool attributeValueMatches(AttributeOperator op, std::string_view expected, std::string_view actual,
                           bool insensitive) noexcept {
  switch (op) {
    case AttributeOperator::Exists:
      return true;
    case AttributeOperator::Equal:
      return equalBytes(expected, actual, insensitive);
    case AttributeOperator::Includes: {
      // "If val contains whitespace, it will never represent anything"; nor does "".
      if (expected.empty()) return false;
      for (char c : expected) {
        if (isWhitespace(c)) return false;
      }
      size_t i = 0;
      while (i < actual.size()) {
        while (i < actual.size() && isWhitespace(actual[i])) ++i;
        size_t start = i;
        while (i < actual.size() && !isWhitespace(actual[i])) ++i;
        if (i > start && equalBytes(expected, actual.substr(start, i - start), insensitive)) return true;
      }
      return false;
    }
    case AttributeOperator::DashMatch:
      // Exactly val, or val immediately followed by "-".
      if (actual.size() == expected.size()) return equalBytes(expected, actual, insensitive);
      return actual.size() > expected.size() && actual[expected.size()] == '-' &&
             equalBytes(expected, actual.substr(0, expected.size()), insensitive);
    case AttributeOperator::Prefix:
      return !expected.empty() && actual.size() >= expected.size() &&
             equalBytes(expected, actual.substr(0, expected.size()), insensitive);
    case AttributeOperator::Suffix:
      return !expected.empty() && actual.size() >= expected.size() &&
             equalBytes(expected, actual.substr(actual.size() - expected.size()), insensitive);
    case AttributeOperator::Substring:
      if (expected.empty() || actual.size() < expected.size()) return false;
      if (!insensitive) return actual.find(expected) != std::string_view::npos;
      for (size_t i = 0; i + expected.size() <= actual.size(); ++i) {
        if (equalBytes(expected, actual.substr(i, expected.size()), insensitive)) return true;
      }
      return false;
  }
  return false;
}

ValueIndex::ValueIndex(std::string_view value, bool insensitive) : text_(value), insensitive_(insensitive) {
  if (insensitive) {
    for (char& c : text_) c = toLowerAscii(c);
  }
}

// Prefix doubling: after the round for k the suffixes are sorted by their first 2k
// bytes; O(n log² n) however repetitive the text.
void ValueIndex::buildSuffixes() {
  const size_t n = text_.size();
  suffixes_.resize(n);
  std::vector<uint32_t> rank(n), next(n);
  for (size_t i = 0; i < n; ++i) {
    suffixes_[i] = static_cast<uint32_t>(i);
    rank[i] = static_cast<unsigned char>(text_[i]);
  }
  for (size_t k = 1;; k *= 2) {
    // Rank of the pair (rank[i], rank[i + k]), with "no byte" below every byte.
    auto key = [&](uint32_t i) {
      const uint64_t second = i + k < n ? uint64_t{rank[i + k]} + 1 : 0;
      return (uint64_t{rank[i]} << 32) | second;
    };
    std::sort(suffixes_.begin(), suffixes_.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    if (n == 0) break;
    next[suffixes_[0]] = 0;
    for (size_t i = 1; i < n; ++i) {
      next[suffixes_[i]] = next[suffixes_[i - 1]] + (key(suffixes_[i - 1]) < key(suffixes_[i]) ? 1 : 0);
    }
    rank.swap(next);
    if (rank[suffixes_[n - 1]] == n - 1 || k >= n) break;  // all distinct
  }
  suffixesBuilt_ = true;
}

void ValueIndex::buildWords() {
  size_t i = 0;
  const std::string_view text(text_);
  while (i < text.size()) {
    while (i < text.size() && isWhitespace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !isWhitespace(text[i])) ++i;
    if (i > start) words_.push_back(text.substr(start, i - start));
  }
  std::sort(words_.begin(), words_.end());
  wordsBuilt_ = true;
}

bool ValueIndex::matches(AttributeOperator op, std::string_view expected) {
  std::string lowered;
  if (insensitive_) {
    lowered.assign(expected);
    for (char& c : lowered) c = toLowerAscii(c);
    expected = lowered;
  }
  const std::string_view text(text_);
  if (op == AttributeOperator::Substring) {
    if (expected.empty() || text.size() < expected.size()) return false;
    if (!suffixesBuilt_) buildSuffixes();
    // The first suffix not below `expected`; it starts with `expected` when any does.
    auto it = std::lower_bound(suffixes_.begin(), suffixes_.end(), expected, [&](uint32_t s, std::string_view p) {
      return text.substr(s, p.size()) < p;
    });
    return it != suffixes_.end() && text.substr(*it).starts_with(expected);
  }
  // Includes: "If val contains whitespace, it will never represent anything"; nor
  // does "".
  if (expected.empty()) return false;
  for (char c : expected) {
    if (isWhitespace(c)) return false;
  }
  if (!wordsBuilt_) buildWords();
  return std::binary_search(words_.begin(), words_.end(), expected);
}

bool MatchCaches::valueMatches(AttributeOperator op, std::string_view expected, std::string_view actual,
                               bool insensitive) {
  if (op != AttributeOperator::Substring && op != AttributeOperator::Includes) {
    return attributeValueMatches(op, expected, actual, insensitive);
  }
  ValueEntry& entry = values_[ValueKey{actual.data(), actual.size(), insensitive}];
  if (!entry.index) {
    if (++entry.tests < kTestsBeforeIndex) return attributeValueMatches(op, expected, actual, insensitive);
    entry.index = std::make_unique<ValueIndex>(actual, insensitive);
  }
  return entry.index->matches(op, expected);
}

// https://drafts.csswg.org/css-syntax-3/#anb-microsyntax
bool nthMatches(int32_t a, int32_t b, uint32_t index) noexcept {
  int64_t diff = static_cast<int64_t>(index) - b;
  if (a == 0) return diff == 0;
  if (diff % a != 0) return false;
  return diff / a >= 0;
}

}  // namespace velarn::selectors
