// Selector parser and matcher: any text is parsed as a selector list; when it
// parses, it is matched against every element of a small fixed document, with the
// per-call caches shared across inputs the way rule application shares them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/check.h"
#include "html/parser.h"
#include "inliner/rule_application.h"
#include "inliner/select.h"

namespace {

const velarn::html::Document& fixture() {
  static const velarn::html::Document doc = velarn::html::parseDocument(
      "<!doctype html><html lang=en><head><title>t</title></head><body class='a b'>"
      "<div id=main class=box>\n <p class=a>one</p><!-- c --><p id=x title='a,b' lang=en-US> </p>"
      "<ul><li>1<li class='A a\xC2\xA0" "b'>2<li>3</ul><a href>link</a><a name=n>no</a>"
      "<svg viewBox='0 0 1 1'><foreignObject><span>x</span></foreignObject><rect/></svg>"
      "<table><tr><td>c<td></table><input type=checkbox checked disabled><p></p></div></body></html>",
      64);
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const velarn::html::Document& doc = fixture();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  velarn::SelectorCaches caches;
  auto selection = velarn::select(doc, text, caches);
  if (selection) {
    size_t count = 0;
    velarn::html::NodeId last = velarn::html::documentId;
    while (auto id = selection->next()) {
      VELARN_CHECK(last < *id, "matches come in element order");
      last = *id;
      ++count;
    }
    VELARN_CHECK(count <= doc.elements().size(), "no element twice");
  }
  // The same text as a rule's selector text, split at top-level commas.
  velarn::RuleApplier applier(doc);
  velarn::css::Declaration d{"color", "red"};
  applier.apply(text, std::span<const velarn::css::Declaration>(&d, 1));
  return 0;
}
