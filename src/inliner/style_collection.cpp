#include "inliner/style_collection.h"

#include <algorithm>
#include <vector>

namespace velarn {
namespace {

size_t saturatingAdd(size_t a, size_t b) { return b > SIZE_MAX - a ? SIZE_MAX : a + b; }

// The text of one linked stylesheet: from the cache when it has the location,
// otherwise from the resolver (the lock is never held while the resolver runs).
Result<void> appendStylesheet(std::string& out, const std::string& location, const InlineOptions& options) {
  if (options.cache) {
    if (std::optional<std::string> cached = options.cache->get(location)) {
      out.append(*cached);
      out.push_back('\n');
      return {};
    }
  }
  Result<std::string> text = options.resolver->retrieve(location, options.maxStylesheetBytes);
  if (!text) return Unexpected(std::move(text).error());
  out.append(*text);
  out.push_back('\n');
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

Result<std::string> collectCss(const html::Document& document, const InlineOptions& options,
                               const std::string_view* css) {
  const bool styles = options.inlineStyleTags || options.keepAtRules;
  size_t capacity = 0;
  if (options.inlineStyleTags) {
    document.styleTexts([&](std::string_view text) { capacity = saturatingAdd(capacity, saturatingAdd(text.size(), 1)); });
  }
  if (options.extraCss) capacity = saturatingAdd(capacity, options.extraCss->size());
  if (css) capacity = saturatingAdd(capacity, css->size());

  std::string collected;
  collected.reserve(capacity);
  if (styles) {
    document.styleTexts([&](std::string_view text) {
      collected.append(text);
      collected.push_back('\n');
    });
  }
  if (options.loadRemoteStylesheets) {
    std::vector<std::string_view> hrefs;
    document.linkedStylesheetHrefs([&](std::string_view href) { hrefs.push_back(href); });
    std::sort(hrefs.begin(), hrefs.end());  // string_view compares bytes as unsigned char
    hrefs.erase(std::unique(hrefs.begin(), hrefs.end()), hrefs.end());
    for (std::string_view href : hrefs) {
      if (auto r = appendStylesheet(collected, stylesheetLocation(href, options.baseUrl), options); !r) {
        return Unexpected(std::move(r).error());
      }
    }
  }
  if (options.extraCss) collected.append(*options.extraCss);
  if (css) collected.append(*css);
  return collected;
}

}  // namespace velarn
