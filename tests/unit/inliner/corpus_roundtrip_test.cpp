// Inlines every document of the corpus and checks that the output parses back to the
// same element structure as the input, less the `style` and stylesheet `link`
// elements that inlining drops.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "html/parser.h"
#include "inliner/inliner.h"
#include "support/paths.h"

namespace velarn {
namespace {

namespace fs = std::filesystem;

// Local links are read relative to the document's folder; anything remote is empty
// (the tests have no network).
class CorpusResolver final : public net::StylesheetResolver {
 public:
  explicit CorpusResolver(fs::path dir) : dir_(std::move(dir)) {}
  Result<std::string> retrieve(std::string_view location, size_t) const override {
    if (location.find("://") != std::string_view::npos || location.substr(0, 2) == "//") return std::string();
    fs::path path = dir_ / std::string(location.substr(0, location.find_first_of("?#")));
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::string();
    return testing::readFile(path.string());
  }

 private:
  fs::path dir_;
};

bool isDroppedLink(const html::Document& doc, html::NodeId id) {
  std::string_view rel;
  return doc.attributeValue(id, atoms::rel, rel) && rel == "stylesheet";
}

// Element names in tree order, with an explicit stack.
std::vector<std::string> elementNames(const html::Document& doc, bool dropStyling) {
  std::vector<std::string> names;
  std::vector<html::NodeId> stack{html::documentId};
  while (!stack.empty()) {
    html::NodeId id = stack.back();
    stack.pop_back();
    const html::Node& node = doc.node(id);
    if (const html::ElementData* e = node.element()) {
      bool dropped = dropStyling && e->name.ns == atoms::ns_html &&
                     (e->name.local == atoms::style || (e->name.local == atoms::link && isDroppedLink(doc, id)));
      if (dropped) continue;
      names.emplace_back(e->name.local.text());
    }
    std::vector<html::NodeId> children;
    for (html::NodeId c : doc.children(id)) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return names;
}

TEST(CorpusRoundTrip, InlinedOutputKeepsTheElementStructure) {
  auto corpus = testing::corpusDir();
  VELARN_REQUIRE_DIR(corpus, "corpus");
  size_t documents = 0;
  for (const auto& entry : fs::recursive_directory_iterator(*corpus)) {
    if (entry.path().extension() != ".html") continue;
    SCOPED_TRACE(entry.path().string());
    std::string html = testing::readFile(entry.path().string());
    InlineOptions options;
    options.resolver = std::make_shared<CorpusResolver>(entry.path().parent_path());
    Inliner inliner(std::move(options));
    Result<std::string> out = inliner.inlineHtml(html);
    ASSERT_TRUE(out) << out.error().text();
    html::Document before = html::parseDocument(html, 32);
    html::Document after = html::parseDocument(*out, 32);
    EXPECT_EQ(elementNames(after, false), elementNames(before, true));
    ++documents;
  }
  EXPECT_GT(documents, 0u);
}

}  // namespace
}  // namespace velarn
