// Selector parser and matcher: any text is parsed as a selector list; when it
// parses, it is matched against every element of a small fixed document. Three
// ways of matching must agree: with the per-run memory of combinator outcomes and
// caches shared across inputs (as rule application shares them), without that
// memory and with fresh caches, and through rule application with and without
// the element index. The parser's quick reading of plain lists must build what
// its token reading builds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/check.h"
#include "html/element_ref.h"
#include "html/parser.h"
#include "inliner/rule_application.h"
#include "inliner/select.h"

namespace {

using velarn::html::Document;

// A title of a few kilobytes, long enough for the caches' index of long values.
std::string longTitle() {
  std::string t;
  for (int i = 0; t.size() < 6000; ++i) t += (i % 9 ? " a" : " B") + std::to_string(i % 97) + (i % 5 ? "b" : "-c");
  return t;
}

Document& fixture() {
  static const std::string html =
      "<!doctype html><html lang=en><head><title>t</title></head><body class='a b' title='" + longTitle() + "'>"
      "<i title='" + longTitle() + "aaaa'></i>";
  static Document doc = velarn::html::parseDocument(html + 
      "<div id=main class=box>\n <p class=a>one</p><!-- c --><p id=x title='a,b' lang=en-US> </p>"
      "<ul><li>1<li class='A a\xC2\xA0"
      "b'>2<li>3<li><ul><li class=a><li></ul></ul><a href>link</a><a name=n>no</a>"
      "<svg viewBox='0 0 1 1'><foreignObject><span>x</span></foreignObject><rect/></svg>"
      "<table><tr><td>c<td class=a><b><i class=a>d</i></b></table><input type=checkbox checked disabled>"
      "<div><div><div class=a><p></p><p class=b></p></div></div></div><p></p></div>"
      // Long class lists and many attributes, which the element index answers.
      "<p class='a b c d e f g h i j k l m n o p q r s t u v w x y z aa bb cc dd ee ff gg hh ii jj kk ll mm nn "
      "oo pp qq rr ss tt uu vv ww xx yy zz a0 b0 c0 d0 e0 f0 g0 h0 i0 j0 k0 l0 m0 n0 o0 p0 q0 r0 s0 t0 u0 v0 w0 "
      "x0 y0 z0 a1 b1 c1 d1 e1 f1 g1 h1 i1 j1 k1 l1 m1 n1 o1 p1 q1' id=y title=t lang=en a b c d e f g h i j k "
      "l=1 m=2 n o p q r s t><i class=b></i></p><svg a b c d e f g h i j k l m n o p q r xlink:href=#a href=#b "
      "xml:lang=fr><a xlink:href=#c class=x></a></svg></body></html>",
      64);
  return doc;
}

velarn::SelectorCaches& sharedCaches() {
  static velarn::SelectorCaches caches;
  return caches;
}

void compareMaps(const velarn::DocumentStyleMap& a, const velarn::DocumentStyleMap& b) {
  VELARN_CHECK(a.size() == b.size(), "index and scan select the same elements");
  for (size_t i = 0; i < a.size(); ++i) {
    VELARN_CHECK(a.entries()[i].first == b.entries()[i].first, "index and scan agree on order");
    VELARN_CHECK(a.entries()[i].second.size() == b.entries()[i].second.size(), "same declarations");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Document& doc = fixture();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = velarn::selectors::parseSelectorList(text, &doc.atoms());
  {
    static velarn::selectors::SelectorParser quick;
    static velarn::selectors::SelectorParser tokens;
    tokens.setQuick(false);
    velarn::selectors::SelectorList a;
    velarn::selectors::SelectorList b;
    auto x = quick.parse(text, &doc.atoms(), a);
    auto y = tokens.parse(text, &doc.atoms(), b);
    VELARN_CHECK(x.has_value() == y.has_value() && (!x || a == b), "quick and token readings agree");
  }
  if (parsed) {
    velarn::selectors::Matcher<velarn::html::ElementRef> remembering(*parsed, sharedCaches(), true);
    velarn::SelectorCaches fresh;
    velarn::selectors::Matcher<velarn::html::ElementRef> plain(*parsed, fresh, false);
    for (velarn::html::NodeId id : doc.elements()) {
      velarn::html::ElementRef e(doc, id);
      VELARN_CHECK(remembering.matches(e) == plain.matches(e), "remembered outcomes change no result");
    }
    velarn::SelectorCaches caches;
    auto selection = velarn::select(doc, text, caches);
    VELARN_CHECK(selection.has_value(), "select parses what the parser parses");
    velarn::html::NodeId last = velarn::html::documentId;
    while (auto id = selection->next()) {
      VELARN_CHECK(last < *id, "matches come in element order");
      last = *id;
    }
  }
  // The same text as a rule's selector text, split at top-level commas.
  velarn::css::Declaration d{"color", "red"};
  std::span<const velarn::css::Declaration> list(&d, 1);
  velarn::RuleApplier indexed(doc, list, true);
  velarn::RuleApplier scan(doc, list, false);
  indexed.apply(text, list);
  scan.apply(text, list);
  compareMaps(std::move(indexed).take(), std::move(scan).take());
  return 0;
}
