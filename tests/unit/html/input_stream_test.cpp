/*
 * Checks the step that turns raw bytes into parser input: UTF-8 validation with replacement
 * characters, removal of one leading byte order mark, and newline normalization. The table tests
 * feed bytes to preprocessInput and compare the whole result. The last test covers the form that
 * takes a storage string and returns a view, which points into the input itself when nothing has
 * to change.
 */
#include <gtest/gtest.h>

#include <string>

#include "html/input_stream.h"

namespace velarn::html {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

// The inputs are std::string rather than C strings so that one can contain a NUL byte, built with
// an explicit length.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

// `before`, then `times` U+FFFD, then `after`. (Appending only: GCC 12 warns falsely
// about std::string's operator+ with a literal on the left.)
std::string r(int times, std::string_view before = {}, std::string_view after = {}) {
  std::string s(before);
  for (int i = 0; i < times; ++i) s += kFffd;
  s += after;
  return s;
}

// A cut-off but so far valid sequence gives one replacement: F0 9F 98 before "z" is one. Bytes
// that can never begin a valid sequence together count singly: after E0 the next byte must be at
// least A0, so E0 80 AF gives three.
TEST(InputStream, DecodesUtf8WithOneReplacementPerMaximalSubpart) {
  const Case cases[] = {
      {"valid text stays", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
      {"lone continuation", "a\x80z", r(1, "a", "z")},
      {"two continuations", "\x80\xBF", r(2)},
      {"truncated 3-byte at end", "a\xE2\x82", r(1, "a")},
      {"truncated 4-byte then ASCII", "\xF0\x9F\x98z", r(1, "", "z")},
      {"overlong C0", "\xC0\xAF", r(2)},
      {"overlong E0", "\xE0\x80\xAF", r(3)},
      {"surrogate ED A0 80", "\xED\xA0\x80", r(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r(4)},
      {"F5 and FF bytes", "\xF5\xFF", r(2)},
      {"lead byte then lead byte", "\xE2\xE2\x82\xAC", r(1, "", "\xE2\x82\xAC")},
      {"NUL and noncharacters pass", std::string("\0\xEF\xBF\xBF", 4), std::string("\0\xEF\xBF\xBF", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preprocessInput(c.in), c.out);
  }
}

// The mark is dropped once at the very start; a second one directly after it is kept as content.
TEST(InputStream, DropsOnlyALeadingByteOrderMark) {
  const Case cases[] = {
      {"leading BOM", "\xEF\xBB\xBFx", "x"},
      {"only a BOM", "\xEF\xBB\xBF", ""},
      {"second BOM is content", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"BOM later is content", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
      {"truncated BOM is ill-formed", "\xEF\xBBx", r(1, "", "x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preprocessInput(c.in), c.out);
  }
}

// CR LF becomes one LF and a lone CR becomes one LF, so CR CR LF gives two. Looking past a CR must
// not swallow the next byte: an invalid one still gets its replacement.
TEST(InputStream, NormalizesNewlines) {
  const Case cases[] = {
      {"CR LF", "a\r\nb", "a\nb"},
      {"lone CR", "a\rb", "a\nb"},
      {"CR at end", "a\r", "a\n"},
      {"CR CR LF", "\r\r\n", "\n\n"},
      {"LF CR", "\n\r", "\n\n"},
      {"CR LF LF", "\r\n\n", "\n\n"},
      {"CR before invalid byte", "\r\x80", r(1, "\n")},
      {"BOM then CR LF", "\xEF\xBB\xBF\r\n", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preprocessInput(c.in), c.out);
  }
}

TEST(InputStream, LargeInputWithManyCarriageReturns) {
  std::string in;
  for (int i = 0; i < 1'000'000; ++i) in += "ab\r\ncd\r";
  std::string out = preprocessInput(in);
  // Each 7-byte round shrinks to 6: the CR LF pair loses a byte, while the final CR is replaced
  // one for one.
  ASSERT_EQ(out.size(), in.size() - 1'000'000);
  EXPECT_EQ(out.substr(0, 12), "ab\ncd\nab\ncd\n");
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

// Well-formed input without CR is read in place, whatever stands where: an ill-formed
// byte or a multi-byte character on either side of the input's 64-byte steps.
TEST(InputStream, ReadsWellFormedInputInPlace) {
  const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xC3", "\xED\xA0\x80", "\r"};
  for (const std::string& piece : pieces) {
    // The offsets lie around multiples of 16 and 64, so multi-byte pieces end just before,
    // straddle or start at a boundary; four bytes at 62 cover 62 to 65.
    for (size_t at : {0, 1, 15, 16, 60, 61, 62, 63, 64, 65, 127, 128, 130}) {
      SCOPED_TRACE(testing::Message() << "piece of " << piece.size() << " bytes at " << at);
      std::string input(at, 'a');
      input += piece;
      // The tail makes the input longer than 64 bytes even at offset 0, and puts an ASCII byte
      // after the lone C3, which is thus cut off mid-input rather than at the end.
      input.append(70, 'b');
      // Must outlive `text`, which may point into it when the input had to be rewritten.
      std::string storage;
      std::string_view text = preprocessInput(input, storage);
      EXPECT_EQ(text, preprocessInput(std::string_view(input)));
      bool wellFormedWithoutCr = piece != "\x80" && piece != "\xC3" && piece != "\xED\xA0\x80" && piece != "\r";
      // Checks both directions: unchanged input must not be copied, and input needing a rewrite
      // must not be returned as it came.
      EXPECT_EQ(text.data() == input.data(), wellFormedWithoutCr);
    }
  }
}

}  // namespace
}  // namespace velarn::html
