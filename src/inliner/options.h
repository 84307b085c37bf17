#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/code_blocks.h"

#include "net/stylesheet_cache.h"
#include "net/stylesheet_resolver.h"
#include "url/url.h"

namespace velarn {

/// The default of InlineOptions::maxOutputBytes: 256 MiB.
inline constexpr size_t kDefaultMaxOutputBytes = size_t{256} << 20;

/// What one Inliner does; read-only while an operation runs. Every combination is
/// valid.
struct InlineOptions {
  /// Inline the CSS of the document's `style` elements.
  bool inlineStyleTags = true;
  /// Keep `style` elements in the output.
  bool keepStyleTags = false;
  /// Keep stylesheet `link` elements in the output.
  bool keepLinkTags = false;
  /// Keep at-rules (emitted in a `style` element at the start of `head`).
  bool keepAtRules = false;
  /// Keep the rules inlining cannot express (pseudo-elements, :hover and the like,
  /// selectors the engine does not read) as written, in the `style` element of the
  /// kept at-rules, in their order among them.
  bool keepUninlinable = false;
  /// With keepAtRules: a declaration of a kept @media, @supports or @container rule
  /// that beat, as if its condition held, the inlined declarations on every element
  /// it selects is written "!important", so that it still wins over them.
  bool importantMediaRules = false;
  /// Write inlined declarations without the space after the colon.
  bool minifyCss = false;
  /// img, table, td, th: an inlined width in px (or %) also becomes the `width`
  /// attribute, unless the element has one.
  bool applyWidthAttributes = false;
  /// The same for `height`.
  bool applyHeightAttributes = false;
  /// Custom properties cascade and inherit; every written value gets its var()
  /// references substituted, and custom property declarations are not written.
  bool resolveCssVariables = false;
  /// A winning declaration is written after the earlier declarations of its
  /// property in its own block, in their order (`background: #fff; background:
  /// linear-gradient(...)` keeps the colour for clients without gradients).
  bool keepFallbacks = false;
  /// table, td, th: an inlined background-color also becomes `bgcolor`,
  /// vertical-align `valign`; td, th: text-align becomes `align`.
  bool applyTableAttributes = false;
  /// Base for relative `link` hrefs.
  std::optional<url::Url> baseUrl;
  /// Follow stylesheet `link` elements (files, file URLs, HTTP and HTTPS).
  bool loadRemoteStylesheets = true;
  /// The largest linked stylesheet (file or HTTP body) in bytes; a larger one fails
  /// the call, and no more than that is read of it.
  size_t maxStylesheetBytes = net::kDefaultMaxStylesheetBytes;
  /// The longest output a call may produce, in bytes; a call whose output (or the
  /// inlined styles collected for it) would be longer fails instead of building it.
  size_t maxOutputBytes = kDefaultMaxOutputBytes;
  /// A linked stylesheet that cannot be loaded is skipped instead of failing the
  /// call: a StylesheetSkipped warning reports it, and its `link` element stays in
  /// the output (even without keepLinkTags) so that the mail client may try it.
  bool skipFailedStylesheets = false;
  /// Time allowed for each HTTP exchange: for the response head (redirects included),
  /// and again for the body.
  std::chrono::milliseconds fetchTimeout{30000};
  /// Stylesheet texts keyed by location, shared by every call with these options.
  std::shared_ptr<net::StylesheetLruCache> cache;
  /// CSS applied after everything the document carries.
  std::optional<std::string> extraCss;
  /// Initial size of the document's node storage (a hint; huge values are safe).
  size_t preallocateNodeCapacity = 32;
  /// Code blocks of template languages that pass through byte for byte wherever they
  /// stand (empty: the document parses as a browser parses it).
  std::vector<CodeDelimiters> codeBlocks;
  /// Loads linked stylesheets.
  std::shared_ptr<const net::StylesheetResolver> resolver = std::make_shared<net::DefaultStylesheetResolver>();
};

}  // namespace velarn
