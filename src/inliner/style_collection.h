#pragma once
// Gathering every piece of CSS of one call, each source as a stylesheet of its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text_arena.h"
#include "css/rule_parser.h"
#include "html/document.h"
#include "inliner/inlining_sink.h"
#include "inliner/options.h"
#include "inliner/inliner.h"

namespace velarn {

/// Where a source of CSS comes from.
enum class CssOrigin { StyleElement, LinkedStylesheet, ExtraCss, Argument };

/// One source of CSS: the bytes [begin, end) of CollectedCss::text, parsed as a
/// stylesheet of its own so that nothing left open in it reaches the next source.
struct CssSource {
  size_t begin = 0;
  size_t end = 0;
  CssOrigin origin = CssOrigin::StyleElement;
  /// Its qualified rules are inlined (or, with `media`, kept); when false only its
  /// at-rules are kept.
  bool applyRules = true;
  /// The media query list of a `style` or `link` element that applies only under a
  /// condition (`print`, `(max-width: 600px)`): such a source is never inlined, and
  /// with keepAtRules it is kept whole as "@media <media>{…}". Empty for a source
  /// that applies everywhere.
  std::string_view media;
  /// With keepAtRules, CollectedCss::written[writtenBegin, writtenEnd) is kept in
  /// place of its at-rules: a part of a `style` element holding template code blocks
  /// between its rules, as written (see hideCssCodeBlocks).
  bool keepWritten = false;
  size_t writtenBegin = 0;
  size_t writtenEnd = 0;
};

/// The CSS of one call: one buffer (so that rules and declarations borrow from one
/// text that outlives them) and the sources in it, in cascade order.
struct CollectedCss {
  std::string text;
  std::vector<CssSource> sources;
  /// The `link` elements whose stylesheet failed to load and was skipped
  /// (skipFailedStylesheets), in node order: they stay in the output.
  std::vector<html::NodeId> keptLinks;
  /// Texts kept as written (CssSource::keepWritten).
  std::string written;

  std::string_view sourceText(const CssSource& source) const {
    return std::string_view(text).substr(source.begin, source.end - source.begin);
  }
};

/// How a `media` attribute lets its style sheet apply on a screen.
enum class MediaFit {
  Always,       // absent, empty, or a list with an unconditional "all" or "screen" query
  Conditional,  // only under its queries ("print", "(max-width: 600px)")
  Never,        // not a media query list this system writes back as CSS
};
MediaFit mediaFit(std::string_view media) noexcept;

/// The location handed to the cache and the resolver for a `link` href: the href as
/// written when it is an absolute URL or there is no base; "scheme:" + href for
/// "//…" hrefs; otherwise the base joined with the href (the href itself when that
/// join fails).
std::string stylesheetLocation(std::string_view href, const std::optional<url::Url>& baseUrl);

/// The sources of one call, in cascade order: the recorded `style` elements and
/// stylesheet `link` elements in document order, interleaved as they stand (a link
/// whose href was loaded before is not loaded again), then extraCss, then `css` (the
/// fragment's CSS) when given. Style elements count only with inlineStyleTags or
/// keepAtRules, links only with loadRemoteStylesheets; a source whose `media` applies
/// only under a condition is read only with keepAtRules. Fails with the resolver's
/// error for the first stylesheet that cannot be loaded, or with Cancelled once
/// `call` is cancelled.
Result<CollectedCss> collectCss(const html::Document& document, const MarkedElements& marks,
                                const InlineOptions& options, const std::string_view* css,
                                const CallControl& call = {});

/// What parsing the collected CSS yields. Every text borrows from the CollectedCss
/// (and from `names`), which must outlive it.
struct ParsedCss {
  std::vector<css::Declaration> declarations;
  std::vector<css::Rule> rules;
  /// The kept at-rules as text (keepAtRules), in source order.
  std::string atRulesText;
  /// When asked for: per rule, the length atRulesText had when the rule was read
  /// (where the rule stands among the kept at-rules).
  std::vector<uint32_t> ruleOffsets;
};

/// Parses each source of `collected` as a stylesheet of its own, in order, into one
/// list of rules and declarations (the qualified rules of sources whose rules apply)
/// and, when `keepAtRules` is set, the text of their at-rules and of the sources kept
/// under their media condition; with `ruleOffsets`, also ParsedCss::ruleOffsets.
void parseCollectedCss(const CollectedCss& collected, bool keepAtRules, TextArena& names, ParsedCss& out,
                       bool ruleOffsets = false);

}  // namespace velarn
