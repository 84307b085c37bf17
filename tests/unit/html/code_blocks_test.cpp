#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/code_blocks.h"
#include "html/parser.h"
#include "html/serializer.h"
#include "support/html_trees.h"

namespace velarn::html {
namespace {

using testing::outline;

std::vector<CodeDelimiters> kinds() {
  std::vector<CodeDelimiters> all;
  for (std::string_view preset : {"handlebars", "ejs"})
    for (const CodeDelimiters& k : codeBlockPreset(preset)) all.push_back(k);
  return all;
}

TEST(CodeBlockTree, BlocksStayWhereTheyWereWritten) {
  struct Case {
    std::string_view html;
    std::string_view tree;  // of the body
  };
  const Case cases[] = {
      {"<p>a{{b}}c</p>", "body(p(#t:a,%{{b}},#t:c))"},
      // Not foster-parented; a block before a row waits for the implied tbody.
      {"<table>{{#each r}}<tr><td>x</td></tr>{{/each}}</table>", "body(table(tbody(%{{#each r}},tr(td(#t:x)),%{{/each}})))"},
      {"<table>\n{{#if a}}\n<tr><td>x</td></tr></table>", "body(table(#t:\n\n,tbody(%{{#if a}},tr(td(#t:x)))))"},
      {"<table><tr>{{#if a}}<td>x</td>{{/if}}</tr></table>", "body(table(tbody(tr(%{{#if a}},td(#t:x),%{{/if}}))))"},
      {"<table>t{{a}}<tr></tr></table>", "body(#t:t,table(tbody(%{{a}},tr)))"},
      // A block that no start tag follows goes where a comment would.
      {"<table><tr><td>x</td>{{/each}}</tr>{{y}}</table>", "body(table(tbody(tr(td(#t:x),%{{/each}}),%{{y}})))"},
      {"<select>{{#each o}}<option>a</option>{{/each}}</select>", "body(select(%{{#each o}},option(#t:a),%{{/each}}))"},
      // The formatting elements around a block are not reopened for it.
      {"<p><b>x</p>{{y}}z", "body(p(b(#t:x)),%{{y}},b(#t:z))"},
      // RCDATA: a block of its own; raw text and comments: part of the text, never
      // ending it.
      {"<title>{{a < b}}</title>", "body"},
      {"<textarea>{{ '</textarea>' }}x</textarea>", "body(textarea(%{{ '</textarea>' }},#t:x))"},
      {"<body><script><% '</script>' %></script>", "body(script(#t:<% '</script>' %>))"},
      {"<body><!-- {{ '-->' }} -->", "body(#c: {{ '-->' }} )"},
      // A tag whose name holds a block is kept as one block.
      {"<body><{{t}} a=b>x</{{t}}>", "body(%<{{t}} a=b>,#t:x,%</{{t}}>)"},
      {"<svg>{{a}}</svg>", "body(svg:svg(%{{a}}))"},
  };
  const auto k = kinds();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    Document doc = parseDocument(c.html, 16, InputLifetime::Transient, nullptr, k);
    // document(html(head(...),body(...)))
    NodeId html = *doc.node(documentId).lastChild;
    NodeId body = *doc.node(html).lastChild;
    EXPECT_EQ(outline(doc, body), c.tree);
  }
}

TEST(CodeBlockTree, TagSourceKeepsEveryAttributeInPlace) {
  const auto k = kinds();
  std::string_view html = "<td {{#if w}}width=\"600\"{{/if}} data-{{n}}=v class=\"a b\" title='&amp;{{t}}' id=&amp;x>";
  Document doc = parseFragment(html, 16, InputLifetime::Transient, nullptr, k);
  NodeId td = *doc.node(documentId).lastChild;
  const ElementData& e = doc.element(td);
  EXPECT_TRUE(e.codeBlocks);
  ASSERT_TRUE(e.hasClass);
  EXPECT_EQ(e.classAttribute.value, "a b");
  std::vector<std::string> attrs;
  for (const Attribute& a : doc.attributes(e)) attrs.push_back(std::string(a.name.local.text()) + "=" + std::string(a.value));
  // Real attributes in source order (the one whose name holds a block is not one; a
  // value holding a block is its source text, the others are decoded), then the source.
  const std::vector<std::string> expected = {
      "width=600", "class=a b", "title=&amp;{{t}}", "id=&x",
      "= {{#if w}}width=\"600\"{{/if}} data-{{n}}=v class=\"a b\" title='&amp;{{t}}' id=&amp;x"};
  EXPECT_EQ(attrs, expected);
  std::string out;
  SerializeOptions options;
  options.fragment = true;
  ASSERT_TRUE(serializeDocument(doc, nullptr, options, out).has_value());
  EXPECT_EQ(out, std::string(html) + "</td>");
}

TEST(CodeBlockTree, WithoutBlocksTheTreeIsTheSame) {
  // Delimiters that the input does not hold change nothing, and without kinds a
  // template parses as HTML.
  std::string_view html = "<table><tr><td class=a>x</td></tr></table><p>{ {y} }</p>";
  std::string plain;
  std::string templated;
  SerializeOptions options;
  ASSERT_TRUE(serializeDocument(parseDocument(html, 16), nullptr, options, plain).has_value());
  const auto k = kinds();
  ASSERT_TRUE(serializeDocument(parseDocument(html, 16, InputLifetime::Transient, nullptr, k), nullptr, options, templated).has_value());
  EXPECT_EQ(templated, plain);
  Document doc = parseDocument("<table>{{x}}</table>", 16);
  NodeId body = *doc.node(*doc.node(documentId).lastChild).lastChild;
  EXPECT_EQ(outline(doc, body), "body(#t:{{x}},table)");
}

}  // namespace
}  // namespace velarn::html
