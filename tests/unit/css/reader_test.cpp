/*
 * Checks that passing over content by bytes and reading it token by token stop at the same places.
 * A handler set records the source text taken by each prelude, block and declaration value, a
 * driver runs it over a stylesheet in either mode, and the two logs are compared as strings. A
 * second test steps a reader by hand through a stop character and a block, leaving each scope
 * before reading on.
 */
#include "css/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace velarn::css {
namespace {

// Logs every construct's extent; blocks of qualified rules are read as
// declaration lists, at-rule blocks are skipped whole.
class ExtentLog : public Handlers {
 public:
  std::string log;
  Result<void, ParseError> atRulePrelude(std::string_view name, Reader& reader) override {
    log += "@";
    log += name;
    return extent(reader);
  }
  Result<void, ParseError> atRuleBlock(Reader& reader) override { return extent(reader); }
  Result<void, ParseError> qualifiedRulePrelude(Reader& reader) override { return extent(reader); }
  Result<void, ParseError> qualifiedRuleBlock(Reader& reader) override {
    // Passing this same object as the handlers sends the block's declarations back to
    // declaration() below, so they land in the one log in source order.
    DeclarationListReader list(reader, *this);
    ListEntry entry;
    while (list.next(entry)) log += entry.error ? "!" : ".";
    return {};
  }
  Result<void, ParseError> declaration(std::string_view name, Reader& reader) override {
    log += name;
    return extent(reader);
  }

 private:
  // The start is taken before drain(), which moves the reader to the construct's end; the slice
  // between the two positions therefore shows exactly what was consumed, spaces included.
  Result<void, ParseError> extent(Reader& reader) {
    size_t start = reader.position();
    reader.drain();
    log += "[" + std::string(reader.slice(start, reader.position())) + "]";
    return {};
  }
};

std::string read(std::string_view css, bool fast) {
  TextArena arena;
  Reader reader(css, arena);
  reader.setFastSkipping(fast);
  ExtentLog handlers;
  RuleListReader list(reader, handlers, {.topLevel = true, .skipLeadingCharset = false});
  ListEntry entry;
  while (list.next(entry)) handlers.log += entry.error ? "!" : ".";
  return handlers.log;
}

// The byte scanner that skips content must end every construct exactly where
// reading token by token does.
TEST(CssReader, ByteScanAgreesWithTokenReading) {
  const char* cases[] = {
      "p { a: url(;{) ; b: c }",
      "p { a: URL( x;y ) ; b: c }",
      "p { a: u\\72l(x;y) ; b: c }",
      "p { a: xurl(x;y) ; b: c }",
      "p { a: url('x;y') ; b: c }",
      "p { a: url(x y;z) ; b: c }",
      "p { a: \"x;}\" ; b: c }",
      "p { a: 'x\n; b: c }",
      "p { a: \"\\d\n}\" ; b: c }",
      "p { a: \"\\\r\n;\" ; b: c }",
      "p { a: b\\;c ; d: e }",
      "p { a: b\\\n; d: e }",
      "p { a: /* ; } */ b ; c: d }",
      "p { a: (;) [;] {;} ; b: c }",
      "p { a: ( ] ; b: c ) ; d: e }",
      "p { a: [ ) } ] ; b: c }",
      "@media x { p { a: b } } q { c: d }",
      "@media (a;b) { } q { c: d }",
      "@import url(a;b); q { c: d }",
      "a\\{b { c: d }",
      "#url(x;y) { c: d }",
      "p { a: \"unterminated",
      "p { a: url(unterminated",
      "p { a: /* unterminated",
      "p { a: \xED\xED; b: c }",
  };
  for (const char* css : cases) {
    std::string fast = read(css, true);
    EXPECT_EQ(fast, read(css, false)) << css;
  }
  // Comparing the modes can't show an error they share, so one log is spelled out. The first dot
  // ends the entry for a, and the last two end the entry for b and then the rule.
  EXPECT_EQ(read("p { a: url(;{) ; b: c }", true), "[p ]a[ url(;{) ].b[ c ]..");
}

TEST(CssReader, ConstructsEndAtTheirStops) {
  TextArena arena;
  Reader reader("a ; b { c } d", arena);
  Reader::Scope outer = reader.limitTo(Reader::kStopSemicolon);
  Token t;
  ASSERT_TRUE(reader.next(t));
  EXPECT_EQ(t.text, "a");
  EXPECT_FALSE(reader.next(t));
  // The stop is left unread: "a" is at 0, the space at 1 and the semicolon at 2. Only after
  // leave() does it come back as an ordinary token.
  EXPECT_EQ(reader.position(), 2u);
  ASSERT_NE(reader.endingToken(), nullptr);
  EXPECT_EQ(reader.endingToken()->type, TokenType::Semicolon);
  reader.leave(outer);
  ASSERT_TRUE(reader.next(t));
  EXPECT_EQ(t.type, TokenType::Semicolon);
  ASSERT_TRUE(reader.next(t));
  // The two reads pass "b" and then the block token, which must be the latest token when
  // enterBlock() is called.
  ASSERT_TRUE(reader.next(t));
  ASSERT_EQ(t.type, TokenType::CurlyBracketBlock);
  Reader::Scope block = reader.enterBlock();
  ASSERT_TRUE(reader.next(t));
  EXPECT_EQ(t.text, "c");
  EXPECT_FALSE(reader.next(t));
  reader.leave(block);
  // Leaving the block puts the reader past its closing brace, so the next token is "d".
  ASSERT_TRUE(reader.next(t));
  EXPECT_EQ(t.text, "d");
}

}  // namespace
}  // namespace velarn::css
