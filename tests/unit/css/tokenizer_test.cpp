/*
 * Drives the CSS Tokenizer over short inputs and checks the kinds, payloads, source offsets and
 * error flags of what comes out. The tests that need the whole stream collect it with tokenize(),
 * and the table of kinds compares it as one string through dump(). Token text may point into the
 * input or into the TextArena, so both must stay alive while tokens are inspected. The seek test
 * steps the tokenizer by hand instead.
 */
#include "css/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velarn::css {
namespace {

// The Tokenizer dies on return while its tokens live on, which is why the arena belongs to the
// caller.
std::vector<Token> tokenize(std::string_view css, TextArena& arena) {
  Tokenizer t(css, arena);
  std::vector<Token> out;
  Token tok;
  while (t.next(tok)) out.push_back(tok);
  return out;
}

// Renders every token, joined by " | ", for compact expectations.
std::string dump(std::string_view css) {
  TextArena arena;
  std::string out;
  // The tokens are rendered into an owned string here, before the local arena goes away.
  for (const Token& t : tokenize(css, arena)) {
    if (!out.empty()) out += " | ";
    out += renderToken(t);
  }
  return out;
}

TEST(CssTokenizer, TokenKindsAndPayloads) {
  struct Case {
    std::string_view css;
    std::string_view tokens;
  } cases[] = {
      {"color", "Ident(\"color\")"},
      {"@media", "AtKeyword(\"media\")"},
      {"#main #0a", "IDHash(\"main\") | WhiteSpace(\" \") | Hash(\"0a\")"},
      {"'a\"b'", "QuotedString(\"a\\\"b\")"},
      {"url( x.png )", "UnquotedUrl(\"x.png\")"},
      {"url('x')", "Function(\"url\") | QuotedString(\"x\") | CloseParenthesis"},
      {"~= |= ^= $= *= ||", "IncludeMatch | WhiteSpace(\" \") | DashMatch | WhiteSpace(\" \") | PrefixMatch | "
                            "WhiteSpace(\" \") | SuffixMatch | WhiteSpace(\" \") | SubstringMatch | "
                            "WhiteSpace(\" \") | Delim('|') | Delim('|')"},
      {"<!-- -->", "CDO | WhiteSpace(\" \") | CDC"},
      {"a(b)[c]{d}", "Function(\"a\") | Ident(\"b\") | CloseParenthesis | SquareBracketBlock | Ident(\"c\") | "
                     "CloseSquareBracket | CurlyBracketBlock | Ident(\"d\") | CloseCurlyBracket"},
      {"(:;,", "ParenthesisBlock | Colon | Semicolon | Comma"},
      {"/* c */", "Comment(\" c \")"},
      {"1", "Number { has_sign: false, value: 1.0, int_value: Some(1) }"},
      {"+1.5", "Number { has_sign: true, value: 1.5, int_value: None }"},
      {"-2e3", "Number { has_sign: true, value: -2000.0, int_value: None }"},
      {"50%", "Percentage { has_sign: false, unit_value: 0.5, int_value: Some(50) }"},
      {"10px", "Dimension { has_sign: false, value: 10.0, int_value: Some(10), unit: \"px\" }"},
      {"3\\65-2", "Dimension { has_sign: false, value: 3.0, int_value: Some(3), unit: \"e-2\" }"},
      {"'a\nb'", "BadString(\"a\") | WhiteSpace(\"\\n\") | Ident(\"b\") | QuotedString(\"\")"},
      {"url(a b)", "BadUrl(\"url(a b)\")"},
      {"\\", "Ident(\"\xEF\xBF\xBD\")"},
      {"\\\n", "Delim('\\\\') | WhiteSpace(\"\\n\")"},
      {"99999999999", "Number { has_sign: false, value: 1e11, int_value: Some(2147483647) }"},
  };
  // In "3\65-2" the escape spells "e", so it starts the unit "e-2" instead of an exponent. In
  // "'a\nb'" the newline ends the string without being consumed, and the last quote opens a new,
  // empty string. 99999999999 keeps its value of 1e11 while int_value stops at 2147483647.
  for (const auto& c : cases) EXPECT_EQ(dump(c.css), c.tokens) << c.css;
}

TEST(CssTokenizer, EscapesResolveIntoArenaCopies) {
  TextArena arena;
  std::string css = "\\63 olor;c\\olor;\\0 x;\\110000;\\D800;plain";
  auto toks = tokenize(css, arena);
  // Six names and five semicolons, so the names sit at even indices.
  ASSERT_EQ(toks.size(), 11u);
  EXPECT_EQ(toks[0].text, "color");
  EXPECT_EQ(toks[2].text, "color");
  // Code point zero, a value above 10FFFF and a surrogate each become U+FFFD.
  EXPECT_EQ(toks[4].text, "\xEF\xBF\xBDx");
  EXPECT_EQ(toks[6].text, "\xEF\xBF\xBD");
  EXPECT_EQ(toks[8].text, "\xEF\xBF\xBD");
  // An unescaped name stays a view of the input.
  EXPECT_EQ(toks[10].text.data(), css.data() + css.size() - 5);
  // Offsets count bytes of the input, with end one past the last byte; 5 is the length of "plain".
  EXPECT_EQ(toks[10].start, css.size() - 5);
  EXPECT_EQ(toks[10].end, css.size());
}

TEST(CssTokenizer, PreprocessingNewlinesAndNul) {
  TextArena arena;
  // CRLF after a hex escape is one white space; CR and FF end a string.
  auto toks = tokenize("\\30\r\nred", arena);
  ASSERT_EQ(toks.size(), 1u);
  // \30 is "0", and the CRLF that closes the escape is swallowed, so the name runs on into "red".
  EXPECT_EQ(toks[0].text, "0red");
  for (std::string_view css : {"'a\r", "'a\f", "'a\r\n"}) {
    toks = tokenize(css, arena);
    ASSERT_EQ(toks.size(), 2u) << css;
    EXPECT_EQ(toks[0].type, TokenType::BadString);
    EXPECT_EQ(toks[1].type, TokenType::WhiteSpace);
  }
  // The explicit length keeps the NUL and the "b" after it, which a plain literal would lose.
  toks = tokenize(std::string_view("a\0b", 3), arena);
  ASSERT_EQ(toks.size(), 1u);
  EXPECT_EQ(toks[0].text, "a\xEF\xBF\xBD" "b");
  // An escaped CRLF inside a string is skipped whole.
  toks = tokenize("'a\\\r\nb'", arena);
  ASSERT_EQ(toks.size(), 1u);
  EXPECT_EQ(toks[0].text, "ab");
}

TEST(CssTokenizer, IllFormedUtf8NeverSwallowsAsciiBytes) {
  TextArena arena;
  // A lead byte announces continuation bytes that are not there.
  for (std::string_view css : {"a\xED\xED{", "a\\\xE7{", "'\\\xF0'{", "url(\\\xE2){"}) {
    auto toks = tokenize(css, arena);
    ASSERT_FALSE(toks.empty()) << css;
    EXPECT_EQ(toks.back().type, TokenType::CurlyBracketBlock) << css;
    // The brace is the last byte of each input; skipping as many bytes as the lead byte announces
    // would swallow it.
    EXPECT_EQ(toks.back().start, css.size() - 1) << css;
  }
}

TEST(CssTokenizer, UnterminatedTokensAreFlagged) {
  TextArena arena;
  for (std::string_view css : {"'abc", "url(abc", "/*abc"}) {
    auto toks = tokenize(css, arena);
    ASSERT_EQ(toks.size(), 1u) << css;
    EXPECT_TRUE(toks[0].unterminated) << css;
    EXPECT_EQ(toks[0].text, "abc") << css;
  }
}

TEST(CssTokenizer, SeekRestartsAtTokenBoundary) {
  Tokenizer t("a b");
  Token tok;
  ASSERT_TRUE(t.next(tok));
  size_t after = t.position();
  ASSERT_TRUE(t.next(tok));
  ASSERT_TRUE(t.next(tok));
  EXPECT_FALSE(t.next(tok));
  // Position 1, just after "a", is restored once the input has run out, so reaching the end must
  // not be final.
  t.seek(after);
  ASSERT_TRUE(t.next(tok));
  EXPECT_EQ(tok.type, TokenType::WhiteSpace);
}

}  // namespace
}  // namespace velarn::css
