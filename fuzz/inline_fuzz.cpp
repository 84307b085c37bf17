// The whole core routine on one input: the bytes before the first NUL are HTML, the
// rest is CSS (used as extraCss for a document and as the fragment's CSS). Linked
// stylesheets go to a resolver that touches neither disk nor network. The last byte
// picks options; bit 0 of the byte before it turns on every preset of codeBlocks, bit 6
// compares each call with the same call under an output limit of the input's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "html/parser.h"
#include "inliner/inliner.h"

namespace {

namespace html = velarn::html;

class OfflineResolver final : public velarn::net::StylesheetResolver {
 public:
  velarn::Result<std::string> retrieve(std::string_view location, size_t) const override {
    if (!location.empty() && location.size() % 3 == 0) return std::string("p{color:red}");
    return velarn::Unexpected(unsupported("offline"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string_view html = input.substr(0, split);
  std::string_view css = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  uint8_t flags = size ? data[size - 1] : 0;

  velarn::InlineOptions options;
  options.resolver = std::make_shared<OfflineResolver>();
  options.keepStyleTags = flags & 1;
  options.keepLinkTags = flags & 2;
  options.keepAtRules = flags & 4;
  options.minifyCss = flags & 8;
  options.inlineStyleTags = !(flags & 16);
  options.loadRemoteStylesheets = flags & 32;
  if (flags & 64) options.extraCss = std::string(css);
  if (flags & 128) options.cache = std::make_shared<velarn::net::StylesheetLruCache>(2);
  // The byte before the flags: bit 0 keeps the code blocks of every preset opaque.
  if (size >= 2 && (data[size - 2] & 1)) {
    for (std::string_view preset : {"handlebars", "jinja", "ejs", "freemarker"})
      for (const velarn::CodeDelimiters& kind : velarn::codeBlockPreset(preset)) options.codeBlocks.push_back(kind);
  }
  // Bits 1 to 5 of that byte: the mail options.
  const uint8_t mail = size >= 2 ? data[size - 2] : 0;
  options.resolveCssVariables = mail & 2;
  options.keepFallbacks = mail & 4;
  options.applyWidthAttributes = mail & 8;
  options.applyHeightAttributes = mail & 16;
  options.applyTableAttributes = mail & 32;
  if (!(mail & 64)) {
    velarn::Inliner inliner(std::move(options));
    (void)inliner.inlineHtml(html);
    (void)inliner.inlineFragment(html, css);
    return 0;
  }
  // Under a limit a call gives the same output, or fails with TooLarge when the whole
  // output passes the limit or the parser reopens more markup than it (a document can
  // reopen elements that it later removes), or fails as the whole call does. The check
  // of the collected styles before writing ("Inlined styles larger …") is an estimate
  // (it counts declarations as declared, which the merge may write shorter, and those of
  // `style` and `link` elements that are left out), so only its kind is checked.
  const size_t limit = html.size();
  velarn::InlineOptions limitedOptions = options;
  limitedOptions.maxOutputBytes = limit;
  html::ParseLimits parseLimits;
  parseLimits.maxReopenedBytes = limit;
  const auto blocks = options.codeBlocks;
  const auto reopensPast = [&](bool fragment) {
    return (fragment ? html::parseFragment(html, 0, html::InputLifetime::Transient, nullptr, blocks, parseLimits)
                     : html::parseDocument(html, 0, html::InputLifetime::Transient, nullptr, blocks, parseLimits))
        .reopenLimitReached();
  };
  const auto check = [&](const velarn::Result<std::string>& whole, const velarn::Result<std::string>& part,
                         bool fragment) {
    if (part) {
      if (!whole || *whole != *part) std::abort();
    } else if (part.error().kind == velarn::InlineError::Kind::TooLarge) {
      const bool estimate = part.error().detail.starts_with("Inlined styles larger");
      if (!estimate && whole && whole->size() <= limit && !reopensPast(fragment)) std::abort();
    } else if (whole || !(whole.error() == part.error())) {
      std::abort();
    }
  };
  const velarn::Inliner inliner(std::move(options));
  const velarn::Inliner limited(std::move(limitedOptions));
  check(inliner.inlineHtml(html), limited.inlineHtml(html), false);
  check(inliner.inlineFragment(html, css), limited.inlineFragment(html, css), true);
  return 0;
}
