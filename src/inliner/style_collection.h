#pragma once
// Gathering every piece of CSS of one call into one text, in a fixed order.

#include <string>
#include <string_view>

#include "base/result.h"
#include "html/document.h"
#include "inliner/options.h"

namespace velarn {

/// The location handed to the cache and the resolver for a `link` href: the href as
/// written when it is an absolute URL or there is no base; "scheme:" + href for
/// "//…" hrefs; otherwise the base joined with the href (the href itself when that
/// join fails).
std::string stylesheetLocation(std::string_view href, const std::optional<url::Url>& baseUrl);

/// collectedCss: the texts of the recorded `style` elements (each followed by "\n"),
/// the linked stylesheets in byte-wise sorted order of their distinct hrefs (each
/// followed by "\n"), then extraCss, then `css` (the fragment's CSS) when given.
/// Fails with the resolver's error for the first stylesheet that cannot be loaded.
Result<std::string> collectCss(const html::Document& document, const InlineOptions& options,
                               const std::string_view* css);

}  // namespace velarn
