// Writes what was parsed and parses it again: the second tree must be the first, node
// for node (names with their namespaces, attributes, texts, comments, the doctype),
// for documents read with the scripting flag on and off and for fragments. (The bytes
// of a second writing may differ: the attribute that takes `class`'s place in the
// list changes the attribute order, which carries no meaning.)
//
// Table foster parenting and the adoption agency (misnested formatting elements) can
// build trees that no markup gives back: a block moved into a `p` before a table
// closes that `p` when it is read again, an `a` left inside an `a` closes it. For a
// tree shaped that way the check is
// that the round trip keeps its content (keepsContent: no element that was not in the
// tree, no text lost, added or turned into markup) and that a second round trip
// changes nothing, unless the tree read back still holds an `a` inside an `a` or a
// `nobr` inside a `nobr` (unwritableNesting): the start tag of the inner one closes the
// outer one, but the adoption agency gives up after eight blocks, so every reading of
// a deeper nesting moves it by eight blocks and leaves the rest nested. The second
// round trip of such a tree is checked for its content again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html/document_sink.h"
#include "html/input_stream.h"
#include "html/parser.h"
#include "html/serializer.h"
#include "html/tree_builder.h"
#include "support/html_trees.h"

namespace {

using velarn::html::Document;
using velarn::html::NodeId;
namespace atoms = velarn::atoms;

// Notes whether the tree builder foster-parented or moved anything (the adoption
// agency moves nodes when formatting elements are misnested).
class FosterWatch final : public velarn::html::SinkLayer {
 public:
  void appendChild(NodeId parent, velarn::html::NodeOrText child) override {
    if (!child.isText() && inner().document().node(*child.node).parent) fostered = true;
    inner().appendChild(parent, child);
  }
  void appendBeforeSibling(NodeId sibling, velarn::html::NodeOrText child) override {
    fostered = true;
    inner().appendBeforeSibling(sibling, child);
  }
  void appendBasedOnParent(NodeId element, NodeId previous, velarn::html::NodeOrText child) override {
    fostered = true;
    inner().appendBasedOnParent(element, previous, child);
  }
  void removeFromParent(NodeId node) override {
    fostered = true;
    inner().removeFromParent(node);
  }
  void reparentChildren(NodeId node, NodeId newParent) override {
    fostered = true;
    inner().reparentChildren(node, newParent);
  }
  bool fostered = false;
};

Document parseWith(std::string_view bytes, bool scripting, bool* fostered = nullptr) {
  velarn::html::DocumentSink sink(Document::withCapacity(0));
  FosterWatch watch;
  watch.attach(sink);
  std::string storage;
  std::string_view input = velarn::html::preprocessInput(bytes, storage);
  velarn::html::TreeBuilderSettings settings;
  settings.scripting = scripting;
  velarn::html::buildTree(input, sink.document().atoms(), watch, settings);
  if (fostered != nullptr) *fostered = watch.fostered;
  return sink.finish();
}

// What a tree shaped by foster parenting must keep through a round trip, however
// the elements nest: every element read back is one of the tree's (name, namespace
// and attributes; the tree builder may repeat one, as when it reopens formatting
// elements, or add an empty `p`), and all text, in tree order, is the same.
struct Content {
  std::set<std::string> elements;
  std::string text;
};

Content content(const std::string& canonicalTree) {
  Content c;
  size_t start = 0;
  while (start < canonicalTree.size()) {
    size_t end = canonicalTree.find('\n', start);
    std::string_view line(canonicalTree.data() + start, end - start);
    size_t depth = line.find_first_not_of(' ');
    std::string_view node = line.substr(depth == std::string_view::npos ? line.size() : depth);
    if (node.starts_with('<') && !node.starts_with("<!")) c.elements.emplace(node);
    // Texts on either side of a moved element may merge when read back: only the
    // characters and their order count.
    if (node.starts_with('"')) c.text.append(node.substr(1));
    start = end + 1;
  }
  return c;
}

// True when an HTML `a` lies inside another with no element between that puts a
// marker on the list of active formatting elements (the inner start tag then finds
// the outer `a` on the list), or an HTML `nobr` inside another with no element between
// that ends the default scope.
bool unwritableNesting(const Document& doc) {
  using velarn::html::ElementData;
  auto isHtml = [](const ElementData& e, std::initializer_list<velarn::Atom> names) {
    if (e.name.ns != atoms::ns_html) return false;
    for (velarn::Atom n : names)
      if (e.name.local == n) return true;
    return false;
  };
  auto endsScope = [&](const ElementData& e) {
    if (isHtml(e, {atoms::applet, atoms::caption, atoms::html, atoms::table, atoms::td, atoms::th, atoms::marquee,
                   atoms::object, atoms::template_}))
      return true;
    if (e.name.ns == atoms::ns_mathml)
      return e.name.local == atoms::mi || e.name.local == atoms::mo || e.name.local == atoms::mn ||
             e.name.local == atoms::ms || e.name.local == atoms::mtext || e.name.local == atoms::annotation_xml;
    if (e.name.ns == atoms::ns_svg)
      return e.name.local == atoms::foreignObject || e.name.local == atoms::desc || e.name.local == atoms::title;
    return false;
  };
  struct Open {
    NodeId id;
    bool inA, inNobr;
  };
  std::vector<Open> stack = {{velarn::html::documentId, false, false}};
  while (!stack.empty()) {
    Open at = stack.back();
    stack.pop_back();
    for (NodeId child : doc.children(at.id)) {
      const ElementData* e = doc.node(child).element();
      if (e == nullptr) continue;
      const bool isA = isHtml(*e, {atoms::a}), isNobr = isHtml(*e, {atoms::nobr});
      if ((isA && at.inA) || (isNobr && at.inNobr)) return true;
      const bool marker = isHtml(
          *e, {atoms::applet, atoms::caption, atoms::marquee, atoms::object, atoms::td, atoms::th, atoms::template_});
      stack.push_back({child, (at.inA && !marker) || isA, (at.inNobr && !endsScope(*e)) || isNobr});
    }
  }
  return false;
}

bool keepsContent(const std::string& before, const std::string& after) {
  Content b = content(before), a = content(after);
  if (b.text != a.text) return false;
  for (const std::string& e : a.elements)
    if (e != "<http://www.w3.org/1999/xhtml|p" && b.elements.count(e) == 0) return false;
  return true;
}

// One line per node in tree order. Elements the serializer leaves out on
// purpose (html::writtenAs; in a fragment also `html` elements) are passed over, and
// the texts around them read as one.
std::string canonical(const Document& doc, bool fragment = false) {
  std::string out;
  struct Item {
    NodeId id;
    size_t depth;
    std::string text;  // a run of texts, merged
  };
  std::vector<Item> stack = {{velarn::html::documentId, 0, {}}};
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    out.append(item.depth, ' ');
    const auto& n = doc.node(item.id);
    if (n.isText()) {
      out.append("\"").append(item.text).push_back('\n');
      continue;
    }
    velarn::testing::appendNodeLine(doc, n, out);
    out.push_back('\n');
    // The children as written: what is left out passed over, what is unwrapped
    // replaced by its own children (walked on an explicit stack).
    std::vector<Item> children;
    std::vector<velarn::html::OptionalNodeId> next = {doc.node(item.id).firstChild};
    while (!next.empty()) {
      velarn::html::OptionalNodeId at = next.back();
      if (!at) {
        next.pop_back();
        continue;
      }
      NodeId child = *at;
      next.back() = doc.node(child).nextSibling;
      const auto& c = doc.node(child);
      if (c.isElement()) {
        if (fragment && c.element()->name.local == atoms::html) continue;
        velarn::html::WrittenAs as = velarn::html::writtenAs(doc, child);
        if (as == velarn::html::WrittenAs::Nothing) continue;
        if (as == velarn::html::WrittenAs::Children) {
          next.push_back(c.firstChild);
          continue;
        }
      }
      if (c.isText()) {
        if (!children.empty() && doc.node(children.back().id).isText()) {
          children.back().text.append(doc.text(c));
          continue;
        }
        children.push_back({child, item.depth + 1, std::string(doc.text(c))});
        continue;
      }
      children.push_back({child, item.depth + 1, {}});
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return out;
}

std::string write(const Document& doc, const velarn::html::SerializeOptions& options) {
  std::string out;
  if (!velarn::html::serializeDocument(doc, nullptr, options, out)) std::abort();
  return out;
}

void fail(std::string_view what, const std::string& written, const std::string& before, const std::string& after) {
  std::fprintf(stderr, "round trip changed the tree (%.*s)\nwritten: %s\n--- before\n%s--- after\n%s",
               static_cast<int>(what.size()), what.data(), written.c_str(), before.c_str(), after.c_str());
  std::abort();
}

void checkDocument(std::string_view bytes, bool scripting) {
  const velarn::html::SerializeOptions options{.scripting = scripting};
  bool fostered = false;
  Document first = parseWith(bytes, scripting, &fostered);
  std::string written = write(first, options);
  Document second = parseWith(written, scripting);
  std::string before = canonical(first), after = canonical(second);
  const char* what = scripting ? "document, scripting on" : "document, scripting off";
  if (!fostered) {
    if (before != after) fail(what, written, before, after);
    return;
  }
  if (!keepsContent(before, after)) fail(what, written, before, after);
  std::string again = write(second, options);
  Document third = parseWith(again, scripting);
  const std::string settled = canonical(third);
  if (unwritableNesting(second) ? !keepsContent(after, settled) : settled != after) {
    fail("second round trip", again, after, settled);
  }
}

void checkFragment(std::string_view bytes) {
  const velarn::html::SerializeOptions options{.fragment = true};
  FosterWatch watch;
  Document first = velarn::html::parseFragment(bytes, 0, velarn::html::InputLifetime::Transient, &watch);
  std::string written = write(first, options);
  Document second = velarn::html::parseFragment(written, 0);
  std::string before = canonical(first, true), after = canonical(second, true);
  if (!watch.fostered) {
    if (before != after) fail("fragment", written, before, after);
    return;
  }
  if (!keepsContent(before, after)) fail("fragment", written, before, after);
  std::string again = write(second, options);
  Document third = velarn::html::parseFragment(again, 0);
  const std::string settled = canonical(third, true);
  if (unwritableNesting(second) ? !keepsContent(after, settled) : settled != after) {
    fail("fragment, second round trip", again, after, settled);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkDocument(bytes, true);
  checkDocument(bytes, false);
  checkFragment(bytes);
  return 0;
}
