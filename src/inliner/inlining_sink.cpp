/*
 * Wraps HTML parsing so that each element is classified as it is created, leaving the finished
 * document paired with id lists of its CSS sources and a bit per ignored element.
 */
#include "inliner/inlining_sink.h"

namespace velarn {
namespace {

bool ignoredByMarker(html::AttributeList attributes) noexcept {
  for (const html::Attribute& a : attributes)
    if (a.name.local == atoms::data_velarn && a.value == "ignore") return true;
  return false;
}

// Two flags let `rel` and `href` come in either order.
bool isStylesheetLink(html::AttributeList attributes) noexcept {
  bool rel = false;
  bool href = false;
  for (const html::Attribute& a : attributes) {
    if (a.name.local == atoms::rel && html::isStylesheetRel(a.value)) rel = true;
    if (a.name.local == atoms::href && !a.value.empty()) href = true;
    if (rel && href) return true;
  }
  return false;
}

}  // namespace

void MarkedElements::markIgnored(html::NodeId id) {
  // Growing fills the gap with false: marking id 5 first gives six bits, 0 to 4 unset.
  if (ignored_.size() <= id.value()) ignored_.resize(size_t{id.value()} + 1);
  ignored_[id.value()] = true;
}

html::NodeId InliningSink::createElement(const html::QualifiedName& name, html::AttributeList attributes,
                                         html::ElementFlags flags) {
  // The element must exist first, since the marks are keyed by the id this returns.
  html::NodeId id = inner().createElement(name, attributes, flags);
  // Tested before the tag name, so an ignored `style` or `link` never reaches the lists of CSS
  // sources.
  if (ignoredByMarker(attributes)) {
    marks_.markIgnored(id);
  } else if (name.isHtml(atoms::style)) {
    marks_.addStyle(id);
  } else if (name.isHtml(atoms::link) && isStylesheetLink(attributes)) {
    marks_.addLinkedStylesheet(id);
  }
  return id;
}

ParsedHtml parseForInlining(std::string_view html, InliningMode mode, size_t capacity, html::InputLifetime lifetime,
                            std::span<const CodeDelimiters> codeBlocks, const html::ParseLimits& limits) {
  // Declared before the sink, which keeps a reference to it; moved out only once parsing has
  // filled it.
  MarkedElements marks;
  InliningSink sink(marks);
  html::Document doc = mode == InliningMode::Document
                           ? html::parseDocument(html, capacity, lifetime, &sink, codeBlocks, limits)
                           : html::parseFragment(html, capacity, lifetime, &sink, codeBlocks, limits);
  return ParsedHtml{std::move(doc), std::move(marks)};
}

}  // namespace velarn
