// What an inlined document leaves out and adds when it is written: dropped and kept
// style and link elements, ignored elements, and the kept at-rules in head.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "html/parser.h"
#include "inliner/output_policy.h"
#include "support/html_trees.h"

namespace velarn {
namespace {

using html::Attribute;
using html::Document;
using html::NodeId;
using html::QualifiedName;

// Builds small trees by hand, marking elements as the inlining sink would.
class Tree : public testing::HtmlTree {
 public:
  // Writes the tree as it stands under a policy made afresh for this call, so one test can write
  // the same tree several times with other rules. The leading text must go into the buffer before
  // the serializer appends the nodes, because a fragment's at-rules belong ahead of its first
  // element. The policy and the serializer both take the fragment setting from the same rules, so
  // they cannot disagree. With a null style writer no declarations are added.
  std::string write(const OutputRules& rules = {}, html::StyleWriter* styles = nullptr) {
    OutputPolicy policy(doc, marks, styles, rules);
    std::string out;
    policy.writeLeading(out);
    EXPECT_TRUE(html::serializeDocument(doc, &policy, {.fragment = rules.fragment}, out).has_value());
    return out;
  }

  // Has to be filled before write() is called, since each write hands it to the policy. An element
  // left unmarked can receive declarations.
  MarkedElements marks;
};

using testing::FixedStyles;

// Takes the rules by value because the mode decides their fragment flag: whatever a case sets
// there is overwritten. No style writer is passed, so the output shows what is dropped, kept or
// moved, without new style attributes.
std::string inlineWith(std::string_view html, OutputRules rules, InliningMode mode = InliningMode::Document) {
  ParsedHtml parsed = parseForInlining(html, mode, 32);
  rules.fragment = mode == InliningMode::Fragment;
  OutputPolicy policy(parsed.document, parsed.marks, nullptr, rules);
  std::string out;
  policy.writeLeading(out);
  EXPECT_TRUE(
      html::serializeDocument(parsed.document, &policy, {.fragment = mode == InliningMode::Fragment}, out).has_value());
  return out;
}

TEST(OutputPolicy, DroppedAndKeptStyleAndLinkElements) {
  struct Case {
    const char* name;
    OutputRules rules;
    std::string_view expected;
  };
  // The data-velarn value is compared exactly: under the default rules the sheet marked "keep"
  // survives, while "KEEP" and "ignore" are dropped like the unmarked one.
  auto build = [](Tree& t) {
    NodeId head = t.el("head");
    NodeId s1 = t.el(head, "style");
    t.text(s1, "p{}");
    NodeId s2 = t.el(head, "style", {{"data-velarn", "keep"}});
    t.text(s2, "a>b{}");
    NodeId s3 = t.el(head, "style", {{"data-velarn", "KEEP"}});
    t.text(s3, "c{}");
    NodeId s4 = t.el(head, "style", {{"data-velarn", "ignore"}});
    t.text(s4, "d{}");
    t.el(head, "link", {{"rel", "stylesheet"}, {"href", "a.css"}});
    t.el(head, "link", {{"rel", "Stylesheet"}, {"href", "b.css"}});
    t.el(head, "link", {{"rel", "alternate stylesheet"}, {"href", "c.css"}});
    t.el(head, "link", {{"rel", "icon"}, {"href", "i.png"}});
    NodeId svg = t.el(head, "svg", {}, atoms::ns_svg);
    NodeId s5 = t.el(svg, "style", {}, atoms::ns_svg);
    // The ">" tells the two kinds of style element apart in the output. An HTML style is written
    // as raw text, so a>b stays, but one in the SVG namespace is escaped like ordinary text and
    // gives e&gt;f.
    t.text(s5, "e>f{}");
  };
  // "Stylesheet" is a stylesheet too (rel tokens ignore case); an alternate one is not.
  const std::string_view always =
      "<link rel=\"alternate stylesheet\" href=\"c.css\"><link rel=\"icon\" href=\"i.png\">";
  // The SVG style is dropped along with the HTML ones, while its svg parent stays and is written
  // empty.
  const std::string dropAll = "<head><style data-velarn=\"keep\">a>b{}</style>" + std::string(always) +
                              "<svg></svg></head>";
  const std::string keepStyles =
      "<head><style>p{}</style><style data-velarn=\"keep\">a>b{}</style><style data-velarn=\"KEEP\">c{}</style>"
      "<style data-velarn=\"ignore\">d{}</style>" +
      std::string(always) + "<svg><style>e&gt;f{}</style></svg></head>";
  // The two options are independent: keeping links brings back both stylesheet links but no style
  // element, and keeping styles still drops those links.
  const std::string keepLinks = "<head><style data-velarn=\"keep\">a>b{}</style>"
                                "<link rel=\"stylesheet\" href=\"a.css\"><link rel=\"Stylesheet\" href=\"b.css\">" +
                                std::string(always) + "<svg></svg></head>";
  const Case cases[] = {
      {"defaults", {}, dropAll},
      {"keepStyleTags", {.keepStyleTags = true}, keepStyles},
      {"keepLinkTags", {.keepLinkTags = true}, keepLinks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    build(t);
    EXPECT_EQ(t.write(c.rules), c.expected);
  }
}

// The ignored paragraph keeps its own attribute text unchanged, even though the style writer has
// an entry for it.
TEST(OutputPolicy, IgnoredElementsGetNoDeclarations) {
  Tree t;
  NodeId a = t.el("p", {{"style", "x"}});
  NodeId b = t.el("p");
  t.marks.markIgnored(a);
  FixedStyles styles;
  styles.styles = {{a.value(), "never"}, {b.value(), "color: red"}};
  EXPECT_EQ(t.write({}, &styles), "<p style=\"x\"></p><p style=\"color: red\"></p>");
  // The writer was used for b alone, so an ignored element does not consume its declarations
  // either.
  EXPECT_EQ(styles.taken, (std::vector<uint32_t>{b.value()}));
  // Without declarations, no element gets a style attribute.
  EXPECT_EQ(t.write(), "<p style=\"x\"></p><p></p>");
}

// The at-rules are copied as text, except that a closing style sequence gets a backslash before
// its slash, in either letter case. In a CSS string that escape still means a plain slash. Other
// closing sequences, such as the one for p, are left alone.
TEST(OutputPolicy, AtRulesFollowTheEncodingDeclaration) {
  Tree t;
  NodeId html = t.el("html");
  NodeId head = t.el(html, "head");
  t.el(head, "meta", {{"charset", "utf-8"}});
  t.el(html, "body");
  EXPECT_EQ(t.write({.atRulesText = std::string_view("@media print{p{color:red}}")}),
            "<html><head><meta charset=\"utf-8\"><style>@media print{p{color:red}}</style></head><body></body></html>");
  // An empty text adds no style element at all, not an empty one.
  EXPECT_EQ(t.write({.atRulesText = std::string_view("")}), "<html><head><meta charset=\"utf-8\"></head><body></body></html>");
  // CSS cannot close the element it is written into.
  EXPECT_EQ(t.write({.atRulesText = std::string_view("@media x{a{content:\"</STYLE><b>\"}}</p")}),
            "<html><head><meta charset=\"utf-8\"><style>@media x{a{content:\"<\\/STYLE><b>\"}}</p</style></head>"
            "<body></body></html>");

  struct Case {
    std::string_view html, expected;
  };
  // A charset attribute or an http-equiv of Content-Type counts as an encoding declaration. A
  // viewport or refresh meta does not, nor does one whose name merely is "charset", so those cases
  // put the at-rules first in head.
  const Case cases[] = {
      // No encoding declaration: first in head.
      {"<title>t</title><meta name=viewport content=x>",
       "<head><style>K</style><title>t</title><meta name=\"viewport\" content=\"x\"></head>"},
      {"<title>t</title><meta charset=utf-8><link rel=icon href=i>",
       "<head><title>t</title><meta charset=\"utf-8\"><style>K</style><link rel=\"icon\" href=\"i\"></head>"},
      // After the last of them, whichever form.
      {"<meta charset=utf-8><title>t</title><meta http-equiv=Content-Type content='text/html; charset=utf-8'><b>",
       "<head><meta charset=\"utf-8\"><title>t</title>"
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><style>K</style></head>"},
      {"<meta http-equiv=refresh content=5><meta name=charset>",
       "<head><style>K</style><meta http-equiv=\"refresh\" content=\"5\"><meta name=\"charset\"></head>"},
      // A meta in body is no declaration of head; an SVG head gets nothing.
      {"<body><meta charset=x><svg><head></head></svg>", "<head><style>K</style></head>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    std::string out = inlineWith(c.html, {.atRulesText = std::string_view("K")});
    // Looks for a part of the output, so a case spells out the head and not what the parser builds
    // around it.
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    // The first and last match being the same position means there is one style element. Two
    // absent matches would also be equal, but the check above has already required one.
    EXPECT_EQ(out.find("<style>"), out.rfind("<style>")) << "written once: " << out;
  }

  // A fragment has no head: the at-rules come first.
  Tree f;
  f.el("p");
  // The closing sequence inside the text is escaped, so the element ends at the closing tag the
  // policy itself writes.
  EXPECT_EQ(f.write({.atRulesText = std::string_view("@media x{}</style>"), .fragment = true}),
            "<style>@media x{}<\\/style></style><p></p>");
  EXPECT_EQ(f.write({.atRulesText = std::string_view(""), .fragment = true}), "<p></p>");
}

// Parsed HTML written back out under the inliner's rules.
TEST(OutputPolicy, GoldenParsedDocuments) {
  struct Case {
    std::string_view html;
    OutputRules rules;
    std::string_view expected;
  };
  // These compare the whole output, including the html, head and body elements the parser supplies
  // and the end tags the input leaves out.
  const Case cases[] = {
      {"<head><style>p{}</style><style data-velarn=keep>q{}</style><link rel=stylesheet href=a.css>"
       "<link rel=icon href=i.png></head><body><svg><style>s{}</style></svg>",
       {},
       "<html><head><style data-velarn=\"keep\">q{}</style><link rel=\"icon\" href=\"i.png\"></head>"
       "<body><svg></svg></body></html>"},
      {"<html><head><title>t</title></head><body>x", {.atRulesText = std::string_view("@media print{p{}}")},
       "<html><head><style>@media print{p{}}</style><title>t</title></head><body>x</body></html>"},
      {"<p>a<svg><style>a>b{}</style></svg>", {.keepStyleTags = true},
       "<html><head></head><body><p>a<svg><style>a&gt;b{}</style></svg></p></body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(inlineWith(c.html, c.rules), c.expected);
  }
  // The fragment's own style element is dropped as in a document, and the at-rules take the
  // leading place before the paragraph.
  EXPECT_EQ(inlineWith("<style>p{}</style><p>a", {.atRulesText = std::string_view("@media x{}")}, InliningMode::Fragment),
            "<style>@media x{}</style><p>a</p>");
}

}  // namespace
}  // namespace velarn
