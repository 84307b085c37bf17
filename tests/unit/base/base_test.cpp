/*
 * Checks the base helpers through their public calls: interned names, UTF-8 decoding and UTF-16
 * conversion, the insertion-ordered map, growable arena text and error messages. The tests share
 * no state, as each builds its own table, map or arena. The two Utf8 tests run tables of inputs
 * and expected bytes, with SCOPED_TRACE naming the failing row.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/atom.h"
#include "base/error.h"
#include "base/ordered_map.h"
#include "base/text_arena.h"
#include "base/utf8.h"

namespace velarn {
namespace {

TEST(Atom, StaticNamesAreFoundAndCompareByIdentity) {
  Atom a;
  ASSERT_TRUE(Atom::findStatic("div", a));
  EXPECT_EQ(a, atoms::div);
  EXPECT_EQ(atoms::div.text(), "div");
  EXPECT_TRUE(atoms::div.isStatic());
  EXPECT_FALSE(Atom::findStatic("no-such-element", a));
  EXPECT_EQ(Atom(), atoms::empty);
  EXPECT_EQ(atoms::ns_html.text(), "http://www.w3.org/1999/xhtml");
}

TEST(Atom, DynamicNamesAreInternedOncePerTable) {
  AtomTable table;
  Atom x = table.intern("o:p");
  EXPECT_EQ(table.intern("o:p"), x);
  EXPECT_EQ(x.text(), "o:p");
  EXPECT_FALSE(x.isStatic());
  EXPECT_EQ(table.intern("span"), atoms::span);  // static names are never duplicated
  Atom found;
  EXPECT_TRUE(table.find("o:p", found));
  EXPECT_FALSE(table.find("o:q", found));
  // The second "o:p" reused its entry, "span" resolved to a static name, and the failed lookup of
  // "o:q" added nothing, which leaves one.
  EXPECT_EQ(table.dynamicCount(), 1u);
}

TEST(Utf8, LossyDecodingFollowsMaximalSubparts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\xC3\xA9z", "a\xC3\xA9z"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                       // truncated: one replacement
      {"\xE2\x82z", "\xEF\xBF\xBDz"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xF4\x90\x80\x80", std::string(4 * 3 / 3 * 1, ' ')},     // replaced below
  };
  // 0x90 cannot follow 0xF4, so no two of the four bytes form a valid start and each gets its own
  // replacement.
  cases[7].out = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";  // above U+10FFFF
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(utf8::decodeLossy(c.in), c.out);
    // Lossy decoding changes exactly the invalid inputs, so comparing input with output also gives
    // the expected validity.
    EXPECT_EQ(utf8::isValid(c.in), c.in == c.out);
  }
}

// The longer rows vary where the special unit falls: seven leading units put the pair at indexes 7
// and 8, while the other two place it at 9 and 20, after a plain ASCII run.
TEST(Utf8, Utf16IsEncodedWithLoneSurrogatesReplaced) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"caf\u00e9", "caf\xC3\xA9"},
      {u"\u20ac\u07ff\u0800\uffff", "\xE2\x82\xAC\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {std::u16string(1, char16_t(0xD800)) + u"b", "\xEF\xBF\xBD" "b"},  // lone high
      {u"a" + std::u16string(1, char16_t(0xDC00)), "a\xEF\xBF\xBD"},       // lone low
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {std::u16string(7, u'x') + std::u16string{char16_t(0xD83D), char16_t(0xDE00)} + u"12345678",
       std::string(7, 'x') + "\xF0\x9F\x98\x80" "12345678"},  // a pair across an eight-unit block
      {std::u16string(9, u'y') + std::u16string(1, char16_t(0xD800)), std::string(9, 'y') + "\xEF\xBF\xBD"},
      {std::u16string(20, u'z') + u"\u00ff" + std::u16string(20, u'z'), std::string(20, 'z') + "\xC3\xBF" + std::string(20, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // The existing "<" must survive, which shows that the call appends rather than overwrites.
    std::string out = "<";
    utf8::appendUtf16(out, c.in);
    EXPECT_EQ(out, "<" + c.out);
    EXPECT_TRUE(utf8::isValid(out));
  }
}

TEST(OrderedMap, KeepsInsertionOrderAndPositionOnReplace) {
  OrderedMap<std::string, int> map;
  for (int i = 0; i < 100; ++i) map.tryEmplace(std::to_string(i), i);
  *map.tryEmplace("5").first = 500;
  // Key "5" was already present, so writing through the returned pointer changed its value without
  // adding an entry or moving it from index 5.
  EXPECT_EQ(map.size(), 100u);
  EXPECT_EQ(*map.find("5"), 500);
  EXPECT_EQ(map.entries()[5].first, "5");
  EXPECT_EQ(map.entries()[99].first, "99");
  EXPECT_EQ(map.find("100"), nullptr);
  OrderedMap<int, int> huge(SIZE_MAX);  // a capacity hint, not an allocation
  EXPECT_TRUE(huge.empty());
}

TEST(TextArena, GrowableTextStaysIntactWhenInterleaved) {
  TextArena arena;
  GrowableText a = arena.copyGrowable("a");
  GrowableText b = arena.copyGrowable("b");
  std::string expectA = "a", expectB = "b";
  // Alternating the appends means each text grows after the other has taken space in the same
  // arena, so an overwrite would show up in the final comparison.
  for (int i = 0; i < 2000; ++i) {
    arena.append(a, "xy");
    arena.append(b, "z");
    expectA += "xy";
    expectB += "z";
  }
  EXPECT_EQ(a.view(), expectA);
  EXPECT_EQ(b.view(), expectB);
  // The final texts hold 4001 and 2001 bytes; the 256 KiB limit leaves room for growth but would
  // catch a fresh full copy on every append.
  EXPECT_LT(arena.bytesAllocated(), 64u * 1024 * 4);
}

TEST(InlineError, TextsPerKind) {
  EXPECT_EQ(InlineError::missingStylesheet("a.css").text(), "Missing stylesheet file: a.css");
  EXPECT_EQ(InlineError::io("stream did not contain valid UTF-8").text(), "stream did not contain valid UTF-8");
  // The URL is added after the message even when the message already contains it, so it appears
  // twice.
  EXPECT_EQ(InlineError::network("error following redirect for url (http://x/)", "http://x/").text(),
            "error following redirect for url (http://x/): http://x/");
  EXPECT_EQ(InlineError::parse("End of input").text(), "End of input");
}

}  // namespace
}  // namespace velarn
