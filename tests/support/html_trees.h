#pragma once
// HTML trees in the tests: small documents built by hand, a compact outline of a
// parsed or built tree to compare with an expectation, and a StyleWriter that hands
// out fixed declaration texts.

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "html/document.h"
#include "html/serializer.h"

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
      case html::NodeKind::Text: out.append("#t:").append(doc.text(n)); continue;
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

/// One line (without its newline) describing an element, comment or doctype for a
/// canonical dump of a tree: the name with its attributes sorted (writing puts
/// `class` first, and attribute order carries no meaning), the comment's text, or
/// the doctype's name and identifiers. The quirks flag is shown only for the name
/// "html", the only one for which it decides the mode. Texts are left to the
/// caller, which may merge adjacent ones.
inline void appendNodeLine(const html::Document& doc, const html::Node& n, std::string& out) {
  if (const html::ElementData* e = n.element()) {
    std::vector<std::string> attrs;
    for (const html::Attribute& a : doc.attributes(*e)) {
      attrs.push_back(std::string(a.name.ns.text()) + "|" + std::string(a.name.prefix.text()) + "|" +
                      std::string(a.name.local.text()) + "=" + std::string(a.value));
    }
    if (e->hasClass) attrs.push_back("class=" + std::string(e->classAttribute.value));
    std::sort(attrs.begin(), attrs.end());
    out.append("<").append(e->name.ns.text()).append("|").append(e->name.local.text());
    for (const std::string& a : attrs) out.append(" ").append(a);
  } else if (const auto* c = n.comment()) {
    out.append("<!--").append(c->text);
  } else if (const auto* d = n.doctype()) {
    out.append("<!DOCTYPE ").append(d->name);
    if (d->hasPublicId) out.append(" public=").append(d->publicId);
    if (d->hasSystemId) out.append(" system=").append(d->systemId);
    if (d->forceQuirks && d->name == "html") out.append(" quirks");
  }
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

/// Stands in for the inliner's style merging: fixed declaration texts per element
/// (`styles`), written before the element's existing style text and a "|"; an
/// existing text "broken" fails as a parse error. Records the elements asked about.
class FixedStyles : public html::StyleWriter {
 public:
  bool takeStyles(html::NodeId element) override {
    taken.push_back(element.value());
    auto it = styles.find(element.value());
    if (it == styles.end()) return false;
    current = it->second;
    return true;
  }
  Result<void> writeMergedStyle(std::string_view existing, std::string& out) override {
    if (existing == "broken") return Unexpected(InlineError::parse("Unexpected token: Ident(\"broken\")"));
    out.append(current).append("|").append(existing);
    return {};
  }
  void writeStyles(std::string& out) override { out.append(current); }

  std::map<uint32_t, std::string> styles;
  std::vector<uint32_t> taken;
  std::string current;
};

}  // namespace velarn::testing
