#include "inliner/style_collection.h"

#include <algorithm>
#include <vector>

namespace velarn {
namespace {

size_t saturatingAdd(size_t a, size_t b) { return b > SIZE_MAX - a ? SIZE_MAX : a + b; }

// Appends one source to `out`.
class SourceWriter {
 public:
  explicit SourceWriter(CollectedCss& out) : out_(out) {}
  void add(std::string_view text, CssOrigin origin, bool applyRules) {
    size_t begin = out_.text.size();
    out_.text.append(text);
    out_.sources.push_back({begin, out_.text.size(), origin, applyRules});
  }

 private:
  CollectedCss& out_;
};

// The text of one linked stylesheet: from the cache when it has the location,
// otherwise from the resolver (the lock is never held while the resolver runs).
Result<void> appendStylesheet(SourceWriter& out, const std::string& location, const InlineOptions& options,
                              bool applyRules, const net::LoadControl& control) {
  if (options.cache) {
    if (std::optional<std::string> cached = options.cache->get(location)) {
      out.add(*cached, CssOrigin::LinkedStylesheet, applyRules);
      return {};
    }
  }
  Result<std::string> text = options.resolver->load(location, control);
  if (!text) return Unexpected(std::move(text).error());
  out.add(*text, CssOrigin::LinkedStylesheet, applyRules);
  if (options.cache) options.cache->put(location, std::move(*text));
  return {};
}

}  // namespace

std::string stylesheetLocation(std::string_view href, const std::optional<url::Url>& baseUrl) {
  if (url::parse(href)) return std::string(href);
  if (!baseUrl) return std::string(href);
  if (href.substr(0, 2) == "//") {
    std::string location(baseUrl->scheme());
    location.push_back(':');
    location.append(href);
    return location;
  }
  if (auto joined = url::parse(href, *baseUrl)) return joined->href();
  return std::string(href);
}

Result<CollectedCss> collectCss(const html::Document& document, const InlineOptions& options,
                                const std::string_view* css, const CallControl& call) {
  // With keepAtRules, style elements are still read for their at-rules; then
  // inlineStyleTags off drops every source's qualified rules.
  const bool styles = options.inlineStyleTags || options.keepAtRules;
  const bool applyRules = options.inlineStyleTags;
  size_t capacity = 0;
  if (options.inlineStyleTags) {
    document.styleTexts([&](std::string_view text) { capacity = saturatingAdd(capacity, text.size()); });
  }
  if (options.extraCss) capacity = saturatingAdd(capacity, options.extraCss->size());
  if (css) capacity = saturatingAdd(capacity, css->size());

  CollectedCss collected;
  collected.text.reserve(capacity);
  SourceWriter out(collected);
  if (styles) {
    document.styleTexts([&](std::string_view text) { out.add(text, CssOrigin::StyleElement, applyRules); });
  }
  if (options.loadRemoteStylesheets) {
    std::vector<std::string_view> hrefs;
    document.linkedStylesheetHrefs([&](std::string_view href) { hrefs.push_back(href); });
    std::sort(hrefs.begin(), hrefs.end());  // string_view compares bytes as unsigned char
    hrefs.erase(std::unique(hrefs.begin(), hrefs.end()), hrefs.end());
    net::LoadControl control;
    control.cancelled = call.cancelled;
    control.maxBytes = options.maxStylesheetBytes;
    for (std::string_view href : hrefs) {
      if (call.cancelled != nullptr && call.cancelled->load(std::memory_order_relaxed)) {
        return Unexpected(InlineError::cancelled());
      }
      if (auto r = appendStylesheet(out, stylesheetLocation(href, options.baseUrl), options, applyRules, control); !r) {
        return Unexpected(std::move(r).error());
      }
    }
  }
  if (options.extraCss) out.add(*options.extraCss, CssOrigin::ExtraCss, applyRules);
  if (css) out.add(*css, CssOrigin::Argument, applyRules);
  return collected;
}

void parseCollectedCss(const CollectedCss& collected, bool keepAtRules, TextArena& names, ParsedCss& out) {
  out.declarations.reserve(css::declarationCapacity(collected.text.size()));
  out.rules.reserve(css::ruleCapacity(collected.text.size()));
  css::StylesheetOptions options;
  options.atRulesText = keepAtRules ? &out.atRulesText : nullptr;
  // Each source is a stylesheet of its own, as in a browser: whatever it leaves open
  // (a block, a string, a comment) ends with it, and a leading @charset is skipped in
  // each.
  for (const CssSource& source : collected.sources) {
    if (!source.applyRules && !keepAtRules) continue;
    options.keepQualifiedRules = source.applyRules;
    css::parseStylesheet(collected.sourceText(source), out.declarations, out.rules, names, options);
  }
}

}  // namespace velarn
