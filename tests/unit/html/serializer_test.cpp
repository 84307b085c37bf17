#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "html/escape.h"
#include "html/parser.h"
#include "html/serializer.h"
#include "support/html_trees.h"
#include "support/paths.h"

namespace velarn::html {
namespace {

// Builds small trees by hand.
class Tree : public testing::HtmlTree {
 public:
  std::string write(SerializeOptions options = {}, StyleWriter* styles = nullptr) {
    std::string out;
    auto r = serializeDocument(doc, styles, options, out);
    EXPECT_TRUE(r.has_value());
    return out;
  }
};

// Stands in for the inliner: leaves out the elements it is told to, hands out fixed
// declaration texts per element, shows the existing style text it was given and
// writes fixed markup after chosen start tags.
class FakeStyles final : public testing::FixedStyles {
 public:
  bool skipElement(NodeId element, const ElementData&) override {
    asked.push_back(element.value());
    return skipped.count(element.value()) != 0;
  }
  void afterStartTag(NodeId element, const ElementData&, std::string& out) override {
    auto it = after.find(element.value());
    if (it != after.end()) out.append(it->second);
  }

  std::set<uint32_t> skipped;
  std::map<uint32_t, std::string> after;
  std::vector<uint32_t> asked;
};

TEST(HtmlSerializer, NodeKinds) {
  Tree t;
  NodeId dt = t.doc.createDoctype("html");
  t.doc.append(documentId, dt);
  t.doc.append(documentId, t.doc.createComment(" a < & b "));
  t.doc.append(documentId, t.doc.createProcessingInstruction("xml", "version=1"));
  NodeId p = t.el("p");
  t.text(p, "x");
  EXPECT_EQ(t.write(), "<!DOCTYPE html><!-- a < & b --><?xml version=1><p>x</p>");
}

TEST(HtmlSerializer, TextEscapingAndRawTextElements) {
  struct Case {
    std::string_view element;
    Atom ns;
    std::string_view expected;
  };
  const std::string_view text = "a < b & c > \"d\"\xC2\xA0" "e\xC2\xA9";
  const Case cases[] = {
      {"p", atoms::ns_html, "<p>a &lt; b &amp; c &gt; \"d\"&nbsp;e\xC2\xA9</p>"},
      {"script", atoms::ns_html, "<script>a < b & c > \"d\"\xC2\xA0" "e\xC2\xA9</script>"},
      {"noscript", atoms::ns_html, "<noscript>a < b & c > \"d\"\xC2\xA0" "e\xC2\xA9</noscript>"},
      {"xmp", atoms::ns_html, "<xmp>a < b & c > \"d\"\xC2\xA0" "e\xC2\xA9</xmp>"},
      {"iframe", atoms::ns_html, "<iframe>a < b & c > \"d\"\xC2\xA0" "e\xC2\xA9</iframe>"},
      {"noembed", atoms::ns_html, "<noembed>a < b & c > \"d\"\xC2\xA0" "e\xC2\xA9</noembed>"},
      {"noframes", atoms::ns_html, "<noframes>a < b & c > \"d\"\xC2\xA0" "e\xC2\xA9</noframes>"},
      // Nothing ends plaintext: no end tags are written after it.
      {"plaintext", atoms::ns_html, "<plaintext>a < b & c > \"d\"\xC2\xA0" "e\xC2\xA9"},
      {"textarea", atoms::ns_html, "<textarea>a &lt; b &amp; c &gt; \"d\"&nbsp;e\xC2\xA9</textarea>"},
      // Not HTML: no raw text.
      {"script", atoms::ns_svg, "<script>a &lt; b &amp; c &gt; \"d\"&nbsp;e\xC2\xA9</script>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    Tree t;
    NodeId e = t.el(documentId, c.element, {}, c.ns);
    t.text(e, text);
    EXPECT_EQ(t.write(), c.expected);
  }
  // Text directly under the document node uses the root record: escaped.
  Tree t;
  t.text(documentId, "<&>");
  EXPECT_EQ(t.write(), "&lt;&amp;&gt;");
}

TEST(HtmlSerializer, AttributesClassFirstEscapedAndPrefixed) {
  Tree t;
  NodeId d = t.el("div", {{"id", "x"}, {"class", "y & \"z\""}, {"title", "a\"b&c<d>\xC2\xA0"}});
  (void)d;
  // `class` leaves the list and the last attribute takes its place.
  EXPECT_EQ(t.write(), "<div class=\"y &amp; &quot;z&quot;\" id=\"x\" title=\"a&quot;b&amp;c<d>&nbsp;\"></div>");

  Tree n;
  std::vector<Attribute> attrs = {
      {{Atom(), atoms::ns_xml, n.doc.atoms().intern("lang")}, "en"},
      {{Atom(), atoms::ns_xlink, atoms::href}, "#a"},
      {{Atom(), atoms::ns_xmlns, atoms::xmlns}, "http://www.w3.org/2000/svg"},
      {{Atom(), atoms::ns_xmlns, atoms::xlink}, "http://www.w3.org/1999/xlink"},
      {{Atom(), atoms::ns_html, atoms::id}, "h"},
      {{Atom(), atoms::ns_svg, atoms::id}, "s"},
      {QualifiedName::attribute(atoms::width), "1"},
  };
  NodeId svg = n.doc.createElement({Atom(), atoms::ns_svg, atoms::svg}, attrs);
  n.doc.append(documentId, svg);
  EXPECT_EQ(n.write(),
            "<svg xml:lang=\"en\" xlink:href=\"#a\" xmlns=\"http://www.w3.org/2000/svg\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\" unknown_namespace:id=\"h\" unknown_namespace:id=\"s\" "
            "width=\"1\"></svg>");
}

// Start tags whose names and values take every length up to past two blocks, with
// names that are static and not, a class that does and does not need escaping (the
// last attribute takes the class's place in the list), an escaped value and a `style`
// that receives declarations at every position.
TEST(HtmlSerializer, StartTagsOfEveryShape) {
  for (size_t len = 0; len <= 40; ++len) {
    const std::string plain(len, 'v');
    const std::string special = plain + "&";
    for (std::string_view tag : {"td", "x-custom-element"}) {
      Tree t;
      t.el(tag, {{"align", plain}, {"data-q", plain}, {"class", len % 2 ? plain : special}, {"title", special},
                 {"width", plain}});
      const std::string cls = len % 2 ? plain : plain + "&amp;";
      EXPECT_EQ(t.write(), "<" + std::string(tag) + " class=\"" + cls + "\" align=\"" + plain + "\" data-q=\"" +
                               plain + "\" width=\"" + plain + "\" title=\"" + plain + "&amp;\"></" +
                               std::string(tag) + ">")
          << len << " " << tag;
    }
    for (size_t at = 0; at < 3; ++at) {
      Tree t;
      std::vector<std::pair<std::string_view, std::string_view>> attrs = {{"id", plain}, {"width", plain}};
      attrs.insert(attrs.begin() + static_cast<std::ptrdiff_t>(at), {"style", "a:b"});
      NodeId p = t.el("p", attrs);
      FakeStyles styles;
      styles.styles[p.value()] = "c:" + plain;
      std::vector<std::string> parts = {" id=\"" + plain + "\"", " width=\"" + plain + "\""};
      parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), " style=\"c:" + plain + "|a:b\"");
      EXPECT_EQ(t.write({}, &styles), "<p" + parts[0] + parts[1] + parts[2] + "></p>") << len << " " << at;
    }
  }
}

TEST(HtmlSerializer, VoidElementsAndWhatLiesBelowThem) {
  Tree t;
  NodeId p = t.el("p");
  t.el(p, "br");
  t.el(p, "img", {{"src", "a.png"}});
  NodeId svg = t.el(p, "svg", {}, atoms::ns_svg);
  t.el(svg, "path", {}, atoms::ns_svg);
  // The parser never nests below a void element; a hand-built tree does. Elements
  // below it write no tags, other nodes are written.
  NodeId hr = t.el(p, "hr");
  NodeId b = t.el(hr, "b", {{"id", "i"}});
  t.text(b, "x<");
  NodeId s = t.el(hr, "script");
  t.text(s, "<raw>");
  EXPECT_EQ(t.write(), "<p><br><img src=\"a.png\"><svg><path></path></svg><hr>x&lt;<raw></p>");
}

TEST(HtmlSerializer, FragmentModeSkipsHtmlElements) {
  Tree t;
  NodeId html = t.el("html");
  t.text(t.el(html, "b"), "inside");
  t.text(t.el("p"), "a");
  NodeId div = t.el("div");
  t.el(div, "html", {}, atoms::ns_svg);
  EXPECT_EQ(t.write({.fragment = true}), "<p>a</p><div></div>");
  EXPECT_EQ(t.write(), "<html><b>inside</b></html><p>a</p><div><html></html></div>");
}

TEST(HtmlSerializer, StyleAttributesComeFromTheStyleWriter) {
  Tree t;
  NodeId a = t.el("p", {{"id", "a"}});                            // collected, no style attribute
  NodeId b = t.el("p", {{"style", "margin:0"}, {"id", "b"}});     // collected and existing
  NodeId c = t.el("p", {{"style", "color red"}});                 // nothing collected: unchanged
  NodeId d = t.el("p");                                           // empty collection
  NodeId f = t.el("p", {{"class", "k"}});                         // quote and ampersand get escaped
  NodeId style = t.el("style");
  NodeId inside = t.el(style, "b");
  FakeStyles styles;
  styles.styles = {{a.value(), "color: red"}, {b.value(), "color: blue"}, {d.value(), ""},
                   {f.value(), "content: 'a&amp;b' \xC2\xA0\""}, {style.value(), "x"}, {inside.value(), "y"}};
  styles.skipped = {style.value()};
  EXPECT_EQ(t.write({}, &styles),
            "<p id=\"a\" style=\"color: red\"></p><p style=\"color: blue|margin:0\" id=\"b\"></p>"
            "<p style=\"color red\"></p><p style=\"\"></p>"
            "<p class=\"k\" style=\"content: 'a&amp;amp;b' &nbsp;&quot;\"></p>");
  // A skipped element is not asked for declarations, and what it holds is not visited.
  EXPECT_EQ(styles.asked, (std::vector<uint32_t>{a.value(), b.value(), c.value(), d.value(), f.value(), style.value()}));
  EXPECT_EQ(styles.taken, (std::vector<uint32_t>{a.value(), b.value(), c.value(), d.value(), f.value()}));
}

TEST(HtmlSerializer, MarkupAfterStartTagsComesFromTheStyleWriter) {
  Tree t;
  NodeId head = t.el("head");
  t.el(head, "meta", {{"charset", "utf-8"}});
  NodeId br = t.el("br");
  NodeId below = t.el(br, "i");  // below a void element: no tags of its own
  FakeStyles styles;
  styles.after = {{head.value(), "<!--h-->"}, {br.value(), "[br]"}, {below.value(), "[i]"}};
  EXPECT_EQ(t.write({}, &styles), "<head><!--h--><meta charset=\"utf-8\"></head><br>[br][i]");
  // Without a writer, everything is written as it stands.
  EXPECT_EQ(t.write(), "<head><meta charset=\"utf-8\"></head><br>");
}

TEST(HtmlSerializer, BrokenStyleAttributeEndsTheWalk) {
  Tree t;
  t.text(t.el("p"), "before");
  NodeId bad = t.el("p", {{"style", "broken"}});
  t.text(bad, "never");
  t.el("p");
  FakeStyles styles;
  styles.styles = {{bad.value(), ""}};
  std::string out;
  auto r = serializeDocument(t.doc, &styles, {}, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), InlineError::parse("Unexpected token: Ident(\"broken\")"));
  EXPECT_EQ(out.find("never"), std::string::npos);
  EXPECT_EQ(out.rfind("<p>before</p>", 0), 0u);
}

class CollectingSink final : public ByteSink {
 public:
  Result<void> write(std::string_view bytes) override {
    ++writes;
    if (failAfter >= 0 && writes > failAfter) return Unexpected(InlineError::io("No space left on device"));
    data.append(bytes);
    return {};
  }
  std::string data;
  int writes = 0;
  int failAfter = -1;
};

TEST(HtmlSerializer, SinkGetsTheSameBytesInChunksAndItsFailureEndsTheWalk) {
  Tree t;
  NodeId body = t.el("body");
  for (int i = 0; i < 20000; ++i) t.text(t.el(body, "p", {{"title", "a&b"}}), "text & more");
  std::string direct = t.write();

  CollectingSink sink;
  std::string staging;
  ASSERT_TRUE(serializeDocument(t.doc, nullptr, {}, staging, &sink).has_value());
  EXPECT_EQ(sink.data, direct);
  EXPECT_TRUE(staging.empty());
  EXPECT_GT(sink.writes, 2);

  CollectingSink failing;
  failing.failAfter = 1;
  staging.clear();
  auto r = serializeDocument(t.doc, nullptr, {}, staging, &failing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), InlineError::io("No space left on device"));
  EXPECT_EQ(failing.writes, 2);
  EXPECT_EQ(direct.rfind(failing.data, 0), 0u);
}

TEST(HtmlSerializer, MillionDeepNestingNeedsNoNativeStack) {
  constexpr int kDepth = 1000000;
  Tree t;
  NodeId parent = documentId;
  for (int i = 0; i < kDepth; ++i) parent = t.el(parent, i % 2 ? "b" : "div");
  t.text(parent, "x");
  std::string out = t.write();
  EXPECT_EQ(out.size(), size_t{kDepth / 2} * (5 + 3 + 6 + 4) + 1);
  EXPECT_EQ(out.substr(0, 8), "<div><b>");
  EXPECT_EQ(out.find("x</b></div></b>"), size_t{kDepth / 2} * 8);
}

// Parsed HTML written back out: the cases where parsing and writing meet.
TEST(HtmlSerializer, GoldenParsedDocuments) {
  struct Case {
    std::string_view html;
    SerializeOptions options;
    std::string_view expected;
  };
  const Case cases[] = {
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\"><p>a &lt; b &amp; c &gt; d&nbsp;\"e\"",
       {}, "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\"><html><head></head><body><p>a &lt; b "
           "&amp; c &gt; d&nbsp;\"e\"</p></body></html>"},
      {"<script>if (a < b && c > d) x = \"&amp;\";</script><noscript><b>a</b> & b</noscript>", {},
       "<html><head><script>if (a < b && c > d) x = \"&amp;\";</script><noscript><b>a</b> & b</noscript></head>"
       "<body></body></html>"},
      {"<div id=x class=y title='a\"b&amp;c<d'>", {},
       "<html><head></head><body><div class=\"y\" id=\"x\" title=\"a&quot;b&amp;c<d\"></div></body></html>"},
      {"<p>a<br/>b<img src=x.png><svg><path d=\"M0\"/><style>a>b{}</style></svg>", {},
       "<html><head></head><body><p>a<br>b<img src=\"x.png\"><svg><path d=\"M0\"></path><style>a&gt;b{}</style>"
       "</svg></p></body></html>"},
      {"<svg><a xlink:href=#t xml:lang=en></a></svg>", {},
       "<html><head></head><body><svg><a xlink:href=\"#t\" xml:lang=\"en\"></a></svg></body></html>"},
      // The line feed the tree builder drops after these start tags is written back
      // when the content begins with one; otherwise none is added.
      {"<textarea>\n\nx</textarea><pre>\n\ny</pre><listing>\n\nz</listing><pre>\nw</pre>", {},
       "<html><head></head><body><textarea>\n\nx</textarea><pre>\n\ny</pre><listing>\n\nz</listing><pre>w</pre>"
       "</body></html>"},
      {"<?php echo 1 ?><!-- c --><p>x", {},
       "<!--?php echo 1 ?--><!-- c --><html><head></head><body><p>x</p></body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    Document doc = parseDocument(c.html, 32);
    std::string out;
    ASSERT_TRUE(serializeDocument(doc, nullptr, c.options, out).has_value());
    EXPECT_EQ(out, c.expected);
  }
}

// Each doctype form is written so that it reads back as the same doctype, in the same
// mode: in quirks mode a `table` start tag leaves an open `p` open, so "<p><table>"
// shows the mode in the tree.
TEST(HtmlSerializer, DoctypeForms) {
  struct Case {
    std::string_view doctype, written;
    bool quirks;
  };
  const Case cases[] = {
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
       false},
      // Without a system identifier this public identifier selects quirks mode: it stays without.
      {"<!doctype HTML public \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", true},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"\">",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"\">", false},
      {"<!DOCTYPE html SYSTEM 'about:legacy-compat'>", "<!DOCTYPE html SYSTEM \"about:legacy-compat\">", false},
      {"<!DOCTYPE html PUBLIC \"\">", "<!DOCTYPE html PUBLIC \"\">", false},
      {"<!DOCTYPE html>", "<!DOCTYPE html>", false},
      {"<!DOCTYPE html >", "<!DOCTYPE html>", false},
      // An identifier holding a double quote goes between apostrophes.
      {"<!DOCTYPE html PUBLIC 'a\"b' 'c\"d'>", "<!DOCTYPE html PUBLIC 'a\"b' 'c\"d'>", false},
      {"<!DOCTYPE html SYSTEM \"it's\">", "<!DOCTYPE html SYSTEM \"it's\">", false},
      {"<!DOCTYPE html PUBLIC \"-//W3O//DTD W3 HTML 3.0//EN//\">", "<!DOCTYPE html PUBLIC \"-//W3O//DTD W3 HTML 3.0//EN//\">",
       true},
      // Other names, or none, select quirks mode by themselves.
      {"<!DOCTYPE potato SYSTEM \"taco\">", "<!DOCTYPE potato SYSTEM \"taco\">", true},
      {"<!DOCTYPE>", "<!DOCTYPE >", true},
      // A doctype the tokenizer cut short forces quirks mode; the written one does too.
      {"<!DOCTYPE html PUBLIC \"abc>", "<!DOCTYPE html PUBLIC \"abc>", true},
      {"<!DOCTYPE html PUBLIC \"p\" \"s", "<!DOCTYPE html PUBLIC \"p\" \"s>", true},
      {"<!DOCTYPE html SYSTEM 'it\"s>", "<!DOCTYPE html SYSTEM 'it\"s>", true},
      {"<!DOCTYPE html bogus>", "<!DOCTYPE html PUBLIC>", true},
      {"<!DOCTYPE html PUBLIC x>", "<!DOCTYPE html PUBLIC>", true},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doctype);
    // A doctype cut short at the end of the input takes what follows into it; the
    // markup is written after it then.
    const bool open = c.doctype.ends_with("\"s");
    std::string html = std::string(c.doctype) + (open ? "" : "<p><table></table>");
    Document doc = parseDocument(html, 32);
    std::string out;
    ASSERT_TRUE(serializeDocument(doc, nullptr, {}, out).has_value());
    EXPECT_EQ(out.substr(0, c.written.size()), c.written);
    if (!open) {
      const std::string_view body = c.quirks ? "<body><p><table></table></p></body>" : "<body><p></p><table></table></body>";
      EXPECT_NE(out.find(body), std::string::npos) << out;
    }
    // Read back, it is the same document.
    Document reread = parseDocument(out, 32);
    std::string again;
    ASSERT_TRUE(serializeDocument(reread, nullptr, {}, again).has_value());
    EXPECT_EQ(again, out);
  }
  // A hand-built doctype with a name only.
  Document doc = Document::withCapacity(4);
  doc.append(documentId, doc.createDoctype("html"));
  std::string out;
  ASSERT_TRUE(serializeDocument(doc, nullptr, {}, out).has_value());
  EXPECT_EQ(out, "<!DOCTYPE html>");
}

// Trees that no markup gives back as they are: what is written instead, and that it
// reads back as what was written.
TEST(HtmlSerializer, WhatNoMarkupGivesBack) {
  struct Case {
    std::string_view html, body;
  };
  const Case cases[] = {
      // Fostered into MathML text: an HTML mglyph would come back as MathML, and its
      // style's text as markup.
      {"<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
       "<math><mtext><table></table></mtext></math>"},
      {"<math><mi><table><malignmark><b>x", "<math><mi><table></table></mi></math>"},
      // Other HTML elements fostered there read back as HTML: kept.
      {"<math><mtext><table><p>x", "<math><mtext><p>x</p><table></table></mtext></math>"},
      // A plaintext element that something follows, or that holds an element.
      {"<table><plaintext>a</table>b", "<table></table>"},
      {"<p><a><plaintext>b", "<p><a></a></p>"},
      // A script whose text "</script>" would not end (the input ended inside
      // "<!--<script"): written without end tags after it; one that a "</script" or
      // "-->" closed again is written as usual.
      {"<p><script><!--<SCRIPT/x", "<p><script><!--<SCRIPT/x"},
      {"<p><script><!--<script></script>x</script>", "<p><script><!--<script></script>x</script></p>"},
      {"<p><script><!--<script>--></script>", "<p><script><!--<script>--></script></p>"},
      {"<p><script><!--<scripts></script>", "<p><script><!--<scripts></script></p>"},
      // A form inside a form: its content, without its own tags.
      {"<form id=a><div></form><form id=b><input name=x></form>", "<form id=\"a\"><div><input name=\"x\"></div></form>"},
      {"<form><table></form><form></table>", "<form><table></table></form>"},
      {"<form><template><form id=t></form></template></form>",
       "<form><template><form id=\"t\"></form></template></form>"},
      // A byte order mark that would begin the output (a reader drops it there).
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      // A carriage return from a reference stays one.
      {"<p title='a&#13;b'>c&#13;d</p>", "<p title=\"a&#13;b\">c&#13;d</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    Document doc = parseDocument(c.html, 32);
    std::string out;
    ASSERT_TRUE(serializeDocument(doc, nullptr, {}, out).has_value());
    const std::string_view prefix = "<html><head></head><body>", suffix = "</body></html>";
    std::string_view body(out);
    if (body.starts_with(prefix)) body.remove_prefix(prefix.size());
    if (body.ends_with(suffix)) body.remove_suffix(suffix.size());
    EXPECT_EQ(body, c.body);
    Document reread = parseDocument(out, 32);
    std::string again;
    ASSERT_TRUE(serializeDocument(reread, nullptr, {}, again).has_value());
    EXPECT_EQ(again, out);
  }
  // In head, the same: nothing follows it.
  Document doc = parseDocument("<script><!--<script x", 32);
  std::string out;
  ASSERT_TRUE(serializeDocument(doc, nullptr, {}, out).has_value());
  EXPECT_EQ(out, "<html><head><script><!--<script x");
  // A hand-built tree with something after such a script leaves the script out.
  Document built = Document::withCapacity(8);
  NodeId script = built.createElement(QualifiedName::html(atoms::script), {});
  built.append(documentId, script);
  built.append(script, built.createText("<!--<script "));
  built.append(documentId, built.createComment("after"));
  out.clear();
  ASSERT_TRUE(serializeDocument(built, nullptr, {}, out).has_value());
  EXPECT_EQ(out, "<!--after-->");
}

TEST(HtmlSerializer, LeadingByteOrderMarkIsAReference) {
  Document doc = parseFragment("&#xFEFF;a<b>\xEF\xBB\xBF</b>", 16);
  std::string out;
  ASSERT_TRUE(serializeDocument(doc, nullptr, {.fragment = true}, out).has_value());
  EXPECT_EQ(out, "&#65279;a<b>\xEF\xBB\xBF</b>");
  Document reread = parseFragment(out, 16);
  std::string again;
  ASSERT_TRUE(serializeDocument(reread, nullptr, {.fragment = true}, again).has_value());
  EXPECT_EQ(again, out);
}

TEST(HtmlSerializer, NoscriptFollowsTheScriptingFlag) {
  // With scripting on (how documents are parsed) noscript holds text, written raw;
  // a tree built with scripting off holds markup there, and its text is escaped.
  Tree t;
  NodeId noscript = t.el("noscript");
  t.text(noscript, "<b>&amp;");
  EXPECT_EQ(t.write(), "<noscript><b>&amp;</noscript>");
  EXPECT_EQ(t.write({.scripting = false}), "<noscript>&lt;b&gt;&amp;amp;</noscript>");
}

TEST(HtmlSerializer, GoldenParsedFragments) {
  struct Case {
    std::string_view html;
    SerializeOptions options;
    std::string_view expected;
  };
  const Case cases[] = {
      {"<p>a</p><p>b</p>", {.fragment = true}, "<p>a</p><p>b</p>"},
      {"<html><body class=x><p>a", {.fragment = true}, "<p>a</p>"},
      {"text & <b>bold</b>", {.fragment = true}, "text &amp; <b>bold</b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    Document doc = parseFragment(c.html, 32);
    std::string out;
    ASSERT_TRUE(serializeDocument(doc, nullptr, c.options, out).has_value());
    EXPECT_EQ(out, c.expected);
  }
}

TEST(HtmlSerializer, ParsedMillionDeepNesting) {
  std::string html;
  for (int i = 0; i < 1000000; ++i) html += "<div>";
  Document doc = parseDocument(html, 32);
  std::string out;
  ASSERT_TRUE(serializeDocument(doc, nullptr, {}, out).has_value());
  EXPECT_EQ(out.rfind("<html><head></head><body><div><div>", 0), 0u);
  EXPECT_TRUE(out.ends_with("</div></div></body></html>"));
}

// One line per node in document order.
std::string canonicalTree(const Document& doc) {
  std::string out;
  std::vector<std::pair<NodeId, int>> stack = {{documentId, 0}};
  while (!stack.empty()) {
    auto [id, depth] = stack.back();
    stack.pop_back();
    const Node& n = doc.node(id);
    out.append(static_cast<size_t>(depth), ' ');
    if (n.isText()) {
      out.append("\"").append(doc.text(n));
    } else {
      velarn::testing::appendNodeLine(doc, n, out);
    }
    out.push_back('\n');
    std::vector<NodeId> children;
    for (NodeId c : doc.children(id)) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return out;
}

// Reading what was written gives the same tree again, for every corpus document.
TEST(HtmlSerializer, CorpusRoundTripKeepsTheTree) {
  auto dir = velarn::testing::corpusDir();
  VELARN_REQUIRE_DIR(dir, "corpus");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".html") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    Document original = parseDocument(velarn::testing::readFile(file.string()), 32);
    std::string written;
    ASSERT_TRUE(serializeDocument(original, nullptr, {}, written).has_value());
    Document reread = parseDocument(written, 32);
    EXPECT_EQ(canonicalTree(reread), canonicalTree(original));
  }
}

// The scan works in 16- and 8-byte steps: put the special byte at every position
// around those boundaries.
TEST(HtmlEscape, SpecialBytesAtEveryOffset) {
  for (size_t len = 0; len < 40; ++len) {
    for (size_t pos = 0; pos <= len; ++pos) {
      std::string in(len, 'x');
      std::string text, attr;
      if (pos < len) in[pos] = '&';
      appendEscapedText(text, in);
      appendEscapedAttribute(attr, in);
      std::string expected = in;
      if (pos < len) expected.replace(pos, 1, "&amp;");
      ASSERT_EQ(text, expected) << len << " " << pos;
      ASSERT_EQ(attr, expected) << len << " " << pos;
      for (char special : {'<', '>', '"', '\xC2'}) {
        if (pos < len) in[pos] = special;
        const bool inText = pos < len && special != '"';
        const bool inAttribute = pos < len && special != '<' && special != '>';
        ASSERT_EQ(findTextSpecial(in), inText ? pos : len) << len << " " << pos << " " << special;
        ASSERT_EQ(findAttributeSpecial(in), inAttribute ? pos : len) << len << " " << pos << " " << special;
      }
    }
  }
  struct Case {
    std::string_view in, text, attr;
  };
  const Case cases[] = {
      {"", "", ""},
      {"\xC2", "\xC2", "\xC2"},                                  // truncated lead byte at the end
      {"\xC2\xA9\xC2\xA0", "\xC2\xA9&nbsp;", "\xC2\xA9&nbsp;"},  // only U+00A0 is replaced
      {"0123456789abcde\xC2\xA0", "0123456789abcde&nbsp;", "0123456789abcde&nbsp;"},  // split over a block
      {"<\">&", "&lt;\"&gt;&amp;", "<&quot;>&amp;"},
      {"plain text with no specials at all, longer than a block", "plain text with no specials at all, longer than a block",
       "plain text with no specials at all, longer than a block"},
      // NUL bytes (a short input is scanned from a zero-filled copy) and CR in short inputs.
      {std::string_view("\0&\0", 3), std::string_view("\0&amp;\0", 7), std::string_view("\0&amp;\0", 7)},
      {std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 15), std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 15),
       std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 15)},
      {"a\rb", "a&#13;b", "a&#13;b"},
      {"\r", "&#13;", "&#13;"},
      {"x\xC2\xA0y", "x&nbsp;y", "x&nbsp;y"},
  };
  for (const Case& c : cases) {
    std::string text, attr;
    appendEscapedText(text, c.in);
    appendEscapedAttribute(attr, c.in);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(attr, c.attr);
  }
}

}  // namespace
}  // namespace velarn::html
