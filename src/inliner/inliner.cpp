#include "inliner/inliner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "css/rule_parser.h"
#include "html/parser.h"
#include "html/serializer.h"
#include "inliner/important_media.h"
#include "inliner/css_variables.h"
#include "inliner/inlining_sink.h"
#include "inliner/kept_rules.h"
#include "inliner/output_policy.h"
#include "inliner/parsed_css_cache.h"
#include "inliner/css_code_blocks.h"
#include "inliner/rule_application.h"
#include "inliner/style_collection.h"
#include "inliner/style_merge.h"

namespace velarn {
namespace {
class SinkAdapter final : public html::ByteSink {
 public:
  explicit SinkAdapter(OutputSink& sink) : sink_(sink) {}
  Result<void> write(std::string_view bytes) override { return sink_.write(bytes); }

 private:
  OutputSink& sink_;
};

}  // namespace
size_t Inliner::outputCapacity(size_t length) noexcept {
  double capacity = std::min(static_cast<double>(length) * 1.5, 4294967295.0);
  return static_cast<size_t>(std::round(capacity));  // std::round: halves away from zero
}

Result<std::string> Inliner::inlineHtml(std::string_view html, const CallControl& call) const {
  std::string out;
  // Sized once the styles it gains are known (in run), not before parsing.
  if (auto r = run(html, nullptr, &out, nullptr, InliningMode::Document, call); !r) return Unexpected(std::move(r).error());
  if (utf8::isValid(out)) return out;
  return utf8::decodeLossy(out);
}

Result<std::string> Inliner::inlineFragment(std::string_view html, std::string_view css,
                                            const CallControl& call) const {
  std::string out;
  // Sized once the styles it gains are known (in run), not before parsing.
  if (auto r = run(html, &css, &out, nullptr, InliningMode::Fragment, call); !r) return Unexpected(std::move(r).error());
  if (utf8::isValid(out)) return out;
  return utf8::decodeLossy(out);
}

Result<void> Inliner::inlineTo(std::string_view html, OutputSink& sink) const {
  return run(html, nullptr, nullptr, &sink, InliningMode::Document, {});
}

Result<void> Inliner::inlineFragmentTo(std::string_view html, std::string_view css, OutputSink& sink) const {
  return run(html, &css, nullptr, &sink, InliningMode::Fragment, {});
}

// The core routine: parse the HTML, collect and parse the CSS, match the rules,
// serialize with the winning declarations.
Result<void> Inliner::run(std::string_view html, const std::string_view* css, std::string* direct,
                          OutputSink* sink, InliningMode mode, const CallControl& call) const {
  auto cancelled = [&call] { return call.cancelled != nullptr && call.cancelled->load(std::memory_order_relaxed); };
  if (cancelled()) return Unexpected(InlineError::cancelled());
  const size_t capacity = options_.preallocateNodeCapacity;
  // The input outlives the document, which lives for this call only.
  constexpr auto lifetime = html::InputLifetime::OutlivesDocument;
  // Every element the parser reopens is written with at least its tags and
  // attributes, so a document that reopens more markup than the output may hold fails
  // as soon as the parser gets there, before the tree grows any further.
  html::ParseLimits limits;
  limits.maxReopenedBytes = options_.maxOutputBytes;
  ParsedHtml input = parseForInlining(html, mode, capacity, lifetime, options_.codeBlocks, limits);
  const html::Document& doc = input.document;
  if (doc.reopenLimitReached()) return Unexpected(InlineError::outputTooLarge(options_.maxOutputBytes));

  VELARN_TRY(collected, collectCss(doc, input.marks, options_, css, call));
  if (cancelled()) return Unexpected(InlineError::cancelled());
  CssCodeBlocks cssBlocks;
  if (!options_.codeBlocks.empty()) cssBlocks = hideCssCodeBlocks(*collected, options_.codeBlocks);

  TextArena names;
  ParsedCss parsed;
  const bool promote = options_.importantMediaRules && options_.keepAtRules;
  // The lists may borrow from a parse shared with other calls, held here until the end.
  const std::shared_ptr<const ParsedCssEntry> shared =
      parseCollectedCssShared(*collected, options_.keepAtRules, names, parsed, options_.keepUninlinable || promote);
  std::vector<css::Declaration>& declarations = parsed.declarations;
  const std::vector<css::Rule>& rules = parsed.rules;
  std::string& atRulesText = parsed.atRulesText;

  const size_t warningsBefore = call.warnings != nullptr ? call.warnings->size() : 0;
  // The styles of elements that are never written do not count toward the output:
  // a fragment's `html` root and context element, and elements marked "ignore".
  std::vector<uint8_t> unwritten;
  if (mode == InliningMode::Fragment || input.marks.anyIgnored()) {
    unwritten.resize(doc.nodeCount());
    for (html::NodeId id : doc.elements()) unwritten[id.value()] = input.marks.isIgnored(id) ? 1 : 0;
    if (mode == InliningMode::Fragment) {
      unwritten[html::fragmentRootId.value()] = 1;
      unwritten[2] = 1;  // the context element, never inserted
    }
  }
  VELARN_TRY(styles,
             applyRules(doc, rules, declarations, options_.maxOutputBytes, Warnings(call.warnings), unwritten,
                        shared ? shared->selectors() : nullptr));
  if (!cssBlocks.empty() && call.warnings != nullptr) {
    // Selectors quoted in warnings show their code blocks as written.
    for (size_t w = warningsBefore; w < call.warnings->size(); ++w) {
      Warning& warning = (*call.warnings)[w];
      warning.message = cssBlocks.restored(warning.message);
    }
  }
  std::vector<RelaxedWinner> relaxed;
  if (promote) {
    // Kept conditional declarations that beat what is now inline win again as
    // "!important" (before the kept rules are placed among the at-rules), and
    // important winners that such a declaration beat give up their marker.
    ImportantMedia found = importantMedia(parsed.atRulesText, doc, *styles, declarations, rules, parsed.ruleOffsets);
    relaxed = std::move(found.relaxed);
    insertImportantMarkers(parsed.atRulesText, found.positions, parsed.ruleOffsets);
  }
  // The kept rules stand among the kept at-rules in source order, so that their
  // cascade among themselves is the sheets' one.
  // @import statements go first, or the browser ignores them.
  std::optional<std::string> keptText;
  if (options_.keepUninlinable) {
    keptText = hoistImports(keptRulesText(atRulesText, rules, parsed.ruleOffsets, declarations, cssBlocks.sentinel()));
  } else if (options_.keepAtRules) {
    keptText = hoistImports(atRulesText);
  }
  // Values written out for one element (var() substituted) are appended to the
  // declaration list; each keeps the cascade position of the one it stands for.
  const auto firstAdded = static_cast<uint32_t>(declarations.size());
  std::vector<uint32_t> origins;
  RootVariables root;
  KeptRuleElements keptElements;
  if (options_.resolveCssVariables) {
    if (keptText) keptElements = keptRuleElements(*keptText, doc);
    resolveCssVariables(doc, rules, declarations, *styles, names, root, origins, {}, &keptElements);
  }
  relaxImportantWinners(relaxed, *styles, declarations, firstAdded, origins, names);
  StyleMerger writer(std::move(*styles), declarations, options_.minifyCss, options_.codeBlocks,
                     cssBlocks.empty() ? nullptr : &cssBlocks);
  writer.setDeclarationOrigins(firstAdded, origins);
  if (options_.keepFallbacks) writer.setFallbacks(rules, options_.resolveCssVariables);
  writer.setPresentationalAttributes({.width = options_.applyWidthAttributes,
                                      .height = options_.applyHeightAttributes,
                                      .table = options_.applyTableAttributes});
  if (cancelled()) return Unexpected(InlineError::cancelled());
  OutputRules outputRules;
  outputRules.keepStyleTags = options_.keepStyleTags;
  outputRules.keepLinkTags = options_.keepLinkTags;
  outputRules.keptLinks = collected->keptLinks;
  if (keptText) {
    // Kept rules take the custom properties their elements agree on, else the root
    // element's.
    if (options_.resolveCssVariables) *keptText = resolveVariablesInCss(*keptText, root, names, &keptElements);
    outputRules.atRulesText = std::string_view(*keptText);
  }
  // Kept rules show their code blocks as written.
  if (outputRules.atRulesText && cssBlocks.holdsPlaceholder(*outputRules.atRulesText)) {
    keptText = cssBlocks.restored(*outputRules.atRulesText);
    outputRules.atRulesText = std::string_view(*keptText);
  }
  outputRules.fragment = mode == InliningMode::Fragment;
  OutputPolicy policy(doc, input.marks, &writer, outputRules);
  html::SerializeOptions serializeOptions;
  serializeOptions.fragment = mode == InliningMode::Fragment;
  serializeOptions.maxOutputBytes = options_.maxOutputBytes;
  if (direct) {
    // Perf: one allocation for the whole output, however much style it gains (no
    // more than the output may hold).
    const size_t expected = std::min(outputCapacity(html.size()) + writer.addedBytes(), options_.maxOutputBytes);
    direct->reserve(std::max(direct->capacity(), expected));
    policy.writeLeading(*direct);
    return html::serializeDocument(doc, &policy, serializeOptions, *direct);
  }
  SinkAdapter adapter(*sink);
  std::string staging;
  policy.writeLeading(staging);
  return html::serializeDocument(doc, &policy, serializeOptions, staging, &adapter);
}

}  // namespace velarn
