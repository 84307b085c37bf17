// Runs the selector matching data against the selector parser and matcher:
// - the W3C/WPT Selectors-API data (selectors.json over content.xhtml): every valid
//   selector must match exactly the expected elements (document context, HTML
//   parsing) and every invalid one must be rejected;
// - the old W3C css3-modsel documents (matches.json): each selector must match
//   exactly the elements whose start tags the expectation names.
// Entries this system answers differently on purpose are listed with the reason in
// selectors_api_skip.txt and css3_modsel_skip.txt.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "html/parser.h"
#include "inliner/select.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/skip_list.h"

namespace velarn {
namespace {

using testing::json::Value;

std::map<std::string, std::string> readSkips(const char* file = "selectors_api_skip.txt") {
  return testing::readSkipList(std::filesystem::path(__FILE__).parent_path() / file);
}

// The JSON text of the file at `path`; none (and the reader's error printed) when it
// does not parse.
std::optional<Value> readJson(const std::string& path) {
  std::string error;
  auto data = testing::json::parse(testing::readFile(path), &error);
  if (!data) std::printf("%s: %s\n", path.c_str(), error.c_str());
  return data;
}

html::NodeId findById(const html::Document& doc, std::string_view id) {
  for (html::NodeId e : doc.elements()) {
    std::string_view value;
    if (doc.attributeValue(e, atoms::id, value) && value == id) return e;
  }
  return html::documentId;
}

// The fixture set-up the upstream suite does by script: namespace test elements.
void addNamespaceFixture(html::Document& doc) {
  html::NodeId root = findById(doc, "root");
  ASSERT_NE(root, html::documentId);
  Atom exampleNs = doc.atoms().intern("http://www.example.org/ns");
  for (const char* prefix : {"any-namespace", "no-namespace"}) {
    html::Attribute idAttr{html::QualifiedName::attribute(atoms::id), prefix};
    html::NodeId holder = doc.createElement(html::QualifiedName::html(atoms::div), {&idAttr, 1});
    doc.addElement(holder);
    doc.append(root, holder);
    Atom namespaces[] = {atoms::ns_html, atoms::ns_html, Atom(), exampleNs};
    for (int i = 0; i < 4; ++i) {
      std::string id = std::string(prefix) + "-div" + std::to_string(i + 1);
      html::Attribute a{html::QualifiedName::attribute(atoms::id), id};
      html::NodeId child = doc.createElement({Atom(), namespaces[i], atoms::div}, {&a, 1});
      doc.addElement(child);
      doc.append(holder, child);
    }
  }
}

bool excluded(const Value& entry) {
  const Value* exclude = entry.find("exclude");
  if (exclude == nullptr) return false;
  for (const Value& v : exclude->array) {
    if (v.string == "document" || v.string == "html") return true;
  }
  return false;
}

TEST(SelectorsApi, ContentDocument) {
  auto dir = testing::conformanceDir();
  VELARN_REQUIRE_DIR(dir, "conformance data");
  std::string base = *dir + "/selectors/selectors-api/";
  const std::optional<Value> data = readJson(base + "selectors.json");
  ASSERT_TRUE(data) << "malformed " << base << "selectors.json";
  std::string content = testing::readFile(base + "content.xhtml");
  html::Document doc = html::parseDocument(content, 1024);
  addNamespaceFixture(doc);
  auto skips = readSkips();
  size_t passed = 0, skipped = 0;
  for (const Value& entry : data->find("valid")->array) {
    if (excluded(entry)) continue;
    std::string key = "valid:" + std::to_string(static_cast<int>(entry.find("index")->number));
    const std::string& selector = entry.find("selector")->string;
    SCOPED_TRACE(key + " " + selector);
    if (skips.count(key)) {
      ++skipped;
      continue;
    }
    SelectorCaches caches;
    auto selection = select(doc, selector, caches);
    EXPECT_TRUE(selection.has_value()) << "rejected";
    if (!selection) continue;
    // Expected ids come in tree order; the element list is in creation order,
    // which is tree order for this document and the fixture appended at its end
    // except for the fixture itself, so compare sorted.
    std::vector<std::string> got, want;
    while (auto id = selection->next()) {
      std::string_view value;
      if (doc.attributeValue(*id, atoms::id, value))
        got.emplace_back(value);
      else
        got.emplace_back("");
    }
    for (const Value& v : entry.find("expect")->array) want.push_back(v.string);
    if (entry.find("matches_only") != nullptr) {
      for (const std::string& w : want) EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << w;
    } else {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    }
    ++passed;
  }
  for (const Value& entry : data->find("invalid")->array) {
    std::string key = "invalid:" + std::to_string(static_cast<int>(entry.find("index")->number));
    const std::string& selector = entry.find("selector")->string;
    SCOPED_TRACE(key + " " + selector);
    if (skips.count(key)) {
      ++skipped;
      continue;
    }
    SelectorCaches caches;
    EXPECT_FALSE(select(doc, selector, caches).has_value());
    ++passed;
  }
  std::printf("selectors-api: %zu checked, %zu skipped\n", passed, skipped);
}

// css3-modsel names the matched elements by the byte offset of their start tags in
// the source. Each start tag gets that offset as an attribute right after its name
// (comments and the text of raw text elements are copied as they are), so that the
// offset of a matched element can be read back from the parsed tree.
constexpr std::string_view kOffsetAttribute = "data-source-offset";

std::string markStartTags(std::string_view src) {
  std::string out;
  size_t i = 0;
  auto copyTo = [&](size_t end) {
    out.append(src.substr(i, end - i));
    i = end;
  };
  while (i < src.size()) {
    if (src.substr(i, 4) == "<!--") {
      size_t end = src.find("-->", i + 4);
      copyTo(end == std::string_view::npos ? src.size() : end + 3);
      continue;
    }
    if (src[i] != '<' || i + 1 >= src.size() || !isAsciiAlpha(src[i + 1])) {
      copyTo(i + 1);
      continue;
    }
    size_t tag = i;
    size_t end = src.find_first_of(" \t\n\f\r/>", i + 1);
    if (end == std::string_view::npos) end = src.size();
    std::string name = toLowerAscii(src.substr(i + 1, end - i - 1));
    copyTo(end);
    out.append(" ").append(kOffsetAttribute).append("=\"").append(std::to_string(tag)).append("\"");
    if (name == "style" || name == "script" || name == "title" || name == "textarea" || name == "xmp") {
      // Raw text up to the element's end tag.
      size_t close = i;
      for (;;) {
        close = src.find("</", close);
        if (close == std::string_view::npos || startsWithIgnoringAsciiCase(src.substr(close + 2), name)) break;
        close += 2;
      }
      copyTo(close == std::string_view::npos ? src.size() : close);
    }
  }
  return out;
}

TEST(Css3Modsel, MatchesTheMarkedElements) {
  auto dir = testing::conformanceDir();
  VELARN_REQUIRE_DIR(dir, "conformance data");
  std::string base = *dir + "/selectors/css3-modsel/";
  const std::optional<Value> data = readJson(base + "matches.json");
  ASSERT_TRUE(data) << "malformed " << base << "matches.json";
  const Value* tests = data->find("tests");
  ASSERT_TRUE(tests != nullptr && tests->isObject());
  auto skips = readSkips("css3_modsel_skip.txt");
  size_t passed = 0, skipped = 0, failed = 0, rejected = 0;
  std::set<std::string> seen;
  for (const testing::json::Member& test : tests->object) {
    html::Document doc = html::parseDocument(markStartTags(testing::readFile(base + test.value.find("src")->string)), 0);
    Atom offsetName = doc.atoms().intern(kOffsetAttribute);
    size_t index = 0;
    for (const testing::json::Member& entry : test.value.find("selectors")->object) {
      // Keys hold no white space: the selector's position in its test.
      std::string key = test.name + ":" + std::to_string(index++);
      seen.insert(key);
      const std::string& selector = entry.name;
      SCOPED_TRACE(key + " " + selector);
      std::vector<long> want, got;
      for (const Value& m : entry.value.find("matches")->array) want.push_back(static_cast<long>(m.find("offset")->number));
      SelectorCaches caches;
      auto selection = select(doc, selector, caches);
      if (!selection) {
        // A selector that is not in the dialect matches nothing (its rules are dropped).
        ++rejected;
      } else {
        while (auto id = selection->next()) {
          std::string_view value;
          got.push_back(doc.attributeValue(*id, offsetName, value) ? std::stol(std::string(value)) : -1);
        }
      }
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      if (skips.count(key)) {
        ++skipped;
        EXPECT_NE(got, want) << key << " passes but is listed in css3_modsel_skip.txt";
        continue;
      }
      if (got == want) {
        ++passed;
        continue;
      }
      ++failed;
      std::string gotText, wantText;
      for (long o : got) gotText += " " + std::to_string(o);
      for (long o : want) wantText += " " + std::to_string(o);
      ADD_FAILURE() << (selection ? "" : "rejected; ") << "expected offsets" << wantText << "\n  actual offsets"
                    << gotText;
    }
  }
  // Every exclusion must name a case, so the list cannot go stale silently.
  for (const auto& [key, reason] : skips) {
    EXPECT_TRUE(seen.count(key)) << key << " in css3_modsel_skip.txt names no case";
    EXPECT_FALSE(reason.empty()) << key;
  }
  std::printf("css3-modsel: %zu passed, %zu skipped, %zu failed (%zu selectors rejected)\n", passed, skipped,
              failed, rejected);
}

}  // namespace
}  // namespace velarn
