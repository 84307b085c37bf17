#include "inliner/output_policy.h"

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

}  // namespace

bool OutputPolicy::skipElement(html::NodeId /*element*/, const html::ElementData& data) {
  const Atom local = data.name.local;
  if (local == atoms::style) {
    if (rules_.keepStyleTags) return false;
    std::string_view marker;
    return !(firstAttribute(doc_.attributes(data), atoms::data_velarn, marker) && marker == "keep");
  }
  if (local == atoms::link) {
    if (rules_.keepLinkTags) return false;
    std::string_view rel;
    return firstAttribute(doc_.attributes(data), atoms::rel, rel) && html::isStylesheetRel(rel);
  }
  return false;
}

bool OutputPolicy::takeStyles(html::NodeId element) {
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

void OutputPolicy::afterStartTag(html::NodeId /*element*/, const html::ElementData& data, std::string& out) {
  if (data.name.local != atoms::head || !rules_.atRulesText || rules_.atRulesText->empty()) return;
  out.append("<style>");
  html::appendStyleElementText(out, *rules_.atRulesText);
  out.append("</style>");
}

}  // namespace velarn
