#pragma once
// HTML trees in the tests: small documents built by hand, and a compact outline of
// a parsed or built tree to compare with an expectation.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html/document.h"

namespace velarn::testing {

/// A compact outline of the subtree at `id`: element names ("svg:" or "math:" before
/// foreign ones) with their children in parentheses, "#t:text", "#c:comment",
/// "%block" for a code block, "!name" for a doctype.
inline std::string outline(const html::Document& doc, html::NodeId id) {
  // An explicit stack of what is left to write: a node, or (with `close` set) a
  // bracket or comma.
  struct Item {
    html::NodeId node;
    std::string_view close;
  };
  std::string out;
  std::vector<Item> work{{id, {}}};
  while (!work.empty()) {
    Item item = work.back();
    work.pop_back();
    if (!item.close.empty()) {
      out += item.close;
      continue;
    }
    const html::Node& n = doc.node(item.node);
    switch (n.kind()) {
      case html::NodeKind::Text: out.append("#t:").append(n.text()->text.view()); continue;
      case html::NodeKind::Comment: out.append("#c:").append(n.comment()->text); continue;
      case html::NodeKind::CodeBlock: out.append("%").append(n.codeBlock()->text); continue;
      case html::NodeKind::Doctype: out.append("!").append(n.doctype()->name); continue;
      case html::NodeKind::Element: {
        const html::ElementData& e = *n.element();
        if (e.name.ns == atoms::ns_svg) out += "svg:";
        if (e.name.ns == atoms::ns_mathml) out += "math:";
        out += e.name.local.text();
        break;
      }
      default: break;
    }
    std::vector<html::NodeId> children;
    for (html::NodeId c : doc.children(item.node)) children.push_back(c);
    if (children.empty()) continue;
    work.push_back({html::documentId, ")"});
    for (size_t i = children.size(); i-- > 0;) {
      work.push_back({children[i], {}});
      work.push_back({html::documentId, i == 0 ? "(" : ","});
    }
  }
  return out;
}

/// The outlines of the document node's children, separated by spaces.
inline std::string documentOutline(const html::Document& doc) {
  std::string out;
  for (html::NodeId c : doc.children(html::documentId)) {
    if (!out.empty()) out += ' ';
    out += outline(doc, c);
  }
  return out;
}

/// A document built by hand, node by node.
class HtmlTree {
 public:
  HtmlTree() : doc(html::Document::withCapacity(16)) {}

  html::NodeId el(html::NodeId parent, std::string_view local,
                  std::vector<std::pair<std::string_view, std::string_view>> attrs = {}, Atom ns = atoms::ns_html) {
    std::vector<html::Attribute> list;
    for (auto& [name, value] : attrs)
      list.push_back({html::QualifiedName::attribute(doc.atoms().intern(name)), value});
    html::NodeId id = doc.createElement({Atom(), ns, doc.atoms().intern(local)}, list);
    doc.append(parent, id);
    return id;
  }
  html::NodeId el(std::string_view local, std::vector<std::pair<std::string_view, std::string_view>> attrs = {}) {
    return el(html::documentId, local, std::move(attrs));
  }
  html::NodeId text(html::NodeId parent, std::string_view t) {
    html::NodeId id = doc.createText(t);
    doc.append(parent, id);
    return id;
  }

  html::Document doc;
};

}  // namespace velarn::testing
