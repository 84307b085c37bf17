#pragma once
// What the inliner notes about a document while the HTML parser builds it: the
// `style` and stylesheet `link` elements whose CSS is collected, and the elements that
// `data-velarn="ignore"` keeps from receiving declarations. The document itself stores
// none of this; InliningSink records it on the way to the document's sink.

#include <cstddef>
#include <string_view>
#include <vector>

#include "html/document.h"
#include "html/document_sink.h"
#include "html/parser.h"
#include "inliner/inliner.h"

namespace velarn {

/// The elements of one document that inlining treats specially, by NodeId.
class MarkedElements {
 public:
  /// The `style` elements whose CSS is collected, in creation order.
  const std::vector<html::NodeId>& styles() const noexcept { return styles_; }
  /// The stylesheet `link` elements, in creation order.
  const std::vector<html::NodeId>& linkedStylesheets() const noexcept { return linkedStylesheets_; }
  /// True for an element that carried `data-velarn="ignore"` when it was created.
  bool isIgnored(html::NodeId id) const noexcept { return id.value() < ignored_.size() && ignored_[id.value()]; }
  bool anyIgnored() const noexcept { return !ignored_.empty(); }

  void addStyle(html::NodeId id) { styles_.push_back(id); }
  void addLinkedStylesheet(html::NodeId id) { linkedStylesheets_.push_back(id); }
  void markIgnored(html::NodeId id);

  /// Calls `f(text)` for each recorded `style` element whose first child is a Text
  /// node, in recording order.
  template <class F>
  void styleTexts(const html::Document& doc, F&& f) const {
    for (html::NodeId id : styles_) {
      const html::Node& n = doc.node(id);
      if (!n.firstChild) continue;
      if (const html::Node& first = doc.node(*n.firstChild); first.isText()) f(doc.text(first));
    }
  }
  /// Calls `f(href)` for each recorded stylesheet `link` element that has an `href`
  /// attribute (empty namespace, no prefix), in recording order.
  template <class F>
  void linkedStylesheetHrefs(const html::Document& doc, F&& f) const {
    for (html::NodeId id : linkedStylesheets_) {
      for (const html::Attribute& a : doc.attributes(id)) {
        if (a.name.local == atoms::href && a.name.ns.empty() && !a.name.hasPrefix()) {
          f(a.value);
          break;
        }
      }
    }
  }

 private:
  std::vector<html::NodeId> styles_;
  std::vector<html::NodeId> linkedStylesheets_;
  // Perf: one bit per node id up to the last ignored element; empty when none is.
  std::vector<bool> ignored_;
};

/// The SinkLayer that fills a MarkedElements while the tree is built:
/// - an element with an attribute whose local name is `data-velarn` (any namespace)
///   and whose value is exactly "ignore" is marked ignored and recorded nowhere else;
/// - an HTML `style` element is recorded in `styles`;
/// - an HTML `link` element with an attribute `rel` that names a stylesheet
///   (html::isStylesheetRel) and a non-empty `href` (local names, any namespace) is
///   recorded in `linkedStylesheets`.
class InliningSink final : public html::SinkLayer {
 public:
  explicit InliningSink(MarkedElements& marks) noexcept : marks_(marks) {}
  html::NodeId createElement(const html::QualifiedName& name, html::AttributeList attributes,
                             html::ElementFlags flags) override;

 private:
  MarkedElements& marks_;
};

/// A parsed document with what the inliner noted while building it.
struct ParsedHtml {
  html::Document document;
  MarkedElements marks;
};

/// Parses `html` as a document or a fragment (see html::parseDocument and
/// html::parseFragment) through an InliningSink, with the code blocks of `codeBlocks`
/// kept opaque, within `limits`.
ParsedHtml parseForInlining(std::string_view html, InliningMode mode, size_t capacity,
                            html::InputLifetime lifetime = html::InputLifetime::Transient,
                            std::span<const CodeDelimiters> codeBlocks = {}, const html::ParseLimits& limits = {});

}  // namespace velarn
