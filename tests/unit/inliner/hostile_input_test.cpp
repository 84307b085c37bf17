// Hostile input through the core's public entry points: each case must give the
// right output or a clear error, never a crash, and take time linear in its size
// (the sizes below would take minutes if any stage were quadratic).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "inliner/inliner.h"

namespace velarn {
namespace {

// Serves one fixed text for every location, so linked stylesheets need no disk.
class FixedResolver final : public net::StylesheetResolver {
 public:
  explicit FixedResolver(std::string text) : text_(std::move(text)) {}
  Result<std::string> retrieve(std::string_view, size_t) const override { return text_; }

 private:
  std::string text_;
};

std::string repeat(std::string_view piece, size_t n) {
  std::string s;
  s.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) s.append(piece);
  return s;
}

size_t count(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string_view::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

TEST(HostileInput, MillionNestedElements) {
  const size_t depth = 1000000;
  std::string html = "<style>div{color:red}</style>" + repeat("<div>", depth);
  auto out = Inliner().inlineHtml(html);
  ASSERT_TRUE(out);
  EXPECT_EQ(count(*out, "<div style=\"color: red\">"), depth);
  EXPECT_EQ(count(*out, "</div>"), depth);
}

TEST(HostileInput, HundredThousandUnclosedFormattingElements) {
  std::string html = "<style>b{font-weight:bold}</style><p>" + repeat("<b>x", 100000) + "<p>tail";
  auto out = Inliner().inlineHtml(html);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("tail"), std::string::npos);
}

TEST(HostileInput, FiftyMegabyteDocument) {
  std::string row = "<tr><td class=\"c\">cell &amp; text</td><td id=x>more</td></tr>\n";
  std::string html = "<style>.c{padding:0} td{margin:0}</style><table>" + repeat(row, 50 * 1024 * 1024 / row.size()) +
                     "</table>";
  auto out = Inliner().inlineHtml(html);
  ASSERT_TRUE(out);
  EXPECT_GT(out->size(), html.size());
}

TEST(HostileInput, MillionAttributesOnOneElement) {
  std::string html = "<p";
  for (int i = 0; i < 1000000; ++i) html += " a" + std::to_string(i) + "=v";
  html += " class=k>x</p>";
  InlineOptions options;
  options.extraCss = ".k{color:red}";
  auto out = Inliner(std::move(options)).inlineHtml(html);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("style=\"color: red\""), std::string::npos);
  EXPECT_NE(out->find(" a999999=\"v\""), std::string::npos);
}

TEST(HostileInput, InvalidUtf8EverywhereBecomesReplacementCharacters) {
  InlineOptions options;
  options.resolver = std::make_shared<FixedResolver>("p{margin:\xFF}");
  options.extraCss = "p{padding:\xC3}";
  auto out = Inliner(std::move(options))
                 .inlineHtml("<link rel=stylesheet href=x.css><style>p{color:\xE2\x82}</style>"
                             "<p title=\"\xF0\x9F\">\xC0\xAF</p>");
  ASSERT_TRUE(out);
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_NE(out->find("title=\"" + fffd + "\""), std::string::npos) << *out;
  EXPECT_NE(out->find(">" + fffd + fffd + "</p>"), std::string::npos) << *out;
  EXPECT_NE(out->find("color: " + fffd), std::string::npos) << *out;
  EXPECT_NE(out->find("margin: " + fffd), std::string::npos) << *out;
  EXPECT_NE(out->find("padding: " + fffd), std::string::npos) << *out;
}

TEST(HostileInput, MillionNestedCssBlocks) {
  for (std::string_view open : {"{", "(", "["}) {
    SCOPED_TRACE(std::string(open));
    InlineOptions options;
    options.extraCss = "p{color:red} a" + repeat(open, 1000000);
    auto out = Inliner(std::move(options)).inlineHtml("<p>x</p>");
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("color: red"), std::string::npos);
  }
}

TEST(HostileInput, DeeplyNestedSelectorsAreSafe) {
  for (std::string_view fn : {":is(", ":not(", ":has(", ":where("}) {
    SCOPED_TRACE(std::string(fn));
    InlineOptions options;
    options.extraCss = repeat(fn, 10000) + "p" + repeat(")", 10000) + "{color:red} p{margin:0}";
    auto out = Inliner(std::move(options)).inlineHtml("<div><p>x</p></div>");
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("margin: 0"), std::string::npos);  // the rest of the CSS still applies
  }
}

TEST(HostileInput, HasOverALargeTree) {
  std::string html = repeat("<div><section><span>a</span><span>b</span></section>", 20000);
  InlineOptions options;
  options.extraCss = "div:has(span + span){color:red} div:has(> em){margin:0} :has(:has(:has(span))){x:y}";
  auto out = Inliner(std::move(options)).inlineHtml(html);
  ASSERT_TRUE(out);
  EXPECT_EQ(count(*out, "<div style=\"color: red"), 20000u);
}

TEST(HostileInput, MegabyteUrlInHref) {
  std::string href = "https://example.com/" + std::string(1 << 20, 'a') + ".css";
  auto resolver = std::make_shared<FixedResolver>("p{color:red}");
  InlineOptions options;
  options.resolver = resolver;
  auto out = Inliner(std::move(options)).inlineHtml("<link rel=stylesheet href=\"" + href + "\"><p>x</p>");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("color: red"), std::string::npos);
}

}  // namespace
}  // namespace velarn

namespace velarn {
namespace {

// Keeps every byte handed to it.
class RecordingSink final : public OutputSink {
 public:
  Result<void> write(std::string_view bytes) override {
    received.append(bytes);
    return {};
  }
  std::string received;
};

// Outputs that grow faster than their input stop at maxOutputBytes with a TooLarge
// error, whether they go to a string or a sink; a sink never receives more than
// the limit. Below the limit the output is the usual one.
TEST(HostileInput, OutputsPastMaxOutputBytesFailCleanly) {
  // Unclosed formatting elements, reopened in every later block: n * n elements.
  std::string reopened = "<div>";
  for (int i = 0; i < 400; ++i) reopened += "<b id=" + std::to_string(i) + ">";
  reopened += "</div>" + repeat("<div>x</div>", 400);
  // One universal rule with many declarations over many elements.
  std::string multiplied = "<style>*{";
  for (int i = 0; i < 500; ++i) multiplied += "p" + std::to_string(i) + ":1;";
  multiplied += "}</style>" + repeat("<i></i>", 500);
  struct Case {
    const char* name;
    std::string html;
    const char* message;
  };
  const Case cases[] = {
      {"reopened formatting elements", reopened, "Output larger than maxOutputBytes (1000000 bytes)"},
      {"multiplied declarations", multiplied, "Inlined styles larger than maxOutputBytes (1000000 bytes)"},
  };
  InlineOptions options;
  options.maxOutputBytes = 1000000;
  const Inliner limited(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto direct = limited.inlineHtml(c.html);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().kind, InlineError::Kind::TooLarge);
    EXPECT_EQ(direct.error().text(), c.message);
    RecordingSink sink;
    auto streamed = limited.inlineTo(c.html, sink);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().text(), c.message);
    EXPECT_LE(sink.received.size(), options.maxOutputBytes);
    // The whole output, allowed, is longer than the limit.
    InlineOptions unlimited;
    unlimited.maxOutputBytes = SIZE_MAX;
    auto whole = Inliner(unlimited).inlineHtml(c.html);
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->size(), options.maxOutputBytes);
    // A limit of exactly its size lets it through unchanged, one byte less does not.
    InlineOptions exact;
    exact.maxOutputBytes = whole->size();
    auto same = Inliner(exact).inlineHtml(c.html);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *whole);
    exact.maxOutputBytes = whole->size() - 1;
    EXPECT_FALSE(Inliner(exact).inlineHtml(c.html));
  }
}

// The styles of elements that are never written (a fragment's `html` root, elements
// marked "ignore") do not count toward the limit: an output of exactly the limit passes.
TEST(HostileInput, StylesOfUnwrittenElementsDoNotCountTowardTheLimit) {
  std::string declarations;
  for (int i = 0; i < 200; ++i) declarations += "p" + std::to_string(i) + ":1;";
  struct Case {
    const char* name;
    std::string html;
    std::string css;  // fragment CSS; empty: a document
  };
  const Case cases[] = {
      {"fragment root", "<p>x</p>", "html{" + declarations + "}p{color:red}"},
      {"fragment context", "<td>x</td>", "tr{" + declarations + "}td{color:red}"},
      {"ignored element", "<style>.big{" + declarations + "}</style><p class=big data-velarn=ignore>x</p>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = [&c](const Inliner& inliner) {
      return c.css.empty() ? inliner.inlineHtml(c.html) : inliner.inlineFragment(c.html, c.css);
    };
    auto whole = call(Inliner());
    ASSERT_TRUE(whole);
    ASSERT_LT(whole->size(), declarations.size());
    InlineOptions exact;
    exact.maxOutputBytes = whole->size();
    auto same = call(Inliner(exact));
    ASSERT_TRUE(same) << same.error().text();
    EXPECT_EQ(*same, *whole);
  }
}

// 20000 different unclosed formatting elements before 20000 blocks: the parser would
// reopen 4 * 10^8 elements. It stops once their markup passes the limit, so the call
// fails while parsing, with nothing written.
TEST(HostileInput, ReopenedElementsPastMaxOutputBytesFailWhileParsing) {
  std::string html = "<div>";
  for (int i = 0; i < 20000; ++i) html += "<b id=" + std::to_string(i) + ">";
  html += "</div>" + repeat("<div>x</div>", 20000);
  InlineOptions options;
  options.maxOutputBytes = 1000000;
  const Inliner limited(options);
  const std::string message = "Output larger than maxOutputBytes (1000000 bytes)";
  auto document = limited.inlineHtml(html);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().kind, InlineError::Kind::TooLarge);
  EXPECT_EQ(document.error().text(), message);
  auto fragment = limited.inlineFragment(html, "b{color:red}");
  ASSERT_FALSE(fragment);
  EXPECT_EQ(fragment.error().text(), message);
  RecordingSink sink;
  auto streamed = limited.inlineTo(html, sink);
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().text(), message);
  EXPECT_EQ(sink.received, "");
}

}  // namespace
}  // namespace velarn
