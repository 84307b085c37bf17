#include "support/json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace velarn::testing::json {
namespace {

TEST(TestJson, ReadsEveryKindOfValue) {
  auto v = parse(R"( {"a": [1, -2.5e1, true, false, null], "b": "x\"\\\/\b\f\n\r\t", "c": {}} )");
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->isObject());
  const Value* a = v->find("a");
  ASSERT_TRUE(a && a->isArray() && a->array.size() == 5);
  EXPECT_EQ(a->array[1].number, -25);
  EXPECT_TRUE(a->array[2].boolean);
  EXPECT_TRUE(a->array[4].isNull());
  EXPECT_TRUE(v->find("b")->isString("x\"\\/\b\f\n\r\t"));
  EXPECT_TRUE(v->find("c")->isObject());
  EXPECT_EQ(v->find("missing"), nullptr);
}

TEST(TestJson, SurrogateEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},              // a pair is one code point
      {R"("\uD800")", "\xEF\xBF\xBD"},                        // lone high surrogate
      {R"("\uDC00x")", "\xEF\xBF\xBDx"},                      // lone low surrogate
      {R"("\uD800\uD801")", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // high after high
      {R"("\uD800\u0041")", "\xEF\xBF\xBD" "A"},              // high before a non-surrogate
  };
  for (const auto& [text, expected] : cases) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->string, expected) << text;
  }
}

TEST(TestJson, RejectsMalformedText) {
  for (const char* text : {"", "[1,]", "[1 2]", "{\"a\" 1}", "{a: 1}", "[1]]", "\"open", "\"\\x\"", "\"\\u12G4\"", "tru"}) {
    std::string error;
    EXPECT_FALSE(parse(text, &error)) << text;
    EXPECT_NE(error.find("malformed JSON at offset"), std::string::npos) << text;
  }
}

TEST(TestJson, WritesCompactTextAndComparesTolerantly) {
  auto v = parse(R"({"k": [1.5, "a\u0001\"", null, {"x": true}]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write(*v), R"({"k": [1.5, "a\u0001\"", null, {"x": true}]})");
  Value close = *v;
  close.object[0].value.array[0].number = 1.5000001;
  EXPECT_TRUE(equal(*v, close));
  close.object[0].value.array[0].number = 1.6;
  EXPECT_FALSE(equal(*v, close));
}

// A million levels: reading, writing, comparing, copying and destroying must not
// recurse on the depth.
TEST(TestJson, DeepNestingUsesNoRecursion) {
  const size_t depth = 1'000'000;
  std::string text = std::string(depth, '[') + "{\"a\": 1}" + std::string(depth, ']');
  auto v = parse(text);
  ASSERT_TRUE(v);
  EXPECT_TRUE(write(*v) == text);
  Value copy = *v;
  EXPECT_TRUE(equal(copy, *v));
  copy = Value::null();
  EXPECT_FALSE(equal(copy, *v));
}

TEST(TestJson, UnescapesAloneInText) {
  std::string out;
  size_t pos = 2;
  ASSERT_TRUE(appendUnicodeEscape("ab\\u00e9\\uD83D\\uDE00c", pos, out));
  EXPECT_EQ(out, "\xC3\xA9");
  EXPECT_EQ(pos, 8u);
  ASSERT_TRUE(appendUnicodeEscape("ab\\u00e9\\uD83D\\uDE00c", pos, out));
  EXPECT_EQ(out, "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(pos, 20u);
  pos = 0;
  EXPECT_FALSE(appendUnicodeEscape("\\u12", pos, out));
  EXPECT_EQ(pos, 0u);
}

}  // namespace
}  // namespace velarn::testing::json
