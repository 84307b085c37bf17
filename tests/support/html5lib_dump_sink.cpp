#include "support/html5lib_dump_sink.h"

#include <algorithm>

#include "base/check.h"

namespace velarn::testing {

using html::NodeId;
using html::NodeOrText;
using html::QualifiedName;

Html5libDumpSink::Html5libDumpSink() {
  items_.push_back(Item{Kind::Document, {}, {}, {}, {}, {}, 0, 0, {}});  // placeholder 0
  items_.push_back(Item{Kind::Document, {}, {}, {}, {}, {}, 0, 0, {}});  // the document
}

uint32_t Html5libDumpSink::add(Item item) {
  items_.push_back(std::move(item));
  return static_cast<uint32_t>(items_.size() - 1);
}

QualifiedName Html5libDumpSink::elementName(NodeId element) {
  const Item& item = items_.at(element.value());
  VELARN_CHECK(item.kind == Kind::Element, "Not an element");
  return item.name;
}

NodeId Html5libDumpSink::createElement(const QualifiedName& name, std::span<const html::Attribute> attributes,
                                       html::ElementFlags flags) {
  Item item{Kind::Element, name, {}, {}, {}, {}, 0, 0, {}};
  for (const html::Attribute& a : attributes) item.attributes.push_back({a.name, std::string(a.value)});
  uint32_t id = add(std::move(item));
  if (flags.isTemplate) {
    uint32_t contents = add(Item{Kind::Contents, {}, {}, {}, {}, {}, 0, 0, {}});
    items_[id].contents = contents;
  }
  return NodeId(id);
}

NodeId Html5libDumpSink::createComment(std::string_view text) {
  return NodeId(add(Item{Kind::Comment, {}, {}, std::string(text), {}, {}, 0, 0, {}}));
}

void Html5libDumpSink::detach(uint32_t node) {
  uint32_t parent = items_[node].parent;
  if (!parent) return;
  auto& siblings = items_[parent].children;
  siblings.erase(std::find(siblings.begin(), siblings.end(), node));
  items_[node].parent = 0;
}

void Html5libDumpSink::insert(uint32_t parent, size_t position, NodeOrText child) {
  auto& children = items_[parent].children;
  if (child.isText()) {
    if (position > 0 && items_[children[position - 1]].kind == Kind::Text) {
      items_[children[position - 1]].text.append(child.text);
      return;
    }
    uint32_t text = add(Item{Kind::Text, {}, {}, std::string(child.text), {}, {}, 0, 0, {}});
    items_[text].parent = parent;
    auto& c = items_[parent].children;  // `add` may have moved the vectors
    c.insert(c.begin() + static_cast<ptrdiff_t>(position), text);
    return;
  }
  items_[child.node.raw()].parent = parent;
  children.insert(children.begin() + static_cast<ptrdiff_t>(position), child.node.raw());
}

void Html5libDumpSink::appendChild(NodeId parent, NodeOrText child) {
  if (!child.isText()) detach(child.node.raw());
  insert(parent.value(), items_[parent.value()].children.size(), child);
}

void Html5libDumpSink::appendBeforeSibling(NodeId sibling, NodeOrText child) {
  if (!child.isText()) detach(child.node.raw());
  uint32_t parent = items_[sibling.value()].parent;
  VELARN_CHECK(parent != 0, "sibling without parent");
  auto& siblings = items_[parent].children;
  size_t position = static_cast<size_t>(std::find(siblings.begin(), siblings.end(), sibling.value()) - siblings.begin());
  insert(parent, position, child);
}

void Html5libDumpSink::appendBasedOnParent(NodeId element, NodeId previousElement, NodeOrText child) {
  if (items_[element.value()].parent) appendBeforeSibling(element, child);
  else appendChild(previousElement, child);
}

void Html5libDumpSink::appendDoctype(const html::DoctypeData& doctype) {
  uint32_t id = add(Item{Kind::Doctype, {}, {}, std::string(doctype.name), std::string(doctype.publicId),
                         std::string(doctype.systemId), 0, 0, {}});
  appendChild(NodeId(1), NodeOrText::ofNode(NodeId(id)));
}

NodeId Html5libDumpSink::templateContents(NodeId templateElement) {
  uint32_t contents = items_.at(templateElement.value()).contents;
  VELARN_CHECK(contents != 0, "not a template");
  return NodeId(contents);
}

void Html5libDumpSink::addAttributesIfMissing(NodeId element, std::span<const html::Attribute> attributes) {
  Item& item = items_.at(element.value());
  for (const html::Attribute& a : attributes) {
    bool present = std::any_of(item.attributes.begin(), item.attributes.end(),
                               [&](const OwnedAttribute& o) { return o.name == a.name; });
    if (!present) item.attributes.push_back({a.name, std::string(a.value)});
  }
}

void Html5libDumpSink::removeFromParent(NodeId node) { detach(node.value()); }

void Html5libDumpSink::reparentChildren(NodeId node, NodeId newParent) {
  std::vector<uint32_t> children = items_[node.value()].children;
  for (uint32_t c : children) appendChild(newParent, NodeOrText::ofNode(NodeId(c)));
}

namespace {

std::string_view prefixFor(Atom ns) {
  if (ns == atoms::ns_svg) return "svg ";
  if (ns == atoms::ns_mathml) return "math ";
  if (ns == atoms::ns_xlink) return "xlink ";
  if (ns == atoms::ns_xml) return "xml ";
  if (ns == atoms::ns_xmlns) return "xmlns ";
  return "";
}

}  // namespace

void Html5libDumpSink::dump(uint32_t node, int depth, std::string& out) const {
  // An explicit stack: trees nest as deep as the input does.
  struct Frame {
    uint32_t node;
    int depth;
  };
  std::vector<Frame> work;
  const auto& top = items_[node].children;
  for (size_t i = top.size(); i-- > 0;) work.push_back({top[i], depth});
  while (!work.empty()) {
    Frame f = work.back();
    work.pop_back();
    const Item& item = items_[f.node];
    std::string indent = "| " + std::string(static_cast<size_t>(f.depth) * 2, ' ');
    switch (item.kind) {
      case Kind::Doctype:
        out += indent + "<!DOCTYPE " + item.text;
        if (!item.publicId.empty() || !item.systemId.empty())
          out += " \"" + item.publicId + "\" \"" + item.systemId + "\"";
        out += ">\n";
        break;
      case Kind::Text: out += indent + "\"" + item.text + "\"\n"; break;
      case Kind::Comment: out += indent + "<!-- " + item.text + " -->\n"; break;
      case Kind::Element: {
        std::string_view ns = item.name.ns == atoms::ns_html ? "" : prefixFor(item.name.ns);
        out += indent + "<" + std::string(ns) + std::string(item.name.local.text()) + ">\n";
        std::vector<std::pair<std::string, std::string>> attrs;
        for (const OwnedAttribute& a : item.attributes)
          attrs.emplace_back(std::string(prefixFor(a.name.ns)) + std::string(a.name.local.text()), a.value);
        std::sort(attrs.begin(), attrs.end());
        std::string attrIndent = "| " + std::string(static_cast<size_t>(f.depth + 1) * 2, ' ');
        for (const auto& [name, value] : attrs) out += attrIndent + name + "=\"" + value + "\"\n";
        if (item.contents) {
          out += attrIndent + "content\n";
          const auto& inner = items_[item.contents].children;
          // Contents come before the element's own children (a template has none).
          for (size_t i = item.children.size(); i-- > 0;) work.push_back({item.children[i], f.depth + 1});
          for (size_t i = inner.size(); i-- > 0;) work.push_back({inner[i], f.depth + 2});
          break;
        }
        for (size_t i = item.children.size(); i-- > 0;) work.push_back({item.children[i], f.depth + 1});
        break;
      }
      default: break;
    }
  }
}

std::string Html5libDumpSink::dumpDocument() const {
  std::string out;
  dump(1, 0, out);
  return out;
}

std::string Html5libDumpSink::dumpFragment() const {
  std::string out;
  for (uint32_t c : items_[1].children) {
    if (items_[c].kind == Kind::Element) {
      dump(c, 0, out);
      break;
    }
  }
  return out;
}

}  // namespace velarn::testing
