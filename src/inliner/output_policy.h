#pragma once
// What the inlined document leaves out and adds when it is written: the serializer's
// StyleWriter for an inlining call. It drops `style` and stylesheet `link` elements
// unless the options (or `data-velarn="keep"`) keep them, withholds declarations from
// elements marked `data-velarn="ignore"`, places the kept at-rules in `head`, and
// hands the style attribute texts over to the StyleWriter that merges declarations.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "html/document.h"
#include "html/serializer.h"
#include "inliner/inlining_sink.h"

namespace velarn {

struct OutputRules {
  /// Write `style` elements (otherwise only those marked data-velarn="keep").
  bool keepStyleTags = false;
  /// Write stylesheet `link` elements (html::isStylesheetRel).
  bool keepLinkTags = false;
  /// Stylesheet `link` elements written even without keepLinkTags (node ids,
  /// ascending): those whose stylesheet was skipped.
  std::span<const html::NodeId> keptLinks;
  /// Kept at-rules, written as one `style` element when present and not empty: in a
  /// document right after the last `meta` child of `head` that declares the encoding
  /// (`charset`, or `http-equiv` "content-type"), else first in `head`; in a fragment,
  /// at its start (writeLeading).
  std::optional<std::string_view> atRulesText;
  /// The document is a fragment.
  bool fragment = false;
};

class OutputPolicy final : public html::StyleWriter {
 public:
  /// `styles` supplies the declarations (null: no element receives any). The
  /// document, marks and styles must outlive the policy.
  OutputPolicy(const html::Document& doc, const MarkedElements& marks, html::StyleWriter* styles,
               const OutputRules& rules);

  /// Appends what comes before the serialized nodes: a fragment's kept at-rules.
  void writeLeading(std::string& out) const;

  /// Leaves out, whatever their namespace (by local name):
  /// - `style` elements, unless keepStyleTags is set or the element's first attribute
  ///   named `data-velarn` has exactly the value "keep";
  /// - `link` elements whose first attribute named `rel` names a stylesheet
  ///   (html::isStylesheetRel), unless keepLinkTags is set or it is in keptLinks.
  bool skipElement(html::NodeId element, const html::ElementData& data) override;
  /// Never true for an ignored element (its declarations are never taken).
  bool takeStyles(html::NodeId element) override;
  Result<void> writeMergedStyle(std::string_view existing, std::string& out) override;
  void writeStyles(std::string& out) override;
  Result<void> writeMergedSourceStyle(std::string_view existing, char quote, std::string& out) override {
    return styles_->writeMergedSourceStyle(existing, quote, out);
  }
  bool escapesItself() const noexcept override { return styles_->escapesItself(); }
  std::span<const std::pair<std::string_view, std::string_view>> addedAttributes(
      Atom local, std::span<const html::Attribute> attributes) override;
  /// Writes the kept at-rules of a document after the start tag of their anchor (see
  /// OutputRules::atRulesText).
  void afterStartTag(html::NodeId element, const html::ElementData& data, std::string& out) override;

 private:
  const html::Document& doc_;
  const MarkedElements& marks_;
  html::StyleWriter* styles_;
  OutputRules rules_;
  // The element after whose start tag a document's kept at-rules are written: the
  // last encoding `meta` of `head`, else `head`; none when nothing is written there.
  html::OptionalNodeId atRulesAnchor_;
};

}  // namespace velarn
