// Runs the W3C/WPT Selectors-API data (selectors.json over content.xhtml) against
// the selector parser and matcher: every valid selector must match exactly the
// expected elements (document context, HTML parsing) and every invalid one must
// be rejected. Entries this system answers differently on purpose are listed in
// selectors_api_skip.txt with the reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "html/parser.h"
#include "inliner/select.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/skip_list.h"

namespace velarn {
namespace {

using testing::json::Value;

std::map<std::string, std::string> readSkips() {
  return testing::readSkipList(std::filesystem::path(__FILE__).parent_path() / "selectors_api_skip.txt");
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
  std::string error;
  auto data = testing::json::parse(testing::readFile(base + "selectors.json"), &error);
  ASSERT_TRUE(data.has_value()) << error;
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

}  // namespace
}  // namespace velarn
