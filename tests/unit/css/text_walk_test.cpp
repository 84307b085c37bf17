// Walking CSS text: stepping over strings, comments and escapes; the pieces of a
// selector list and the bytes outside strings, comments, escapes and attribute
// selectors.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "css/text_walk.h"

namespace velarn::css {
namespace {

std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  forEachSelectorPiece(text, [&](std::string_view piece) { out.push_back(piece); });
  return out;
}

// The reported bytes, each followed by its depth: "a0(0b1)0".
std::string plain(std::string_view text) {
  std::string out;
  forEachPlainByte(text, [&](size_t i, size_t depth) {
    out += text[i];
    out += std::to_string(depth);
  });
  return out;
}

TEST(TextWalk, PastOpaqueStepsOverStringsCommentsAndEscapes) {
  struct Case {
    std::string_view text;
    size_t at;
    size_t past;
  } cases[] = {
      {"a'b'c", 1, 4},       {"a\"b\\\"c\"d", 1, 7}, {"'ab\ncd'", 0, 4}, {"'abc", 0, 4},
      {"'ab\\", 0, 4},     {"/* x */y", 0, 7},        {"/* x", 0, 4},     {"/", 0, 0},
      {"a/b", 1, 1},         {"\\,x", 0, 2},            {"x\\", 1, 2},      {"abc", 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(pastOpaque(c.text, c.at), c.past) << c.text << " at " << c.at;
}

TEST(TextWalk, PiecesEndAtCommasOutsideEveryConstruct) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    V pieces;
  } cases[] = {
      {"", {""}},
      {",", {"", ""}},
      {"a,b", {"a", "b"}},
      {" a , b ", {" a ", " b "}},
      // Parentheses, strings, comments, escapes and attribute selectors hold commas.
      {":is(a,b) , c", {":is(a,b) ", " c"}},
      {":is(:not(a,b),c),d", {":is(:not(a,b),c)", "d"}},
      {"[a=\"],\"],b", {"[a=\"],\"]", "b"}},
      {"[title=x,y],b", {"[title=x,y]", "b"}},
      {"a/* , */b,c", {"a/* , */b", "c"}},
      {"a\\,b,c", {"a\\,b", "c"}},
      {"'unterminated, x", {"'unterminated, x"}},
      {"a\\", {"a\\"}},
      {"/* unterminated, x", {"/* unterminated, x"}},
      // A string ends at a newline.
      {"'a\n,b", {"'a\n", "b"}},
      // A closer with nothing open is an ordinary byte.
      {"a),b", {"a)", "b"}},
      {"a],b", {"a]", "b"}},
      // Inside an attribute selector a parenthesis is an ordinary byte, and outside
      // one a bracket does not end a parenthesis.
      {":is([x=)],b),c", {":is([x=)],b)", "c"}},
      {":is(a],b),c", {":is(a],b)", "c"}},
      {"[x=(],b", {"[x=(]", "b"}},
      // Braces are ordinary bytes.
      {"a},b", {"a}", "b"}},
      {":is({a,b}),c", {":is({a,b})", "c"}},
      // An unterminated parenthesis or attribute selector holds the rest.
      {":is(a,b", {":is(a,b"}},
      {"[a,b", {"[a,b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pieces(c.text), c.pieces) << c.text;
}

TEST(TextWalk, PlainBytesCarryTheirParenthesisDepth) {
  struct Case {
    std::string_view text;
    std::string_view plain;
  } cases[] = {
      {"a(b)c", "a0(0b1)0c0"},
      {"&:is(&)", "&0:0i0s0(0&1)0"},
      // Attribute selectors, strings, comments and escapes are not reported.
      {"[t='&']&", "&0"},
      {"[x=&] &", " 0&0"},
      {"'&'\"&\"/*&*/\\&&", "&0"},
      // A `)` with nothing open stays at depth 0; a stray `]` is not reported.
      {")a]b", ")0a0b0"},
      {"((a)", "(0(1a2)1"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain(c.text), c.plain) << c.text;
}

}  // namespace
}  // namespace velarn::css
