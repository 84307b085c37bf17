#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inliner/style_collection.h"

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
  Result<std::string> retrieve(std::string_view location, size_t) const override {
    asked.emplace_back(location);
    auto it = files_.find(std::string(location));
    if (it == files_.end()) return Unexpected(InlineError::missingStylesheet(std::string(location)));
    return it->second;
  }
  mutable std::vector<std::string> asked;

 private:
  std::map<std::string, std::string> files_;
};

NodeId addStyle(Document& doc, std::string_view text) {
  NodeId s = doc.createElement(QualifiedName::html(atoms::style), {}, false);
  if (!text.empty()) doc.append(s, doc.createText(text));
  doc.addElement(s);
  doc.addStyle(s);
  return s;
}

void addLink(Document& doc, std::string_view href) {
  Attribute attrs[] = {{QualifiedName::attribute(atoms::rel), "stylesheet"},
                       {QualifiedName::attribute(atoms::href), href}};
  NodeId l = doc.createElement(QualifiedName::html(atoms::link), attrs, false);
  doc.addElement(l);
  doc.addLinkedStylesheet(l);
}

// The sources as "text|text|…", each text prefixed with "-" when its rules do not
// apply.
std::string describe(const CollectedCss& css) {
  std::string out;
  for (const CssSource& source : css.sources) {
    if (!out.empty()) out += '|';
    if (!source.applyRules) out += '-';
    out += css.sourceText(source);
  }
  return out;
}

TEST(StyleCollection, FixedOrderOfSources) {
  Document doc = Document::withCapacity(8);
  addStyle(doc, "A");
  addStyle(doc, "");  // no text: contributes nothing
  addStyle(doc, "B");
  addLink(doc, "y.css");
  addLink(doc, "x.css");
  addLink(doc, "y.css");
  auto resolver = std::make_shared<FakeResolver>(std::map<std::string, std::string>{{"x.css", "X"}, {"y.css", "Y"}});
  InlineOptions options;
  options.resolver = resolver;
  options.extraCss = "C";
  std::string_view fragmentCss = "D";
  auto css = collectCss(doc, options, &fragmentCss);
  ASSERT_TRUE(css);
  EXPECT_EQ(describe(*css), "A|B|X|Y|C|D");
  EXPECT_EQ(resolver->asked, (std::vector<std::string>{"x.css", "y.css"}));  // sorted, each once
}

TEST(StyleCollection, OptionsSelectTheSources) {
  Document doc = Document::withCapacity(8);
  addStyle(doc, "A");
  addLink(doc, "missing.css");
  InlineOptions options;
  options.resolver = std::make_shared<FakeResolver>(std::map<std::string, std::string>{});
  auto failed = collectCss(doc, options, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Missing stylesheet file: missing.css");

  options.loadRemoteStylesheets = false;
  options.inlineStyleTags = false;
  auto none = collectCss(doc, options, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(describe(*none), "");
  options.keepAtRules = true;  // style texts are still read for their at-rules
  EXPECT_EQ(describe(*collectCss(doc, options, nullptr)), "-A");
}

TEST(StyleCollection, CacheHitSkipsTheResolver) {
  Document doc = Document::withCapacity(8);
  addLink(doc, "a.css");
  auto resolver = std::make_shared<FakeResolver>(std::map<std::string, std::string>{{"a.css", "fresh"}});
  InlineOptions options;
  options.resolver = resolver;
  options.cache = std::make_shared<net::StylesheetLruCache>(4);
  options.cache->put("a.css", "cached");
  auto css = collectCss(doc, options, nullptr);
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
