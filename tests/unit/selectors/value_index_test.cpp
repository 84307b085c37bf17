#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selectors/matcher.h"

namespace velarn::selectors {
namespace {

// The index of a long value answers `*=` and `~=` exactly as the plain test does:
// for values of different shapes (repetitive ones that make naive suffix sorting
// slow included), patterns at the start, the end, across words, absent, longer than
// the value, empty or holding white space, with and without case folding, and
// through MatchCaches (which switches to the index after some tests of one value).
TEST(ValueIndex, AnswersAsThePlainTest) {
  std::string words;
  for (int i = 0; i < 600; ++i) words += (i % 5 ? " w" : "\tW") + std::to_string(i) + (i % 7 ? "y" : "Yz");
  const std::string values[] = {
      words,
      std::string(5000, 'a') + "b",
      std::string(3000, 'a') + " ab " + std::string(3000, 'b'),
      "",
      "x",
      "one two\fthree\nfour\rfive",
  };
  const std::string patterns[] = {
      "w0", "W0", "w599y", "w599Y", "w1y w2", "y w", "w12", "w6Yz", "w6yz", "600", "a", "aab", std::string(5000, 'a'),
      std::string(5001, 'a'), "ab", "b", "ba", "bb", "", " ", "two", "TWO", "two three", "five", "fiv", "x", "X",
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "\xC3\xA9",
  };
  for (const std::string& value : values) {
    for (bool insensitive : {false, true}) {
      ValueIndex index(value, insensitive);
      MatchCaches caches;
      for (int round = 0; round < 3; ++round) {
        for (const std::string& p : patterns) {
          for (AttributeOperator op : {AttributeOperator::Substring, AttributeOperator::Includes}) {
            SCOPED_TRACE(testing::Message() << value.substr(0, 20) << " / " << p.substr(0, 20) << " op "
                                            << static_cast<int>(op) << " insensitive " << insensitive);
            const bool expected = attributeValueMatches(op, p, value, insensitive);
            EXPECT_EQ(index.matches(op, p), expected);
            EXPECT_EQ(caches.valueMatches(op, p, value, insensitive), expected);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velarn::selectors
