/*
 * Builds a document tree from tree construction calls and prints it in the indented text form of
 * the html5lib tree tests. All nodes sit in items_, and a node's id is its index there, so
 * detaching a node only unlinks it and leaves its slot and subtree in place. Parent and children
 * links mirror each other; the append methods keep them so by calling detach before insert.
 * Options can also have their content copied into a select's selectedcontent element, which works
 * on the links as they stand at that call. The dump methods read the finished tree without
 * changing it.
 */
#include "support/html5lib_dump_sink.h"

#include <algorithm>

#include "base/check.h"

namespace velarn::testing {

using html::NodeId;
using html::NodeOrText;
using html::QualifiedName;

Html5libDumpSink::Html5libDumpSink() {
  // These two must be the first items: a parent or contents link of 0 means "none", and the
  // document is addressed as 1 by appendDoctype and the dump methods.
  items_.push_back(Item{Kind::Document, {}, {}, {}, {}, {}, 0, 0, {}});  // placeholder 0
  items_.push_back(Item{Kind::Document, {}, {}, {}, {}, {}, 0, 0, {}});  // the document
}

uint32_t Html5libDumpSink::add(Item item) {
  // Growing the vector may move every item, so a reference to an item or its children taken before
  // a call to add must be looked up again after it.
  items_.push_back(std::move(item));
  return static_cast<uint32_t>(items_.size() - 1);
}

QualifiedName Html5libDumpSink::elementName(NodeId element) {
  const Item& item = items_.at(element.value());
  VELARN_CHECK(item.kind == Kind::Element, "Not an element");
  return item.name;
}

NodeId Html5libDumpSink::createElement(const QualifiedName& name, html::AttributeList attributes,
                                       html::ElementFlags flags) {
  Item item{Kind::Element, name, {}, {}, {}, {}, 0, 0, {}};
  // Values are copied into owned strings, so the tree does not depend on how long the caller's
  // attribute text lives.
  for (const html::Attribute& a : attributes) item.attributes.push_back({a.name, std::string(a.value)});
  uint32_t id = add(std::move(item));
  if (name.ns == atoms::ns_html && name.local == atoms::selectedcontent) sawSelectedContent_ = true;
  if (flags.isTemplate) {
    // The contents item is reached only through the template's contents link. It is not among the
    // children and its own parent stays 0, so a walk up from inside a template ends there.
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
  // erase needs a real position, so this relies on the parent's list holding the node whenever its
  // parent link is set. Setting one without the other breaks the next detach.
  siblings.erase(std::find(siblings.begin(), siblings.end(), node));
  items_[node].parent = 0;
}

void Html5libDumpSink::insert(uint32_t parent, size_t position, NodeOrText child) {
  auto& children = items_[parent].children;
  if (child.isText()) {
    // Text joins a text node directly before the insertion point, so "ab" followed by "c" gives
    // one node "abc". A text node after that point is not merged.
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
  // Detaching comes before the size is read: moving a to the end of its own parent [a, b] leaves
  // [b], so the position is 1 and the result [b, a].
  if (!child.isText()) detach(child.node.raw());
  insert(parent.value(), items_[parent.value()].children.size(), child);
}

void Html5libDumpSink::appendBeforeSibling(NodeId sibling, NodeOrText child) {
  // Detaching must precede the search for the sibling, since it can shift the index. Moving a
  // before c in [a, b, c] first leaves [b, c], so c is at 1 and the result is [b, a, c].
  if (!child.isText()) detach(child.node.raw());
  uint32_t parent = items_[sibling.value()].parent;
  VELARN_CHECK(parent != 0, "sibling without parent");
  auto& siblings = items_[parent].children;
  size_t position = static_cast<size_t>(std::find(siblings.begin(), siblings.end(), sibling.value()) - siblings.begin());
  insert(parent, position, child);
}

void Html5libDumpSink::appendBasedOnParent(NodeId element, NodeId previousElement, NodeOrText child) {
  // This is the choice HTML's foster parenting makes for a table: content goes before the table if
  // it has a parent, else to the end of the element given as previous.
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

void Html5libDumpSink::addAttributesIfMissing(NodeId element, html::AttributeList attributes) {
  Item& item = items_.at(element.value());
  for (const html::Attribute& a : attributes) {
    // An existing value wins over a new one. Since the search includes attributes pushed by this
    // loop, the first of two equal names in the list wins as well.
    bool present = std::any_of(item.attributes.begin(), item.attributes.end(),
                               [&](const OwnedAttribute& o) { return o.name == a.name; });
    if (!present) item.attributes.push_back({a.name, std::string(a.value)});
  }
}

void Html5libDumpSink::removeFromParent(NodeId node) { detach(node.value()); }

void Html5libDumpSink::reparentChildren(NodeId node, NodeId newParent) {
  // The list is copied because each appendChild takes a child out of the original vector, which
  // would upset a loop running over it.
  std::vector<uint32_t> children = items_[node.value()].children;
  for (uint32_t c : children) appendChild(newParent, NodeOrText::ofNode(NodeId(c)));
}

bool Html5libDumpSink::isHtml(uint32_t node, Atom local) const {
  const Item& item = items_[node];
  return item.kind == Kind::Element && item.name.ns == atoms::ns_html && item.name.local == local;
}

bool Html5libDumpSink::hasAttribute(uint32_t node, Atom local) const {
  const auto& attributes = items_[node].attributes;
  return std::any_of(attributes.begin(), attributes.end(), [&](const OwnedAttribute& a) {
    return a.name.ns.empty() && a.name.local == local;
  });
}

// https://html.spec.whatwg.org/multipage/form-elements.html#option-element-nearest-ancestor-select
uint32_t Html5libDumpSink::nearestAncestorSelect(uint32_t option) const {
  bool sawOptgroup = false;
  for (uint32_t a = items_[option].parent; a != 0; a = items_[a].parent) {
    // "If ancestor is a datalist, hr, or option element, then return null."
    if (isHtml(a, atoms::datalist) || isHtml(a, atoms::hr) || isHtml(a, atoms::option)) return 0;
    // A second optgroup on the way up: null.
    if (isHtml(a, atoms::optgroup)) {
      if (sawOptgroup) return 0;
      // One optgroup is allowed between option and select. With select > optgroup > optgroup >
      // option, the second one met ends the search with 0.
      sawOptgroup = true;
    }
    if (isHtml(a, atoms::select)) return a;
  }
  // The walk ran out of parents, either at the top of a detached tree, at the document or at a
  // template's contents.
  return 0;
}

// The selectedness the parser leaves: each option inserted with a `selected`
// attribute is selected and the selectedness setting algorithm keeps the last of
// them; without one, a single-line select selects its first option that is not
// disabled.
// https://html.spec.whatwg.org/multipage/form-elements.html#selectedness-setting-algorithm
bool Html5libDumpSink::selectedness(uint32_t option, uint32_t select) const {
  // The select's list of options: its option descendants whose nearest ancestor
  // select it is, in tree order.
  std::vector<uint32_t> options;
  // Children go onto the stack in reverse so that the first is popped first, which gives tree
  // order without recursion. Both the last selected option and the first enabled one depend on
  // that order.
  std::vector<uint32_t> work(items_[select].children.rbegin(), items_[select].children.rend());
  while (!work.empty()) {
    uint32_t n = work.back();
    work.pop_back();
    if (isHtml(n, atoms::option) && nearestAncestorSelect(n) == select) options.push_back(n);
    const auto& children = items_[n].children;
    work.insert(work.end(), children.rbegin(), children.rend());
  }
  uint32_t lastSelected = 0;
  for (uint32_t o : options)
    if (hasAttribute(o, atoms::selected)) lastSelected = o;
  // With options A, B and C, where A and B carry the attribute, only B counts as selected. The
  // attribute decides even if the option is disabled.
  if (lastSelected) return lastSelected == option;
  // The display size: the `size` attribute when it parses as a number above zero,
  // else 1 (a `multiple` select has no selectedcontent to fill and never gets here).
  for (const OwnedAttribute& a : items_[select].attributes) {
    if (!a.name.ns.empty() || a.name.local != atoms::size) continue;
    size_t i = a.value.find_first_not_of(" \t\n\f\r");
    if (i != std::string::npos && a.value[i] == '+') ++i;
    unsigned long size = 0;
    bool digits = false;
    // Reading stops once the number reaches 10, which prevents overflow and is enough to know it
    // exceeds 1: "250" ends at 25. For a blank value, i is npos and the loop does not run.
    for (; i < a.value.size() && a.value[i] >= '0' && a.value[i] <= '9' && size < 10; ++i, digits = true)
      size = size * 10 + static_cast<unsigned long>(a.value[i] - '0');
    // A select showing several rows does not pick an option by itself. A size of 0, 1 or without
    // leading digits falls through to the single-line rule.
    if (digits && size > 1) return false;
  }
  for (uint32_t o : options) {
    uint32_t parent = items_[o].parent;
    // An option is also disabled through its optgroup, but only when that is its direct parent.
    bool disabled = hasAttribute(o, atoms::disabled) ||
                    (isHtml(parent, atoms::optgroup) && hasAttribute(parent, atoms::disabled));
    // The first enabled option settles the answer for all: it is the selected one, and any other
    // option asked about is not.
    if (!disabled) return o == option;
  }
  return false;
}

// https://html.spec.whatwg.org/multipage/form-elements.html#select-enabled-selectedcontent
uint32_t Html5libDumpSink::enabledSelectedContent(uint32_t select) const {
  // "If select has the multiple attribute, then return null."
  if (hasAttribute(select, atoms::multiple)) return 0;
  // The first selectedcontent descendant in tree order, unless it is disabled: an
  // option, another selectedcontent or another select between it and the select.
  std::vector<uint32_t> work(items_[select].children.rbegin(), items_[select].children.rend());
  while (!work.empty()) {
    uint32_t n = work.back();
    work.pop_back();
    if (isHtml(n, atoms::selectedcontent)) {
      // Only the first selectedcontent found is considered; if it is disabled, the answer is 0
      // even when a later one is not. The loop ends because n was reached by going down from the
      // select.
      for (uint32_t a = items_[n].parent; a != select; a = items_[a].parent)
        if (isHtml(a, atoms::option) || isHtml(a, atoms::selectedcontent) || isHtml(a, atoms::select)) return 0;
      return n;
    }
    const auto& children = items_[n].children;
    work.insert(work.end(), children.rbegin(), children.rend());
  }
  return 0;
}

// A deep copy of `node` (template contents included), detached.
uint32_t Html5libDumpSink::cloneSubtree(uint32_t node) {
  struct Pending {
    uint32_t source;
    uint32_t copyParent;  // 0: the copy is the root
    bool intoContents;
  };
  uint32_t root = 0;
  // Copies are made from a stack, so depth costs no recursion. A parent is copied before its
  // children are popped, so the link target already exists by then.
  std::vector<Pending> work{{node, 0, false}};
  while (!work.empty()) {
    Pending p = work.back();
    work.pop_back();
    // The item is copied by value, as add may move the source. Its links are then cleared, or the
    // copy would share the original's children and contents.
    Item copy = items_[p.source];
    copy.parent = 0;
    copy.contents = 0;
    copy.children.clear();
    uint32_t id = add(std::move(copy));
    if (p.copyParent == 0) root = id;
    else {
      uint32_t target = p.intoContents ? items_[p.copyParent].contents : p.copyParent;
      items_[id].parent = target;
      items_[target].children.push_back(id);
    }
    if (uint32_t contents = items_[p.source].contents) {
      // The right side of an assignment is evaluated first since C++17, so items_[id] is looked up
      // only after add has possibly moved the vector.
      items_[id].contents = add(Item{Kind::Contents, {}, {}, {}, {}, {}, 0, 0, {}});
      const auto& inner = items_[contents].children;
      for (size_t i = inner.size(); i-- > 0;) work.push_back({inner[i], id, true});
    }
    const auto& children = items_[p.source].children;
    for (size_t i = children.size(); i-- > 0;) work.push_back({children[i], id, false});
  }
  return root;
}

// https://html.spec.whatwg.org/multipage/form-elements.html#maybe-clone-an-option-into-selectedcontent
void Html5libDumpSink::maybeCloneOptionIntoSelectedContent(NodeId optionId) {
  // Spares documents without a selectedcontent element the tree scans below; createElement sets
  // the flag when it makes one.
  if (!sawSelectedContent_) return;
  uint32_t option = optionId.value();
  // "Let select be option's option element nearest ancestor select."
  uint32_t select = nearestAncestorSelect(option);
  // "If select is not null, option's selectedness is true, and select's enabled
  // selectedcontent is not null, clone an option into a selectedcontent."
  if (select == 0 || !selectedness(option, select)) return;
  uint32_t target = enabledSelectedContent(select);
  if (target == 0) return;
  // https://html.spec.whatwg.org/multipage/form-elements.html#clone-an-option-into-a-selectedcontent
  // The option's children, cloned with their subtrees, replace all of the
  // selectedcontent's children.
  std::vector<uint32_t> clones;
  // Copied because cloneSubtree adds items, which can move the vector that a reference would point
  // into.
  std::vector<uint32_t> children = items_[option].children;
  for (uint32_t c : children) clones.push_back(cloneSubtree(c));
  // Runs over a copy, as detach erases from the list itself.
  for (uint32_t old : std::vector<uint32_t>(items_[target].children)) detach(old);
  // Clones arrive with parent 0, so both links are set by hand. Going around insert also keeps
  // each text node separate, as in the option.
  for (uint32_t c : clones) {
    items_[c].parent = target;
    items_[target].children.push_back(c);
  }
}

namespace {

// The trailing space is part of the prefix, giving "svg path" or "xlink href". HTML names and
// names without a namespace get none.
std::string_view prefixFor(Atom ns) {
  if (ns == atoms::ns_svg) return "svg ";
  if (ns == atoms::ns_mathml) return "math ";
  if (ns == atoms::ns_xlink) return "xlink ";
  if (ns == atoms::ns_xml) return "xml ";
  if (ns == atoms::ns_xmlns) return "xmlns ";
  return "";
}

}  // namespace

// Prints what lies below the node, not the node itself. Children are pushed in reverse so that
// they are popped in document order.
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
    // Two spaces per level follow the bar, so a child of a top-level element starts with the bar
    // and three spaces.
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
        // Sorted by printed name, prefix included, so the output does not depend on the order in
        // which attributes were written or added.
        std::sort(attrs.begin(), attrs.end());
        std::string attrIndent = "| " + std::string(static_cast<size_t>(f.depth + 1) * 2, ' ');
        for (const auto& [name, value] : attrs) out += attrIndent + name + "=\"" + value + "\"\n";
        if (item.contents) {
          out += attrIndent + "content\n";
          // The "content" line sits one level below the template and the nodes inside it two
          // levels below, hence the + 2. They are pushed last in order to be popped first.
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
  // A fragment's result is the children of the document's first element. That element is left out
  // of the output, so its children print at depth 0; without one the result is empty.
  for (uint32_t c : items_[1].children) {
    if (items_[c].kind == Kind::Element) {
      dump(c, 0, out);
      break;
    }
  }
  return out;
}

}  // namespace velarn::testing
