// Filling `selectedcontent`: the tree builder asks the sink once for each option it
// pops (at the end of the input too); a DOM-keeping sink (the html5lib dump sink)
// clones the selected option's children, the Document leaves the markup as written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/document_sink.h"
#include "html/parser.h"
#include "html/serializer.h"
#include "html/tree_builder.h"
#include "support/html5lib_dump_sink.h"

namespace velarn::html {
namespace {

// Records the options the builder hands over, by their first text child.
class OptionLayer final : public SinkLayer {
 public:
  void maybeCloneOptionIntoSelectedContent(NodeId option) override {
    std::string text;
    for (NodeId c : inner().document().children(option))
      if (const Node& n = inner().document().node(c); n.isText()) text += inner().document().text(n);
    popped.push_back(text);
    inner().maybeCloneOptionIntoSelectedContent(option);
  }
  std::vector<std::string> popped;
};

TEST(SelectedContent, BuilderHandsOverEveryPoppedOption) {
  struct Case {
    std::string_view html;
    std::vector<std::string> popped;
  };
  const Case cases[] = {
      // Closed by an end tag, by the next option, by the select's end, by the input's end.
      {"<select><option>a</option><option>b<option>c</select><select><option>d", {"a", "b", "c", "d"}},
      // Options outside a select are options too; the end of the input pops them.
      {"<option>x<div><option>y", {"y", "x"}},
      {"<p>no options</p>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    OptionLayer layer;
    (void)parseDocument(c.html, 0, InputLifetime::Transient, &layer);
    EXPECT_EQ(layer.popped, c.popped);
  }
}

TEST(SelectedContent, DocumentKeepsTheMarkupAsWritten) {
  // Readers clone the option into selectedcontent themselves on reading: written
  // back, the element stays as the author left it (empty here).
  const std::string_view html =
      "<select><button><selectedcontent></selectedcontent></button><option>X</option></select>";
  Document doc = parseFragment(html, 0);
  std::string out;
  SerializeOptions options;
  options.fragment = true;
  ASSERT_TRUE(serializeDocument(doc, nullptr, options, out).has_value());
  EXPECT_EQ(out, html);
}

std::string dump(std::string_view html) {
  AtomTable atoms;
  testing::Html5libDumpSink sink;
  buildTree(html, atoms, sink, {});
  std::string tree = sink.dumpDocument();
  // Only the select's part, without the html/head/body lines.
  size_t select = tree.find("|     <select>");
  return select == std::string::npos ? tree : tree.substr(select);
}

// The dump sink's model of the selected option and of the enabled selectedcontent,
// beyond what the html5lib cases reach.
TEST(SelectedContent, DumpSinkClonesTheSelectedOption) {
  struct Case {
    std::string_view html;
    std::string_view selectedcontent;  // the dump lines of its children
  };
  const std::string_view head = "<select><button><selectedcontent></button>";
  const Case cases[] = {
      // The first option that is not disabled is selected...
      {"<option disabled>A<option>B", "\"B\""},
      {"<optgroup disabled><option>A</optgroup><option>B", "\"B\""},
      // ... unless one carries `selected` (the last of them wins).
      {"<option selected>A<option>B<option selected>C<option>D", "\"C\""},
      {"<option>A", "\"A\""},
      // Attributes, comments and nesting are cloned; earlier content is replaced.
      {"<option><b class=k>x<!--c--></b>y", "<b>|class=\"k\"|\"x\"|<!-- c -->|\"y\""},
      {"<option>A</option><option selected>B", "\"B\""},
      // Options inside an optgroup belong to the select.
      {"<optgroup><option>A", "\"A\""},
  };
  for (const Case& c : cases) {
    std::string html = std::string(head) + std::string(c.html);
    SCOPED_TRACE(html);
    std::string tree = dump(html);
    // The selectedcontent's children are the lines indented below it up to the
    // button's sibling (the first line at the button's depth).
    size_t start = tree.find("<selectedcontent>\n");
    ASSERT_NE(start, std::string::npos) << tree;
    start += 18;
    size_t end = tree.find("\n|       <", start);
    std::string lines = tree.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    std::string joined;
    size_t pos = 0;
    while (pos < lines.size()) {
      size_t nl = lines.find('\n', pos);
      std::string line = lines.substr(pos, nl - pos);
      line.erase(0, line.find_first_not_of("| "));
      if (!joined.empty()) joined += "|";
      joined += line;
      pos = nl + 1;
    }
    EXPECT_EQ(joined, c.selectedcontent) << tree;
  }
}

TEST(SelectedContent, DumpSinkLeavesDisabledSelectedContentAlone) {
  const std::string_view cases[] = {
      // A `multiple` or taller select.
      "<select multiple><button><selectedcontent></button><option>A",
      "<select size=3><button><selectedcontent></button><option>A",
      // No selected option reaches it: the option is not the select's.
      "<select><button><selectedcontent></button><datalist><option>A",
  };
  for (std::string_view html : cases) {
    SCOPED_TRACE(html);
    std::string tree = dump(html);
    size_t at = tree.find("<selectedcontent>\n");
    ASSERT_NE(at, std::string::npos) << tree;
    // The next line is the option (or datalist), at the button's depth, not a child.
    std::string next = tree.substr(at + 18, tree.find('\n', at + 18) - at - 18);
    EXPECT_EQ(next.find("\"A\""), std::string::npos) << tree;
    EXPECT_EQ(next.rfind("|       <", 0), 0u) << tree;
  }
  // Only the first selectedcontent is filled.
  std::string two = dump("<select><button><selectedcontent></selectedcontent><selectedcontent></button><option>A");
  EXPECT_NE(two.find("<selectedcontent>\n|           \"A\"\n|         <selectedcontent>\n|       <option>"),
            std::string::npos)
      << two;
}

}  // namespace
}  // namespace velarn::html
