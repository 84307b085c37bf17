#include "inliner/style_collection.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "css/value_text.h"
#include "inliner/kept_rules.h"
#include "net/location.h"
#include "selectors/parser.h"
#include "url/redact.h"

namespace velarn {
namespace {

size_t saturatingAdd(size_t a, size_t b) { return b > SIZE_MAX - a ? SIZE_MAX : a + b; }

// Whether `media` can be written into a style sheet as the prelude of "@media"
// without changing what surrounds it: only the characters media queries are made of,
// parentheses balanced. Anything else (braces, ";", quotes, escapes, "@") is refused.
bool isWritableMediaList(std::string_view media) noexcept {
  int depth = 0;
  // Markup ("</style>", "<!--") has no place in a query, even where the "<" of a
  // range comparison would be allowed.
  if (media.find("</") != std::string_view::npos || media.find("<!") != std::string_view::npos) return false;
  for (char c : media) {
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return false;
    } else if (!isAsciiAlnum(c) && !isAsciiWhitespace(c) && std::string_view(",:.-_<>=/+*%").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return depth == 0;
}

// The text of a `style` element: its first child when that is a Text node.
bool styleText(const html::Document& document, html::NodeId id, std::string_view& text) {
  const html::Node& n = document.node(id);
  if (!n.firstChild) return false;
  const html::Node& child = document.node(*n.firstChild);
  if (!child.isText()) return false;
  text = document.text(child);
  return true;
}

// The `href` of a `link` element (no namespace, no prefix), when it has one.
bool linkHref(const html::Document& document, html::NodeId id, std::string_view& href) {
  for (const html::Attribute& a : document.attributes(id)) {
    if (a.name.local == atoms::href && a.name.ns.empty() && !a.name.hasPrefix()) {
      href = a.value;
      return true;
    }
  }
  return false;
}

class SourceWriter {
 public:
  explicit SourceWriter(CollectedCss& out) : out_(out) {}
  void add(std::string_view text, CssOrigin origin, bool applyRules, std::string_view media = {}) {
    size_t begin = out_.text.size();
    // Every source is read as CSS reads its input (NUL as U+FFFD, CR LF as LF, ...),
    // so that what the rules borrow, and what is written out, is that text.
    css::appendPreprocessed(out_.text, text);
    out_.sources.push_back({begin, out_.text.size(), origin, applyRules, media});
  }

 private:
  CollectedCss& out_;
};

// The text of one linked stylesheet: from the cache when it has the location,
// otherwise from the resolver (the lock is never held while the resolver runs).
// `linkedBytes` counts what the document's links brought so far: together they may
// not pass maxStylesheetBytes either, so that many links (or many spellings of one
// href) cannot make a small document hold unbounded text.
Result<void> appendStylesheet(SourceWriter& out, const std::string& location, const InlineOptions& options,
                              bool applyRules, std::string_view media, const net::LoadControl& control,
                              size_t& linkedBytes) {
  auto add = [&](const std::string& text) -> Result<void> {
    if (text.size() > options.maxStylesheetBytes - linkedBytes) {
      return Unexpected(InlineError::io("Linked stylesheets together larger than maxStylesheetBytes (" +
                                        std::to_string(options.maxStylesheetBytes) +
                                        " bytes), at: " + url::redactCredentials(location, location)));
    }
    linkedBytes += text.size();
    out.add(text, CssOrigin::LinkedStylesheet, applyRules, media);
    return {};
  };
  auto load = [&]() -> Result<std::string> {
    Result<std::string> text = options.resolver->load(location, control);
    // Whatever the resolver (it may be the caller's own), no message shows a password.
    if (!text) return Unexpected(net::withoutCredentials(std::move(text).error(), location));
    return text;
  };
  // With a cache, concurrent calls that need the same location share one load.
  Result<std::string> text = options.cache ? options.cache->getOrLoad(location, load, control.cancelled) : load();
  if (!text) return Unexpected(std::move(text).error());
  return add(*text);
}

// Rules kept as text under a media condition must be style rules with a selector the
// engine reads (once pseudo-classes and pseudo-elements it does not know are set
// aside): text that merely has a "{" in it is never copied into the output.
bool isReadableSelector(std::string_view selectors) {
  return selectors::parseSelectorList(selectors, nullptr).has_value() || isUninlinableSelector(selectors);
}

}  // namespace

// https://html.spec.whatwg.org/multipage/semantics.html#attr-style-media
// https://drafts.csswg.org/mediaqueries/#mq-list: a list matches when any of its
// queries does; "all" and "screen" (with or without "only") match on every screen.
MediaFit mediaFit(std::string_view media) noexcept {
  media = trimAsciiWhitespace(media);
  if (media.empty()) return MediaFit::Always;
  if (!isWritableMediaList(media)) return MediaFit::Never;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= media.size(); ++i) {
    char c = i < media.size() ? media[i] : ',';
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c != ',' || depth != 0) continue;
    std::string_view query = trimAsciiWhitespace(media.substr(start, i - start));
    start = i + 1;
    if (startsWithIgnoringAsciiCase(query, "only") && query.size() > 4 && isAsciiWhitespace(query[4])) {
      query = trimAsciiWhitespace(query.substr(4));
    }
    if (equalsIgnoringAsciiCase(query, "all") || equalsIgnoringAsciiCase(query, "screen")) return MediaFit::Always;
  }
  return MediaFit::Conditional;
}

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

Result<CollectedCss> collectCss(const html::Document& document, const MarkedElements& marks,
                                const InlineOptions& options, const std::string_view* css, const CallControl& call) {
  const bool keep = options.keepAtRules;
  // Style elements are read for their rules (inlineStyleTags) or, with keepAtRules,
  // still for their at-rules. Every other source applies its rules, except that
  // keepAtRules with inlineStyleTags off keeps at-rules only, whatever the source.
  const bool styles = options.inlineStyleTags || keep;
  const bool styleRules = options.inlineStyleTags;
  const bool otherRules = options.inlineStyleTags || !keep;

  size_t capacity = 0;
  if (styles) {
    for (html::NodeId id : marks.styles()) {
      std::string_view text;
      if (styleText(document, id, text)) capacity = saturatingAdd(capacity, text.size());
    }
  }
  if (options.extraCss) capacity = saturatingAdd(capacity, options.extraCss->size());
  if (css) capacity = saturatingAdd(capacity, css->size());

  CollectedCss collected;
  collected.text.reserve(capacity);
  SourceWriter out(collected);

  // The media condition a source is read under, or false when it is not read.
  auto readUnder = [keep](const html::Document& doc, html::NodeId id, std::string_view& condition) {
    std::string_view media;
    if (!doc.attributeValue(id, atoms::media, media)) return true;
    switch (mediaFit(media)) {
      case MediaFit::Always: return true;
      case MediaFit::Conditional: condition = trimAsciiWhitespace(media); return keep;
      case MediaFit::Never: return false;
    }
    return false;
  };

  // Style elements and links in document order: both lists are in creation order,
  // which node ids follow.
  const std::vector<html::NodeId>& styleIds = marks.styles();
  const std::vector<html::NodeId>& linkIds = marks.linkedStylesheets();
  std::unordered_map<std::string, bool> loaded;  // key -> whether it failed (and was skipped)
  size_t linkedBytes = 0;
  net::LoadControl control;
  control.cancelled = call.cancelled;
  control.maxBytes = options.maxStylesheetBytes;
  control.fetchTimeout = options.fetchTimeout;
  Warnings warnings(call.warnings);
  size_t s = 0, l = 0;
  while (s < styleIds.size() || l < linkIds.size()) {
    const bool isStyle = l == linkIds.size() || (s < styleIds.size() && styleIds[s] < linkIds[l]);
    const html::NodeId id = isStyle ? styleIds[s++] : linkIds[l++];
    std::string_view media;
    if (isStyle) {
      std::string_view text;
      if (!styles || !styleText(document, id, text) || !readUnder(document, id, media)) continue;
      out.add(text, CssOrigin::StyleElement, styleRules, media);
      continue;
    }
    std::string_view href;
    if (!options.loadRemoteStylesheets || !linkHref(document, id, href) || !readUnder(document, id, media)) continue;
    // Each href is loaded once, where it first appears (under the same condition).
    std::string key(href);
    key.push_back('\0');
    key.append(media);
    auto [entry, first] = loaded.try_emplace(std::move(key), false);
    if (!first) {
      if (entry->second) collected.keptLinks.push_back(id);  // another link to the skipped sheet
      continue;
    }
    if (call.cancelled != nullptr && call.cancelled->load(std::memory_order_relaxed)) {
      return Unexpected(InlineError::cancelled());
    }
    std::string location = stylesheetLocation(href, options.baseUrl);
    if (auto r = appendStylesheet(out, location, options, otherRules, media, control, linkedBytes); !r) {
      if (!options.skipFailedStylesheets || r.error().kind == InlineError::Kind::Cancelled) {
        return Unexpected(std::move(r).error());
      }
      entry->second = true;
      collected.keptLinks.push_back(id);
      if (warnings.enabled()) {
        warnings.add(warning_codes::kStylesheetSkipped, "Stylesheet skipped: " + r.error().text(), std::move(location));
      }
    }
  }
  if (options.extraCss) out.add(*options.extraCss, CssOrigin::ExtraCss, otherRules);
  if (css) out.add(*css, CssOrigin::Argument, otherRules);
  return collected;
}

void parseCollectedCss(const CollectedCss& collected, bool keepAtRules, TextArena& names, ParsedCss& out,
                       bool ruleOffsets) {
  out.declarations.reserve(css::declarationCapacity(collected.text.size()));
  out.rules.reserve(css::ruleCapacity(collected.text.size()));
  // Each source is a stylesheet of its own, as in a browser: whatever it leaves open
  // (a block, a string, a comment) ends with it, and a leading @charset is skipped in
  // each.
  for (const CssSource& source : collected.sources) {
    css::StylesheetOptions options;
    options.atRulesText = keepAtRules ? &out.atRulesText : nullptr;
    options.ruleOffsets = ruleOffsets ? &out.ruleOffsets : nullptr;
    if (source.media.empty()) {
      if (!source.applyRules && !keepAtRules) continue;
      options.keepQualifiedRules = source.applyRules;
      if (source.keepWritten) {
        // Kept as written in place of its at-rules; its rules stand where it starts.
        const size_t firstRule = out.rules.size();
        options.atRulesText = nullptr;
        options.ruleOffsets = nullptr;
        css::parseStylesheet(collected.sourceText(source), out.declarations, out.rules, names, options);
        if (ruleOffsets) {
          for (size_t r = firstRule; r < out.rules.size(); ++r)
            out.ruleOffsets.push_back(static_cast<uint32_t>(out.atRulesText.size()));
        }
        if (keepAtRules) {
          out.atRulesText.append(collected.written, source.writtenBegin, source.writtenEnd - source.writtenBegin);
          out.atRulesText += ' ';
        }
        continue;
      }
      const size_t mark = out.atRulesText.size();
      css::parseStylesheet(collected.sourceText(source), out.declarations, out.rules, names, options);
      // What this source left open in its kept text ends with it.
      if (keepAtRules) css::closeOpenConstructs(out.atRulesText, mark);
      continue;
    }
    // Applies only under its media condition: nothing is inlined, and (keepAtRules)
    // the whole source is kept inside "@media <media>{…}", dropped if it keeps nothing.
    if (!keepAtRules) continue;
    std::string& kept = out.atRulesText;
    const size_t mark = kept.size();
    kept += "@media ";
    kept += source.media;
    kept += '{';
    const size_t inner = kept.size();
    options.keepQualifiedRules = false;
    if (source.applyRules) options.keepRuleText = isReadableSelector;
    css::parseStylesheet(collected.sourceText(source), out.declarations, out.rules, names, options);
    if (kept.size() == inner) {
      kept.resize(mark);
      continue;
    }
    css::closeOpenConstructs(kept, inner);
    kept += "} ";
  }
}

}  // namespace velarn
