// What the inliner records while a document is parsed: the style and stylesheet link
// elements it collects CSS from, and the elements data-velarn="ignore" marks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inliner/inlining_sink.h"

namespace velarn {
namespace {

using html::Attribute;
using html::Document;
using html::NodeId;
using html::QualifiedName;

// The element is created but not put into the tree, which is enough for marks, as they go by node
// id.
NodeId element(Document& doc, Atom local, std::vector<Attribute> attrs = {}) {
  return doc.createElement(QualifiedName::html(local), attrs);
}

// Returns the first match in element order. With none it records a failure and returns the
// document node, so the calling test runs on but is already marked as failed.
NodeId firstNamed(const Document& doc, Atom local) {
  for (NodeId id : doc.elements())
    if (doc.element(id).name.local == local) return id;
  ADD_FAILURE() << "no element " << local.text();
  return html::documentId;
}

// Elements that have nothing to give are skipped when read, not when marked: s2 is empty and s3
// holds just a comment, so only the texts of s1 and s4 come out, in the order they were marked. In
// the same way, the link without an href yields no entry.
TEST(MarkedElements, StyleTextsAndLinkHrefs) {
  Document doc = Document::withCapacity(8);
  MarkedElements marks;
  NodeId s1 = element(doc, atoms::style), s2 = element(doc, atoms::style), s3 = element(doc, atoms::style);
  doc.append(s1, doc.createText("a{}"));
  doc.append(s3, doc.createComment("c"));
  NodeId s4 = element(doc, atoms::style);
  doc.append(s4, doc.createText("b{}"));
  for (NodeId s : {s1, s2, s3, s4}) marks.addStyle(s);
  std::vector<std::string> texts;
  marks.styleTexts(doc, [&](std::string_view t) { texts.emplace_back(t); });
  EXPECT_EQ(texts, (std::vector<std::string>{"a{}", "b{}"}));

  auto attr = [](Atom n, std::string_view v) { return Attribute{QualifiedName::attribute(n), v}; };
  NodeId l1 = element(doc, atoms::link, {attr(atoms::rel, "stylesheet"), attr(atoms::href, "x.css")});
  NodeId l2 = element(doc, atoms::link, {attr(atoms::rel, "stylesheet")});
  marks.addLinkedStylesheet(l1);
  marks.addLinkedStylesheet(l2);
  std::vector<std::string> hrefs;
  marks.linkedStylesheetHrefs(doc, [&](std::string_view h) { hrefs.emplace_back(h); });
  EXPECT_EQ(hrefs, (std::vector<std::string>{"x.css"}));

  // Ignored marks are by node id; ids past the last mark are not ignored.
  EXPECT_FALSE(marks.isIgnored(l1));
  // Only s2 is marked, so s1 checks an id below the mark and l2 one above it.
  marks.markIgnored(s2);
  EXPECT_TRUE(marks.isIgnored(s2));
  EXPECT_FALSE(marks.isIgnored(s1));
  EXPECT_FALSE(marks.isIgnored(l2));
}

// The marker value is compared exactly, so "IGNORE" does not exclude c{}. The SVG style is not
// recorded because it is not an HTML element, and the one in noscript never becomes an element at
// all. The template's style is recorded like any other.
TEST(InliningSink, RecordedStylesAndIgnoreMarker) {
  ParsedHtml parsed = parseForInlining(
      "<style>a{}</style><style data-velarn=ignore>b{}</style><style data-velarn=IGNORE>c{}</style>"
      "<div data-velarn=ignore></div><svg><style>d{}</style></svg>"
      "<noscript><style>e{}</style></noscript><template><style>f{}</style></template>",
      InliningMode::Document, 0);
  const Document& doc = parsed.document;
  std::vector<std::string> texts;
  parsed.marks.styleTexts(doc, [&](std::string_view t) { texts.emplace_back(t); });
  EXPECT_EQ(texts, (std::vector<std::string>{"a{}", "c{}", "f{}"}));

  int ignored = 0;
  // Looks at it from the other side: whatever is reported as ignored must really carry the exact
  // marker, and the count below shows that no marked element was missed.
  for (NodeId id : doc.elements()) {
    if (parsed.marks.isIgnored(id)) {
      ++ignored;
      std::string_view v;
      EXPECT_TRUE(doc.attributeValue(id, atoms::data_velarn, v) && v == "ignore");
    }
  }
  EXPECT_EQ(ignored, 2);  // the ignored style and the div
  // The template's style is its ordinary child; noscript holds text only.
  NodeId templ = firstNamed(doc, atoms::template_);
  ASSERT_TRUE(doc.node(templ).firstChild);
  EXPECT_TRUE(doc.element(*doc.node(templ).firstChild).name.isHtml(atoms::style));
  NodeId noscript = firstNamed(doc, atoms::noscript);
  ASSERT_TRUE(doc.node(noscript).firstChild);
  EXPECT_TRUE(doc.node(*doc.node(noscript).firstChild).isText());
}

// A link is recorded when its rel tokens include stylesheet but not alternate, its href is not
// empty and it lacks the exact ignore marker. Attribute order makes no difference, and tokens must
// match whole, so "stylesheets" fails.
TEST(InliningSink, StylesheetLinkRules) {
  struct Case {
    const char* html;
    bool recorded;
  };
  const Case cases[] = {
      {"<link rel=stylesheet href=a.css>", true},
      {"<link href=a.css rel=stylesheet>", true},
      // rel is a set of ASCII case-insensitive tokens; an alternate sheet is off.
      {"<link rel=Stylesheet href=a.css>", true},
      {"<link rel=' STYLESHEET\tpreload ' href=a.css>", true},
      {"<link rel='icon stylesheet' href=a.css>", true},
      {"<link rel='stylesheet alternate' href=a.css>", false},
      {"<link rel='Alternate StyleSheet' href=a.css>", false},
      {"<link rel=stylesheets href=a.css>", false},
      {"<link rel=style-sheet href=a.css>", false},
      {"<link rel=stylesheet>", false},
      {"<link rel=stylesheet href=''>", false},
      {"<link rel=stylesheet href=a.css data-velarn=ignore>", false},
      {"<link rel=stylesheet href=a.css data-velarn=Ignore>", true},
  };
  for (const Case& c : cases) {
    ParsedHtml parsed = parseForInlining(c.html, InliningMode::Document, 0);
    EXPECT_EQ(parsed.marks.linkedStylesheets().size(), c.recorded ? 1u : 0u) << c.html;
    // The link must be in the tree in every case: a rule that rejects it affects the recording
    // only, not the parsed document.
    EXPECT_EQ(parsed.document.elements().size(), 4u) << c.html;  // html, head, link, body
  }
  // A link in the body counts as well, and hrefs come out in document order.
  ParsedHtml parsed =
      parseForInlining("<link rel=stylesheet href=1><p><link rel=stylesheet href=2>", InliningMode::Document, 0);
  std::vector<std::string> hrefs;
  parsed.marks.linkedStylesheetHrefs(parsed.document, [&](std::string_view h) { hrefs.emplace_back(h); });
  EXPECT_EQ(hrefs, (std::vector<std::string>{"1", "2"}));
}

// Parsing a fragment has to fill the same marks as parsing a whole document, for recorded styles
// and ignored elements alike.
TEST(InliningSink, FragmentsAreRecordedToo) {
  ParsedHtml parsed = parseForInlining("<style>a{}</style><p data-velarn=ignore>x</p><tr><td>y", InliningMode::Fragment, 0);
  EXPECT_EQ(parsed.marks.styles().size(), 1u);
  EXPECT_TRUE(parsed.marks.isIgnored(firstNamed(parsed.document, atoms::p)));
  // The context element and the fragment root are created through the sink as well.
  EXPECT_FALSE(parsed.marks.isIgnored(NodeId(2)));
  EXPECT_FALSE(parsed.marks.isIgnored(html::fragmentRootId));
}

}  // namespace
}  // namespace velarn
