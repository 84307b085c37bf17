#pragma once
// Builds small Documents by hand for matcher tests, and runs selectors over them.
// The selector matcher over html::ElementRef is the inliner's composition of the two
// engines (selectors/ never sees html/), so these tests live with the inliner's.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html/document.h"
#include "html/element_ref.h"
#include "selectors/matcher.h"
#include "selectors/parser.h"

namespace velarn::selectors::testing {

class TreeBuilder {
 public:
  TreeBuilder() : doc_(html::Document::withCapacity(64)) {}

  /// An HTML element appended to `parent`, recorded in the element list.
  html::NodeId element(html::NodeId parent, std::string_view local,
                       std::vector<std::pair<std::string_view, std::string_view>> attrs = {},
                       Atom ns = atoms::ns_html) {
    std::vector<html::Attribute> list;
    for (auto& [name, value] : attrs)
      list.push_back({html::QualifiedName::attribute(doc_.atoms().intern(name)), value});
    html::NodeId id = doc_.createElement({Atom(), ns, doc_.atoms().intern(local)}, list);
    doc_.addElement(id);
    doc_.append(parent, id);
    return id;
  }
  html::NodeId text(html::NodeId parent, std::string_view value) {
    html::NodeId id = doc_.createText(value);
    doc_.append(parent, id);
    return id;
  }
  html::NodeId comment(html::NodeId parent, std::string_view value) {
    html::NodeId id = doc_.createComment(value);
    doc_.append(parent, id);
    return id;
  }
  html::Document& doc() { return doc_; }

 private:
  html::Document doc_;
};

/// Ids of the elements `selector` matches, in element-list order; {-1} when it does
/// not parse.
inline std::vector<int> matchIds(const html::Document& doc, std::string_view selector) {
  auto list = parseSelectorList(selector, &doc.atoms());
  if (!list) return {-1};
  MatchCaches caches;
  Matcher<html::ElementRef> matcher(*list, caches);
  std::vector<int> ids;
  for (html::NodeId id : doc.elements()) {
    if (matcher.matches(html::ElementRef(doc, id))) ids.push_back(static_cast<int>(id.value()));
  }
  return ids;
}

}  // namespace velarn::selectors::testing

namespace velarn::selectors::testing {

/// The `data-t` labels of the elements `selector` matches, space-separated, in
/// element-list order; "invalid" when it does not parse.
inline std::string matchLabels(const html::Document& doc, std::string_view selector) {
  std::vector<int> ids = matchIds(doc, selector);
  if (ids == std::vector<int>{-1}) return "invalid";
  std::string out;
  Atom label;
  bool hasLabel = doc.atoms().find("data-t", label);
  for (int id : ids) {
    std::string_view value = "?";
    if (hasLabel) doc.attributeValue(html::NodeId(static_cast<uint32_t>(id)), label, value);
    if (!out.empty()) out += ' ';
    out += value;
  }
  return out;
}

}  // namespace velarn::selectors::testing
