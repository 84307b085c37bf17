#include "inliner/inliner.h"

#include <cmath>
#include <cstdint>

#include "base/utf8.h"

namespace velarn {

size_t Inliner::outputCapacity(size_t length) noexcept {
  double capacity = std::min(static_cast<double>(length) * 1.5, 4294967295.0);
  return static_cast<size_t>(std::round(capacity));  // std::round: halves away from zero
}

Result<std::string> Inliner::inlineHtml(std::string_view html) const {
  std::string out;
  out.reserve(outputCapacity(html.size()));
  StringSink sink(out);
  if (auto r = run(html, nullptr, sink, InliningMode::Document); !r) return Unexpected(std::move(r).error());
  if (utf8::isValid(out)) return out;
  return utf8::decodeLossy(out);
}

Result<std::string> Inliner::inlineFragment(std::string_view html, std::string_view css) const {
  std::string out;
  out.reserve(outputCapacity(html.size()));
  StringSink sink(out);
  if (auto r = run(html, &css, sink, InliningMode::Fragment); !r) return Unexpected(std::move(r).error());
  if (utf8::isValid(out)) return out;
  return utf8::decodeLossy(out);
}

Result<void> Inliner::inlineTo(std::string_view html, OutputSink& sink) const {
  return run(html, nullptr, sink, InliningMode::Document);
}

Result<void> Inliner::inlineFragmentTo(std::string_view html, std::string_view css, OutputSink& sink) const {
  return run(html, &css, sink, InliningMode::Fragment);
}

// The core routine: parse, collect CSS, parse CSS, apply rules, serialize. Stages
// are wired here as they are built.
Result<void> Inliner::run(std::string_view html, const std::string_view* css, OutputSink& sink,
                          InliningMode mode) const {
  (void)html;
  (void)css;
  (void)sink;
  (void)mode;
  return Unexpected(InlineError::parse("inlining is not built yet"));
}

}  // namespace velarn
