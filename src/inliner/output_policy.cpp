/*
 * Decides, while a document is serialized, which elements are left out and where the kept at-rules
 * go. The constructor settles the place once, as an anchor element in `head`, and afterStartTag
 * writes the text when the serializer reaches that element; a fragment gets it from writeLeading
 * instead, so one policy never uses both places. Style texts are passed on to `styles_`. The
 * methods that write them use that pointer unchecked, so with a null `styles_` they rely on
 * takeStyles having returned false.
 */
#include "inliner/output_policy.h"

#include <algorithm>

#include "base/ascii.h"
#include "html/escape.h"

namespace velarn {
namespace {

// The value of the first attribute whose local name is `local` (any namespace).
bool firstAttribute(std::span<const html::Attribute> attributes, Atom local, std::string_view& value) noexcept {
  for (const html::Attribute& a : attributes) {
    if (a.name.local == local) {
      value = a.value;
      return true;
    }
  }
  return false;
}

// https://html.spec.whatwg.org/multipage/semantics.html#charset
// A `meta` that declares the document's character encoding: with a `charset`
// attribute, or in the encoding declaration state (http-equiv "content-type").
bool declaresEncoding(const html::Document& doc, const html::ElementData& e) noexcept {
  if (!e.name.isHtml(atoms::meta)) return false;
  for (const html::Attribute& a : doc.attributes(e)) {
    // Unlike firstAttribute, this skips attributes that have a namespace.
    if (!a.name.ns.empty()) continue;
    if (a.name.local == atoms::charset) return true;
    if (a.name.local == atoms::http_equiv && equalsIgnoringAsciiCase(a.value, "content-type")) return true;
  }
  return false;
}

void appendStyleElement(std::string& out, std::string_view css) {
  out.append("<style>");
  html::appendStyleElementText(out, css);
  out.append("</style>");
}

}  // namespace

// `rules` is copied, but its at-rules text and kept links are only views, so what they point to
// must outlive the policy too.
OutputPolicy::OutputPolicy(const html::Document& doc, const MarkedElements& marks, html::StyleWriter* styles,
                           const OutputRules& rules)
    : doc_(doc), marks_(marks), styles_(styles), rules_(rules) {
  if (rules_.fragment || !rules_.atRulesText || rules_.atRulesText->empty()) return;
  // The document's `head`: the HTML `head` child of the root `html` element (the tree
  // builder makes exactly one).
  for (html::NodeId top : doc.children(html::documentId)) {
    const html::ElementData* root = doc.node(top).element();
    if (root == nullptr || !root->name.isHtml(atoms::html)) continue;
    for (html::NodeId child : doc.children(top)) {
      const html::ElementData* head = doc.node(child).element();
      if (head == nullptr || !head->name.isHtml(atoms::head)) continue;
      atRulesAnchor_ = child;
      for (html::NodeId meta : doc.children(child)) {
        const html::ElementData* e = doc.node(meta).element();
        // No break here, so a later match replaces an earlier one: with a charset `meta`, a
        // `title` and a content-type `meta`, the anchor is the second `meta`. Browsers look for
        // the encoding only near the start of the file, and a long `style` in front could push it
        // out of reach.
        if (e != nullptr && declaresEncoding(doc, *e)) atRulesAnchor_ = meta;
      }
      return;
    }
    return;
  }
}

void OutputPolicy::writeLeading(std::string& out) const {
  if (rules_.fragment && rules_.atRulesText && !rules_.atRulesText->empty()) appendStyleElement(out, *rules_.atRulesText);
}

bool OutputPolicy::skipElement(html::NodeId element, const html::ElementData& data) {
  const Atom local = data.name.local;
  if (local == atoms::style) {
    if (rules_.keepStyleTags) return false;
    std::string_view marker;
    return !(firstAttribute(doc_.attributes(data), atoms::data_velarn, marker) && marker == "keep");
  }
  if (local == atoms::link) {
    // The binary search needs ascending ids; in an unsorted list it could miss one, and that
    // `link` would be dropped.
    if (rules_.keepLinkTags || std::binary_search(rules_.keptLinks.begin(), rules_.keptLinks.end(), element)) {
      return false;
    }
    std::string_view rel;
    return firstAttribute(doc_.attributes(data), atoms::rel, rel) && html::isStylesheetRel(rel);
  }
  return false;
}

bool OutputPolicy::takeStyles(html::NodeId element) {
  // The order matters: an ignored element returns before the inner writer is asked for its
  // declarations.
  return styles_ != nullptr && !marks_.isIgnored(element) && styles_->takeStyles(element);
}

Result<void> OutputPolicy::writeMergedStyle(std::string_view existing, std::string& out) {
  return styles_->writeMergedStyle(existing, out);
}

void OutputPolicy::writeStyles(std::string& out) { styles_->writeStyles(out); }

std::span<const std::pair<std::string_view, std::string_view>> OutputPolicy::addedAttributes(
    Atom local, std::span<const html::Attribute> attributes) {
  return styles_->addedAttributes(local, attributes);
}

void OutputPolicy::afterStartTag(html::NodeId element, const html::ElementData& /*data*/, std::string& out) {
  // An empty anchor matches no element, and one is set only when the text is present, so the
  // dereference below needs no check.
  if (atRulesAnchor_ != element) return;
  appendStyleElement(out, *rules_.atRulesText);
}

}  // namespace velarn
