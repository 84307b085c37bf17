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

// https://drafts.csswg.org/css-syntax-3/#anb-microsyntax
bool nthMatches(int32_t a, int32_t b, uint32_t index) noexcept {
  int64_t diff = static_cast<int64_t>(index) - b;
  if (a == 0) return diff == 0;
  if (diff % a != 0) return false;
  return diff / a >= 0;
}

}  // namespace velarn::selectors
