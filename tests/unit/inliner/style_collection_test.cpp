/*
 * Checks how the CSS for a document is gathered: which style elements, links and extra texts
 * become sources, in what order, under which media condition, and what is loaded for them. Most
 * tests call collect(), which parses the HTML, runs collectCss with a FakeResolver in place of
 * real loading, and flattens the result through describe() into one string. The resolver's list of
 * requests shows what was loaded, which the collected text alone cannot tell. The remaining tests
 * call collectCss, mediaFit, stylesheetLocation and Warnings directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "html/parser.h"
#include "inliner/style_collection.h"
#include "inliner/warnings.h"

namespace velarn {
namespace {

using html::Attribute;
using html::Document;
using html::NodeId;
using html::QualifiedName;

// Serves texts from a map and records every location it is asked for.
class FakeResolver final : public net::StylesheetResolver {
 public:
  explicit FakeResolver(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  // The size argument is ignored, so a size error seen in these tests comes from the collecting
  // code and not from here.
  Result<std::string> retrieve(std::string_view location, size_t) const override {
    // Recorded before the lookup, so a request that fails is listed too.
    asked.emplace_back(location);
    auto it = files_.find(std::string(location));
    if (it == files_.end()) return Unexpected(InlineError::missingStylesheet(std::string(location)));
    return it->second;
  }
  // Mutable because retrieve() is const. Repeated requests are kept, so loading the same href
  // twice would show as two entries.
  mutable std::vector<std::string> asked;

 private:
  std::map<std::string, std::string> files_;
};

// Does by hand what parsing does for collect(): the link becomes an element of the document and is
// also entered in the marks, since collectCss is given both.
void addLink(Document& doc, MarkedElements& marks, std::string_view href) {
  Attribute attrs[] = {{QualifiedName::attribute(atoms::rel), "stylesheet"},
                       {QualifiedName::attribute(atoms::href), href}};
  NodeId l = doc.createElement(QualifiedName::html(atoms::link), attrs);
  doc.addElement(l);
  marks.addLinkedStylesheet(l);
}

// The sources as "text|text|…", each text prefixed with "-" when its rules do not
// apply and with "[media]" when it applies only under a media condition.
std::string describe(const CollectedCss& css) {
  std::string out;
  for (const CssSource& source : css.sources) {
    // An empty source after the first would show as "||", so the tests can tell that an empty
    // style element gives no source at all.
    if (!out.empty()) out += '|';
    if (!source.applyRules) out += '-';
    if (!source.media.empty()) out += "[" + std::string(source.media) + "]";
    out += css.sourceText(source);
  }
  return out;
}

// Collects the CSS of `html` with files served by a FakeResolver; the text of a
// failure is returned as "!" and the message.
std::string collect(std::string_view html, InlineOptions options, std::vector<std::string>* asked = nullptr,
                    const std::string_view* css = nullptr) {
  // Each file has its own one-byte text, so a letter in the result names the file it came from,
  // and the size test can count bytes by counting links.
  auto resolver = std::make_shared<FakeResolver>(
      std::map<std::string, std::string>{{"a.css", "L"}, {"x.css", "X"}, {"y.css", "Y"}});
  // The options are taken by value, so the caller's copy keeps its own resolver. The resolver is
  // also held here so that its requests can be read after the collection.
  options.resolver = resolver;
  ParsedHtml parsed = parseForInlining(html, InliningMode::Document, 8);
  auto collected = collectCss(parsed.document, parsed.marks, options, css);
  // Copied before the error check, so the requests are available for a failed collection as well.
  // The assignment replaces what an earlier call left in the vector.
  if (asked) *asked = resolver->asked;
  if (!collected) return "!" + collected.error().text();
  return describe(*collected);
}

// Later sources win ties in the cascade, so the order decides results: the document's own CSS,
// then extraCss, then the css argument. The second link to y.css adds neither a request nor a
// second source; its text stays at the first link's place.
TEST(StyleCollection, DocumentOrderThenExtraCssThenTheArgument) {
  InlineOptions options;
  options.extraCss = "C";
  std::string_view fragmentCss = "D";
  std::vector<std::string> asked;
  // Interleaved as they stand; an href loaded before is not loaded again.
  EXPECT_EQ(collect("<link rel=stylesheet href=y.css><style>A</style><style></style><link rel=stylesheet href=x.css>"
                    "<style>B</style><link rel=stylesheet href=y.css>",
                    options, &asked, &fragmentCss),
            "Y|A|X|B|C|D");
  EXPECT_EQ(asked, (std::vector<std::string>{"y.css", "x.css"}));
  // Body elements count where they stand too.
  EXPECT_EQ(collect("<style>A</style><p><link rel=stylesheet href=x.css><style>B</style>", {}), "A|X|B");
}

TEST(StyleCollection, OptionsSelectTheSources) {
  const std::string_view html = "<style>A</style><link rel=stylesheet href=a.css>";
  std::string_view fragmentCss = "F";
  // Each flag acts on its own part: turning off loadRemoteStylesheets alone drops only L and
  // leaves "A|E|F", and keepAtRules changes nothing here while inlineStyleTags is on.
  struct Case {
    bool inlineStyleTags, keepAtRules, loadRemoteStylesheets;
    std::string_view expected;
  } cases[] = {
      {true, false, true, "A|L|E|F"},
      {true, true, true, "A|L|E|F"},
      // Only the style elements are left out; the other sources still apply.
      {false, false, true, "L|E|F"},
      // With keepAtRules, style elements are read for their at-rules, and no source
      // applies its rules.
      {false, true, true, "-A|-L|-E|-F"},
      {true, false, false, "A|E|F"},
      {false, false, false, "E|F"},
  };
  for (const Case& c : cases) {
    InlineOptions options;
    options.inlineStyleTags = c.inlineStyleTags;
    options.keepAtRules = c.keepAtRules;
    options.loadRemoteStylesheets = c.loadRemoteStylesheets;
    options.extraCss = "E";
    EXPECT_EQ(collect(html, options, nullptr, &fragmentCss), c.expected)
        << c.inlineStyleTags << c.keepAtRules << c.loadRemoteStylesheets;
  }
  // One stylesheet that cannot be retrieved fails the whole collection: neither A nor B is
  // returned.
  EXPECT_EQ(collect("<style>A</style><link rel=stylesheet href=missing.css><style>B</style>", {}),
            "!Missing stylesheet file: missing.css");
}

// Always needs just one entry of the comma list to be all or screen, with or without "only", in
// any case. Other well-formed text is Conditional. Never wins over a matching entry: "screen,
// (max-width: 600px" names screen but leaves a parenthesis open. Counting parentheses is not
// enough, since "print) , (screen" has one of each in the wrong order.
TEST(StyleCollection, MediaAttributes) {
  struct Case {
    std::string_view media;
    MediaFit fit;
  } cases[] = {
      {"", MediaFit::Always},
      {" \t", MediaFit::Always},
      {"all", MediaFit::Always},
      {" Screen ", MediaFit::Always},
      {"only screen", MediaFit::Always},
      {"ONLY  ALL", MediaFit::Always},
      {"print, screen", MediaFit::Always},
      {"(min-width: 1px), all", MediaFit::Always},
      {"print", MediaFit::Conditional},
      {"(max-width: 600px)", MediaFit::Conditional},
      {"screen and (max-width: 600px)", MediaFit::Conditional},
      {"not print", MediaFit::Conditional},
      {"onlyscreen", MediaFit::Conditional},
      {"(width >= 600px) and (aspect-ratio: 16/9)", MediaFit::Conditional},
      {"screen, (max-width: 600px", MediaFit::Never},
      {"print) , (screen", MediaFit::Never},
      {"print{} p{color:red}", MediaFit::Never},
      {"print; x", MediaFit::Never},
      {"print\\", MediaFit::Never},
      {"\"print\"", MediaFit::Never},
      {"@media print", MediaFit::Never},
      {"</style><script>x</script>", MediaFit::Never},
      {"(width < 600px)", MediaFit::Conditional},
      {"print /* x */", MediaFit::Conditional},
  };
  for (const Case& c : cases) EXPECT_EQ(mediaFit(c.media), c.fit) << c.media;

  // Conditional sources are read only to be kept (keepAtRules); a link under a
  // condition is not even loaded otherwise.
  const std::string_view html =
      "<style media=print>P</style><style media=' all '>A</style><link rel=stylesheet href=a.css media=print>"
      "<link rel=stylesheet href=x.css media='screen and (max-width: 600px)'><link rel=stylesheet href=a.css>"
      "<style media='print{}'>N</style>";
  std::vector<std::string> asked;
  // The first link to a.css has media=print and is skipped without counting as loaded, so the
  // later plain link to the same file still loads it.
  EXPECT_EQ(collect(html, {}, &asked), "A|L");
  EXPECT_EQ(asked, (std::vector<std::string>{"a.css"}));
  InlineOptions keep;
  keep.keepAtRules = true;
  // Now the print sources are kept with their condition, and a.css gives two sources, one under
  // [print] and one without. The style whose media is "print{}" is left out in both runs.
  EXPECT_EQ(collect(html, keep, &asked), "[print]P|A|[print]L|[screen and (max-width: 600px)]X|L");
}

TEST(StyleCollection, LinkedStylesheetsTogetherStayWithinTheLimit) {
  // "L", "X" and "Y" are one byte each; so is every cached text.
  const std::string_view html = "<link rel=stylesheet href=a.css><link rel=stylesheet href=x.css>"
                                "<link rel=stylesheet href=y.css><style>style text is not counted</style>";
  InlineOptions options;
  // Three one-byte files reach the limit exactly, which is allowed; the style element's much
  // longer text does not count.
  options.maxStylesheetBytes = 3;
  EXPECT_EQ(collect(html, options), "L|X|Y|style text is not counted");
  // L and X use up the two bytes, so the error names the third link, y.css.
  options.maxStylesheetBytes = 2;
  EXPECT_EQ(collect(html, options), "!Linked stylesheets together larger than maxStylesheetBytes (2 bytes), at: y.css");
  // A cached text counts like a loaded one. If X were free, L and Y would come to 2 bytes and the
  // collection would succeed.
  options.cache = std::make_shared<net::StylesheetLruCache>(4);
  options.cache->put("x.css", "X");
  EXPECT_EQ(collect(html, options), "!Linked stylesheets together larger than maxStylesheetBytes (2 bytes), at: y.css");
}

// The stylesheet token is found in any case, among other tokens and extra spaces, but "alternate"
// rules the link out even beside it. The request list shows that x.css is not even fetched.
TEST(StyleCollection, RelIsASetOfTokens) {
  std::vector<std::string> asked;
  EXPECT_EQ(collect("<link rel=StyleSheet href=a.css><link rel='alternate stylesheet' href=x.css>"
                    "<link rel=' preload  STYLESHEET ' href=y.css><link rel=icon href=x.css>",
                    {}, &asked),
            "L|Y");
  EXPECT_EQ(asked, (std::vector<std::string>{"a.css", "y.css"}));
}

TEST(StyleCollection, CacheHitSkipsTheResolver) {
  Document doc = Document::withCapacity(8);
  MarkedElements marks;
  addLink(doc, marks, "a.css");
  auto resolver = std::make_shared<FakeResolver>(std::map<std::string, std::string>{{"a.css", "fresh"}});
  InlineOptions options;
  options.resolver = resolver;
  options.cache = std::make_shared<net::StylesheetLruCache>(4);
  // The cached text differs from the resolver's "fresh", so the result shows which one was used.
  // The key is the location, which here is the href as written.
  options.cache->put("a.css", "cached");
  auto css = collectCss(doc, marks, options, nullptr);
  ASSERT_TRUE(css);
  EXPECT_EQ(describe(*css), "cached");
  EXPECT_TRUE(resolver->asked.empty());
}

TEST(StyleCollection, HrefToLocation) {
  auto base = url::parse("https://mail.example.com/a/b.html");
  ASSERT_TRUE(base);
  std::optional<url::Url> https = *base, none;
  struct Case {
    std::string href;
    // A reference, so the optionals named in the table must outlive it; both are locals declared
    // before it.
    const std::optional<url::Url>& base;
    std::string location;
  } cases[] = {
      {"//cdn.example.com/x.css", https, "https://cdn.example.com/x.css"},
      {"css/x.css", https, "https://mail.example.com/a/css/x.css"},
      {"../x y.css", https, "https://mail.example.com/x%20y.css"},
      {"HTTP://Other.Example/X.css", https, "HTTP://Other.Example/X.css"},  // absolute: as written
      {"file:///srv/x.css", https, "file:///srv/x.css"},
      {"css/x.css", none, "css/x.css"},
      {"//cdn.example.com/x.css", none, "//cdn.example.com/x.css"},
      {"http://[::1", https, "http://[::1"},  // the join fails too: as written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    EXPECT_EQ(stylesheetLocation(c.href, c.base), c.location);
  }
}

}  // namespace
}  // namespace velarn

namespace velarn {
namespace {

// Only the password is replaced, in the message as well as the location; the user name and host
// stay readable. In the second warning the message holds the decoded password "a b" while the URL
// has "a%20b", so masking only the form found in the URL would leave the message showing it.
TEST(Warnings, NeverShowAUrlPassword) {
  std::vector<Warning> out;
  Warnings warnings(&out);
  warnings.add(warning_codes::kStylesheetSkipped, "could not load http://bob:hunter2@h/a.css",
               "http://bob:hunter2@h/a.css");
  warnings.add(warning_codes::kStylesheetSkipped, "Missing stylesheet file: bob:a b@h/x.css", "file://bob:a%20b@h/x.css");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].message, "could not load http://bob:***@h/a.css");
  EXPECT_EQ(out[0].location, "http://bob:***@h/a.css");
  EXPECT_EQ(out[1].message, "Missing stylesheet file: bob:***@h/x.css");
  EXPECT_EQ(out[1].location, "file://bob:***@h/x.css");
}

}  // namespace
}  // namespace velarn
