/*
 * Checks that decodeBody() turns a response body into UTF-8, choosing the encoding from a byte
 * order mark first, then the charset parameter of the content type, and UTF-8 otherwise. Malformed
 * input gives U+FFFD instead of an error.
 */
#include "net/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace velarn::net {
namespace {

// In the utf-16be row the units D83D and DE00 are a surrogate pair for U+1F600, hence the four
// bytes F0 9F 98 80.
TEST(DecodeBody, ByteOrderMarkThenCharsetThenUtf8) {
  struct Case {
    const char* name;
    // Bodies with NUL bytes are built with an explicit length, as a bare literal would end at the
    // first NUL.
    std::string body;
    std::string contentType;
    std::string text;
  } cases[] = {
      {"no charset: UTF-8, lossy", "a\xC3\xA9\xFF", "text/css", "a\xC3\xA9\xEF\xBF\xBD"},
      {"utf-8 label", "\xC3\xA9", "text/css; charset=UTF-8", "\xC3\xA9"},
      {"latin1 is windows-1252", "\xE9\x80\x9F", "text/css; charset=ISO-8859-1", "\xC3\xA9\xE2\x82\xAC\xC5\xB8"},
      {"us-ascii is windows-1252 too", "\x93q\x94", "text/css;charset=us-ascii", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"unassigned 0x81 stays U+0081", "\x81", "text/css; charset=windows-1252", "\xC2\x81"},
      {"quoted, spaced, other parameters", "\xE9", "text/css; foo=bar;  charset = \"Latin1\" ", "\xC3\xA9"},
      {"utf-16 is little endian", std::string("a\0\xE9\0", 4), "text/css; charset=utf-16", "a\xC3\xA9"},
      {"utf-16be", std::string("\0a\xD8\x3D\xDE\x00", 6), "text/css; charset=utf-16be", "a\xF0\x9F\x98\x80"},
      {"lone surrogate and odd byte", std::string("\x00\xD8" "a\0" "b", 5), "text/css; charset=utf-16le",
       "\xEF\xBF\xBD" "a\xEF\xBF\xBD"},
      {"UTF-8 BOM beats the label", "\xEF\xBB\xBF\xC3\xA9", "text/css; charset=latin1", "\xC3\xA9"},
      {"UTF-16LE BOM beats the label", std::string("\xFF\xFE" "a\0", 4), "text/css; charset=utf-8", "a"},
      {"UTF-16BE BOM", std::string("\xFE\xFF\0a", 4), "text/css", "a"},
      {"unknown label: UTF-8", "\xE9", "text/css; charset=koi8-r", "\xEF\xBF\xBD"},
      {"charset in the type is not a parameter", "\xE9", "text/charset=latin1", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeBody(c.body, c.contentType), c.text);
  }
}

}  // namespace
}  // namespace velarn::net
