// The Document that parseDocument / parseFragment build: recorded elements, ids,
// text merging, attribute merging, the fragment layout and sink layers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/document_sink.h"
#include "html/parser.h"
#include "support/html_trees.h"

namespace velarn::html {
namespace {

using namespace std::literals;
using testing::documentOutline;
using testing::outline;

// Local names in the order of the ids given; an element without a name yields an empty string.
std::vector<std::string> names(const Document& doc, const std::vector<NodeId>& ids) {
  std::vector<std::string> out;
  for (NodeId id : ids) out.emplace_back(doc.element(id).name.local.text());
  return out;
}

// Takes the first match in elements() order. When nothing matches, idOut keeps the value the
// caller gave it.
const ElementData& firstNamed(const Document& doc, Atom local, NodeId* idOut = nullptr) {
  for (NodeId id : doc.elements()) {
    if (doc.element(id).name.local == local) {
      if (idOut) *idOut = id;
      return doc.element(id);
    }
  }
  ADD_FAILURE() << "no element " << local.text();
  // ADD_FAILURE does not leave the function, so a static element gives the returned reference
  // something that outlives the call.
  static ElementData none;
  return none;
}

TEST(DocumentSink, EmptyInput) {
  Document doc = parseDocument("", 0);
  EXPECT_EQ(documentOutline(doc), "html(head,body)");
  EXPECT_EQ(names(doc, doc.elements()), (std::vector<std::string>{"html", "head", "body"}));

  Document fragment = parseFragment("", 0);
  EXPECT_EQ(documentOutline(fragment), "html");
  // A fragment records two elements even without input: the nameless context element with id 2,
  // then the root. The context has no parent, which is why the outline shows only "html".
  ASSERT_EQ(fragment.elements().size(), 2u);
  EXPECT_EQ(fragment.elements()[0], NodeId(2));
  EXPECT_TRUE(fragment.element(NodeId(2)).name.local.empty());
  EXPECT_FALSE(fragment.node(NodeId(2)).parent);
  EXPECT_EQ(fragment.elements()[1], fragmentRootId);
}

TEST(DocumentSink, FragmentLayout) {
  Document doc = parseFragment("<p>a</p><p>b</p>", 0);
  std::vector<NodeId> top;
  for (NodeId c : doc.children(documentId)) top.push_back(c);
  // The root and the two paragraphs are siblings under the document; the parsed content does not
  // go inside the root, which stays empty.
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0], fragmentRootId);
  EXPECT_FALSE(doc.node(fragmentRootId).firstChild);
  EXPECT_EQ(documentOutline(doc), "html p(#t:a) p(#t:b)");
  EXPECT_EQ(names(doc, doc.elements()), (std::vector<std::string>{"", "html", "p", "p"}));
  EXPECT_EQ(doc.elements()[0], NodeId(2));
  EXPECT_EQ(doc.elements()[1], NodeId(3));
  // The fragment is body content: head-only and document-level tags do not apply.
  EXPECT_EQ(documentOutline(parseFragment("<title>t</title>x<body class=b>y", 0)),
            "html title(#t:t) #t:xy");
}

TEST(DocumentSink, TextMergingAndComments) {
  // The sv suffix carries the length, so the text after the embedded NUL is parsed too. The NUL
  // itself is dropped, and the pieces around the two character references join into the single
  // text "x&y<zw".
  Document doc = parseDocument("<p>a<!--c-->b</p><p>x&amp;y&lt;z\0w</p>"sv, 0);
  EXPECT_EQ(documentOutline(doc), "html(head,body(p(#t:a,#c:c,#t:b),p(#t:x&y<zw)))");
  // Foster-parented text merges with the text before the table.
  Document fostered = parseDocument("<div>a<table>b<tr>c</table></div>", 0);
  // "b" stands directly in the table and "c" directly in a row, so both move out in front of the
  // table and join "a" as "abc".
  EXPECT_EQ(documentOutline(fostered), "html(head,body(div(#t:abc,table(tbody(tr)))))");
}

TEST(DocumentSink, DoctypeKeepsItsIdentifiers) {
  Document doc = parseDocument(
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"><p>",
      0);
  EXPECT_EQ(documentOutline(doc), "!html html(head,body(p))");
  EXPECT_EQ(documentOutline(parseDocument("<!DOCTYPE>", 0)), "! html(head,body)");

  struct Case {
    std::string_view html, name, publicId, systemId;
    bool hasPublic, hasSystem, forceQuirks;
  };
  // The has flags tell an absent identifier from an empty one, as SYSTEM "" shows. In the case
  // with the unclosed quote, ">" ends the identifier: "p" is kept and forceQuirks is set.
  const Case cases[] = {
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\">", "html",
       "-//W3C//DTD XHTML 1.0 Strict//EN", "x.dtd", true, true, false},
      {"<!DOCTYPE HTML PUBLIC 'p'>", "html", "p", "", true, false, false},
      {"<!DOCTYPE html SYSTEM \"\">", "html", "", "", false, true, false},  // present, though empty
      {"<!DOCTYPE html>", "html", "", "", false, false, false},
      {"<!DOCTYPE html PUBLIC \"p>", "html", "p", "", true, false, true},
      {"<!DOCTYPE html x>", "html", "", "", false, false, true},
      {"<!DOCTYPE>", "", "", "", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    Document d = parseDocument(c.html, 0);
    // Must hold before the next line dereferences firstChild, hence ASSERT and not EXPECT.
    ASSERT_TRUE(d.node(documentId).firstChild);
    const auto* dt = d.node(*d.node(documentId).firstChild).doctype();
    ASSERT_NE(dt, nullptr);
    EXPECT_EQ(dt->name, c.name);
    EXPECT_EQ(dt->publicId, c.publicId);
    EXPECT_EQ(dt->systemId, c.systemId);
    EXPECT_EQ(dt->hasPublicId, c.hasPublic);
    EXPECT_EQ(dt->hasSystemId, c.hasSystem);
    EXPECT_EQ(dt->forceQuirks, c.forceQuirks);
  }
}

TEST(DocumentSink, RepeatedBodyAddsMissingAttributes) {
  Document doc = parseDocument("<body id=a><body id=b title=t class=c>", 0);
  // A placeholder id that firstNamed() overwrites.
  NodeId body(1);
  const ElementData& e = firstNamed(doc, atoms::body, &body);
  std::string_view v;
  ASSERT_TRUE(doc.attributeValue(body, atoms::id, v));
  EXPECT_EQ(v, "a");
  ASSERT_TRUE(doc.attributeValue(body, atoms::title, v));
  EXPECT_EQ(v, "t");
  // These are id and title; the class is held in classAttribute and is not counted here.
  EXPECT_EQ(doc.attributes(body).size(), 2u);
  // A body without class takes the repeated tag's class as its ClassAttribute.
  EXPECT_TRUE(e.hasClass);
  EXPECT_EQ(e.classAttribute.value, "c");

  Document kept = parseDocument("<body class=x><body class=y id=i>", 0);
  const ElementData& k = firstNamed(kept, atoms::body);
  EXPECT_EQ(k.classAttribute.value, "x");
  // Index 2 is the body, after html and head. The ignored class must not turn up as an ordinary
  // attribute either.
  for (const Attribute& a : kept.attributes(kept.elements()[2])) EXPECT_NE(a.name.local, atoms::class_);
}

TEST(DocumentSink, MisnestedFormattingIsReparented) {
  Document doc = parseDocument("<b><p>x</b>y", 0);
  EXPECT_EQ(documentOutline(doc), "html(head,body(b,p(b(#t:x),#t:y)))");
  // Elements are listed in creation order: the second "b", made when </b> is met with the
  // paragraph still open, comes last although it sits inside "p".
  EXPECT_EQ(names(doc, doc.elements()), (std::vector<std::string>{"html", "head", "body", "b", "p", "b"}));
  Document aaa = parseDocument("<a><div><b>1</a>2</b>", 0);
  // At </a> the div is still open, so a new "a" inside it takes over "1" together with its "b";
  // "2" then gets a "b" of its own.
  EXPECT_EQ(documentOutline(aaa), "html(head,body(a,div(a(b(#t:1)),b(#t:2))))");
}

// The builder decides MathML annotation-xml integration points from the start tag
// itself (the sink is never asked), so HTML inside them stays HTML, as in browsers.
TEST(DocumentSink, AnnotationXmlWithHtmlEncodingHoldsHtml) {
  struct Case {
    const char* encoding;
    Atom ns;
  };
  // The encoding is matched without regard to case, as the second row shows. With any other value,
  // such as text/plain, the section stays in the MathML namespace.
  const Case cases[] = {{"text/html", atoms::ns_html}, {"Application/XHTML+XML", atoms::ns_html},
                        {"text/plain", atoms::ns_mathml}};
  for (const Case& c : cases) {
    Document doc = parseDocument(
        std::string("<math><annotation-xml encoding=\"") + c.encoding + "\"><section>x</section></annotation-xml>", 0);
    NodeId section(1);
    const ElementData& e = firstNamed(doc, atoms::section, &section);
    EXPECT_EQ(e.name.ns, c.ns) << c.encoding;
  }
}

TEST(DocumentSinkDeathTest, InvariantsAbortWithTheirMessages) {
  // Each EXPECT_DEATH statement runs in a child process, so the sink is still usable for the
  // second check. The comment node serves as a valid id that is not an element.
  DocumentSink sink(Document::withCapacity(0));
  NodeId comment = sink.createComment("x");
  EXPECT_DEATH(sink.elementName(comment), "Not an element");
  EXPECT_DEATH(sink.addAttributesIfMissing(comment, {}), "not an element");
}

// A layer sees every element on its way to the document's sink and changes nothing.
class CountingLayer final : public SinkLayer {
 public:
  // The inner sink assigns the id, and the layer must hand that same id back, since the parser
  // refers to the element by it afterwards. Recording it after the inner call leaves the ids in
  // creation order.
  NodeId createElement(const QualifiedName& name, AttributeList attributes, ElementFlags flags) override {
    NodeId id = inner().createElement(name, attributes, flags);
    created.push_back(id);
    return id;
  }
  void appendDoctype(const DoctypeData& doctype) override {
    ++doctypes;
    inner().appendDoctype(doctype);
  }
  std::vector<NodeId> created;
  int doctypes = 0;
};

TEST(DocumentSink, LayersSeeEveryCallbackAndChangeNothing) {
  const std::string_view html = "<!DOCTYPE html><table><b>x</b><tr><td>y</table><p>a<!--c--></p>";
  CountingLayer layer;
  Document layered = parseDocument(html, 0, InputLifetime::Transient, &layer);
  Document plain = parseDocument(html, 0);
  EXPECT_EQ(documentOutline(layered), documentOutline(plain));
  // Equality of the two lists means that no element bypassed the layer, none was reported twice,
  // and the order is the document's own.
  EXPECT_EQ(layer.created, layered.elements());
  EXPECT_EQ(layer.doctypes, 1);

  CountingLayer fragmentLayer;
  Document fragment = parseFragment("<tr><td>a", 0, InputLifetime::Transient, &fragmentLayer);
  // The same fragment is parsed without a layer to show that the layer left the tree as it was.
  EXPECT_EQ(documentOutline(fragment), documentOutline(parseFragment("<tr><td>a", 0)));
  // The context element is created through the layer too.
  ASSERT_FALSE(fragmentLayer.created.empty());
  // Id 2 is the context element, created before the root and before anything from the input.
  EXPECT_EQ(fragmentLayer.created.front(), NodeId(2));
  EXPECT_EQ(fragmentLayer.created, fragment.elements());
}

}  // namespace
}  // namespace velarn::html
