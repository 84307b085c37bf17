// A document that borrows its input keeps views of it instead of copies, and says
// the same thing as a document that copies.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "html/parser.h"
#include "html/serializer.h"
#include "support/paths.h"

namespace velarn::html {
namespace {

std::string serialize(const Document& doc) {
  std::string out;
  EXPECT_TRUE(serializeDocument(doc, nullptr, {}, out).has_value());
  return out;
}

bool inside(std::string_view text, const std::string& input) {
  return text.data() >= input.data() && text.data() + text.size() <= input.data() + input.size();
}

TEST(BorrowedInput, KeepsViewsAndNeverWritesTheInput) {
  static constexpr char kInput[] =
      "<!DOCTYPE html><p title=plain class='a b' data-x=\"q&amp;r\">one<!--c-->two&amp;three<b>x</b>"
      "<table>  <tr><td>cell</td>text<tr></table>four\x00" "five";
  const std::string input(kInput, sizeof(kInput) - 1);  // the NUL included
  const std::string before = input;
  Document borrowed = parseDocument(input, 16, InputLifetime::OutlivesDocument);
  Document copied = parseDocument(input, 16);
  EXPECT_EQ(input, before);  // merged texts ("two" + "&" + "three") moved out, never written in place
  EXPECT_EQ(serialize(borrowed), serialize(copied));

  size_t views = 0;
  for (NodeId id : borrowed.elements()) {
    for (const Attribute& a : borrowed.attributes(id)) {
      if (a.value == "plain") {
        EXPECT_TRUE(inside(a.value, input));
        ++views;
      }
      if (a.value == "q&r") {
        EXPECT_FALSE(inside(a.value, input)) << "decoded, so copied";
      }
    }
    const ElementData& e = borrowed.element(id);
    if (e.hasClass) {
      EXPECT_TRUE(inside(e.classAttribute.value, input));
      ++views;
    }
  }
  EXPECT_EQ(views, 2u);
  // The white space between table tags (held back until the table decides where
  // text goes) is still a view.
  size_t tableSpace = 0;
  for (uint32_t i = 1; i < borrowed.nodeCount(); ++i) {
    const Node& n = borrowed.node(NodeId(i));
    if (n.isText() && borrowed.text(n) == "  ") {
      EXPECT_TRUE(inside(borrowed.text(n), input));
      EXPECT_TRUE(n.isBorrowedText()) << "an offset into the input, no record";
      ++tableSpace;
    }
  }
  EXPECT_EQ(tableSpace, 1u);
  for (NodeId id : copied.elements()) {
    for (const Attribute& a : copied.attributes(id)) EXPECT_FALSE(inside(a.value, input));
  }
}

TEST(BorrowedInput, RepairedInputIsCopied) {
  // CR and invalid UTF-8 make the parser work on a repaired copy, which dies with
  // the parse: nothing may point into it.
  for (std::string input : {std::string("<p title=x>a\r\nb</p>"), std::string("<p title=x>a\xFF" "b</p>")}) {
    Document doc = parseDocument(input, 16, InputLifetime::OutlivesDocument);
    std::string out = serialize(doc);
    input.assign(input.size(), 'z');  // the document must not notice
    EXPECT_EQ(serialize(doc), out);
  }
}

TEST(BorrowedInput, CorpusDocumentsSerializeAlike) {
  auto dir = testing::corpusDir();
  VELARN_REQUIRE_DIR(dir, "corpus");
  size_t documents = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*dir)) {
    if (entry.path().extension() != ".html") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string html = testing::readFile(entry.path().string());
    EXPECT_EQ(serialize(parseDocument(html, 32, InputLifetime::OutlivesDocument)), serialize(parseDocument(html, 32)));
    EXPECT_EQ(serialize(parseFragment(html, 32, InputLifetime::OutlivesDocument)), serialize(parseFragment(html, 32)));
    ++documents;
  }
  EXPECT_GT(documents, 0u);
}

}  // namespace
}  // namespace velarn::html
