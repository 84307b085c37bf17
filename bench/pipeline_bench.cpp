// The whole call and its stages: parse, collect, CSS parse, rule application,
// serialize. On the corpus (all documents, and its median one), on the corpus
// concatenated to 1, 4 and 16 MB, and on one large stylesheet against a document of
// 10,000 elements. ParseSerialize is the floor to compare `inline` with: the same
// document parsed and written back with no CSS at all.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "css/rule_parser.h"
#include "html/parser.h"
#include "html/serializer.h"
#include "inliner/inliner.h"
#include "inliner/inlining_sink.h"
#include "inliner/rule_application.h"
#include "inliner/style_collection.h"
#include "inliner/style_merge.h"

namespace {

using velarn::bench::concatenatedCorpus;
using velarn::bench::corpusDocuments;

// With remote stylesheets off, no timing depends on the network.
velarn::InlineOptions offline() {
  velarn::InlineOptions options;
  options.loadRemoteStylesheets = false;
  return options;
}

// One Inliner serves all documents and iterations and is built before the timer starts. An
// iteration is a pass over the whole list, so bytes is the sum of all sizes.
void inlineAll(benchmark::State& state, const std::vector<std::string>& docs) {
  velarn::Inliner inliner(offline());
  size_t bytes = 0;
  for (const auto& d : docs) bytes += d.size();
  for (auto _ : state) {
    for (const auto& d : docs) benchmark::DoNotOptimize(inliner.inlineHtml(d));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The same with the code blocks of Handlebars and Jinja kept opaque (codeBlocks), to
// set beside Inline/corpus: the cost of the option where documents hold few blocks.
void inlineAllWithCodeBlocks(benchmark::State& state, const std::vector<std::string>& docs) {
  velarn::InlineOptions options = offline();
  for (std::string_view preset : {"handlebars", "jinja"})
    for (const velarn::CodeDelimiters& kind : velarn::codeBlockPreset(preset)) options.codeBlocks.push_back(kind);
  velarn::Inliner inliner(std::move(options));
  size_t bytes = 0;
  for (const auto& d : docs) bytes += d.size();
  for (auto _ : state) {
    for (const auto& d : docs) benchmark::DoNotOptimize(inliner.inlineHtml(d));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Passes nullptr where stageSerialize passes its StyleMerger, so no styles are written. Allocating
// the output buffer lies inside the loop and is part of the time.
void parseSerializeAll(benchmark::State& state, const std::vector<std::string>& docs) {
  size_t bytes = 0;
  for (const auto& d : docs) bytes += d.size();
  for (auto _ : state) {
    for (const auto& d : docs) {
      velarn::html::Document doc = velarn::html::parseDocument(d, 32);
      std::string out;
      out.reserve(velarn::Inliner::outputCapacity(d.size()));
      benchmark::DoNotOptimize(velarn::html::serializeDocument(doc, nullptr, {}, out));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Between two timed calls, reads and writes a buffer larger than the last-level
// cache, as other work of the host (the JavaScript inliner in the comparison, a
// mail pipeline's own work) does: the call then starts from cold caches.
void evictCaches() {
  // 64 MiB, allocated and filled on the first call only. Both callers pause the timer around this
  // function.
  static std::vector<char> buffer(64 << 20, 1);
  // A read and a write every 64 bytes, 1,048,576 of them, which reaches every cache line where
  // lines are 64 bytes or longer.
  for (size_t i = 0; i < buffer.size(); i += 64) buffer[i] = static_cast<char>(buffer[i] + 1);
  // Makes the compiler treat the writes as observed, so it cannot drop the loop.
  benchmark::ClobberMemory();
}

void inlineCold(benchmark::State& state, const std::string& html) {
  velarn::Inliner inliner(offline());
  for (auto _ : state) {
    state.PauseTiming();
    evictCaches();
    state.ResumeTiming();
    benchmark::DoNotOptimize(inliner.inlineHtml(html));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// The counterpart of inlineCold without any CSS: the same eviction before each pass, so the two
// can be compared.
void parseSerializeCold(benchmark::State& state, const std::string& html) {
  for (auto _ : state) {
    state.PauseTiming();
    evictCaches();
    state.ResumeTiming();
    velarn::html::Document doc = velarn::html::parseDocument(html, 32);
    std::string out;
    out.reserve(velarn::Inliner::outputCapacity(html.size()));
    benchmark::DoNotOptimize(velarn::html::serializeDocument(doc, nullptr, {}, out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

std::vector<std::string> corpusTexts() {
  std::vector<std::string> texts;
  // The temporary vector lives until the loop ends, so each text can be moved out of it instead of
  // copied.
  for (auto& d : corpusDocuments()) texts.push_back(std::move(d.html));
  return texts;
}

// The median by size in bytes. With an even count it is the larger of the two in the middle: of 4
// texts, index 2 is the third smallest. Without a corpus it is empty.
std::string medianDocument() {
  std::vector<std::string> texts = corpusTexts();
  if (texts.empty()) return {};
  std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  return texts[texts.size() / 2];
}

// One stage at a time on the 16 MB document; the other stages run outside the timer.
struct Staged {
  std::string html;
  velarn::InlineOptions options = offline();
};

// The parsed document is dropped within each iteration, so the time includes freeing it.
void stageParse(benchmark::State& state, const std::string& html) {
  for (auto _ : state) benchmark::DoNotOptimize(velarn::html::parseDocument(html, 32));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// The HTML is parsed once, before the loop. Throughput is based on the collected CSS text, not on
// the HTML, so the figure cannot be compared directly with those of the other stages.
void stageCollectAndParseCss(benchmark::State& state, const std::string& html) {
  velarn::ParsedHtml input = velarn::parseForInlining(html, velarn::InliningMode::Document, 32);
  velarn::InlineOptions options = offline();
  size_t cssBytes = 0;
  for (auto _ : state) {
    auto css = velarn::collectCss(input.document, input.marks, options, nullptr);
    velarn::TextArena names;
    velarn::ParsedCss parsed;
    velarn::parseCollectedCss(*css, false, names, parsed);
    cssBytes = css->text.size();
    benchmark::DoNotOptimize(parsed.rules.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cssBytes));
}

// A parsed document and its own CSS, parsed: what rule application starts from.
struct ParsedInput {
  // Members are initialized in the order of declaration, so input must come before doc, which
  // refers into it, and css after both, as it is collected from them.
  velarn::ParsedHtml input;
  velarn::html::Document& doc;
  velarn::CollectedCss css;
  velarn::TextArena names;
  velarn::ParsedCss parsed;
  // This and rules refer to the parsed member of the same object, as doc refers to input, so an
  // object has to stay where it was built.
  const std::vector<velarn::css::Declaration>& declarations = parsed.declarations;
  const std::vector<velarn::css::Rule>& rules = parsed.rules;

  explicit ParsedInput(const std::string& html)
      : input(velarn::parseForInlining(html, velarn::InliningMode::Document, 32)),
        doc(input.document),
        css(*velarn::collectCss(doc, input.marks, offline(), nullptr)) {
    // Fills parsed in place after the members exist, so the two references above see the result.
    velarn::parseCollectedCss(css, false, names, parsed);
  }
};

// Parsing is done once up front, and each iteration applies the same rules to the same document
// again.
void stageApply(benchmark::State& state, const std::string& html) {
  ParsedInput in(html);
  for (auto _ : state) benchmark::DoNotOptimize(velarn::applyRules(in.doc, in.rules, in.declarations));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// Rules are applied once, before the loop; what is timed is writing the document with the merged
// styles.
void stageSerialize(benchmark::State& state, const std::string& html) {
  ParsedInput in(html);
  velarn::DocumentStyleMap styles = velarn::applyRules(in.doc, in.rules, in.declarations);
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass gets its own merger and an empty, reserved buffer while the timer is paused, so
    // setting them up does not count as serialization.
    velarn::StyleMerger merger(styles, in.declarations, false);
    std::string out;
    out.reserve(velarn::Inliner::outputCapacity(html.size()));
    state.ResumeTiming();
    benchmark::DoNotOptimize(velarn::html::serializeDocument(in.doc, &merger, {}, out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// `rules` rules of every common shape against 10,000 elements.
void largeStylesheet(benchmark::State& state) {
  // The argument given at registration, 1,000 or 10,000.
  const int rules = static_cast<int>(state.range(0));
  std::string html = "<html><body>";
  // Each of the 2,000 steps writes five elements (table, tr, td, p and a), 10,000 in all. The
  // classes run over t0 to t49 and x0 to x199, the ids over c0 to c1999.
  for (int i = 0; i < 2000; ++i) {
    html += "<table class=\"t" + std::to_string(i % 50) + "\"><tr><td id=\"c" + std::to_string(i) +
            "\" class=\"cell x" + std::to_string(i % 200) + "\"><p>text</p><a href=\"#\">link</a></td></tr></table>";
  }
  html += "</body></html>";
  std::string css;
  for (int i = 0; i < rules; ++i) {
    switch (i % 5) {
      // i is a multiple of 5 here, so the class is one of x0, x5, ..., x395. Only those below x200
      // occur in the document, so half of these names match.
      case 0: css += ".x" + std::to_string(i % 400) + " { color: red; padding: 1px }\n"; break;
      // With 1,000 rules each id exists. With 10,000 only the 400 rules with i below 2,000 find
      // their element.
      case 1: css += "#c" + std::to_string(i) + " { margin: 0 }\n"; break;
      // The numbers are 2, 7, ..., 77, and the 10 of these 16 that are below 50 name a table class
      // in the document.
      case 2: css += "table.t" + std::to_string(i % 80) + " td > p { font-size: 12px }\n"; break;
      // The same text each time, to have many equal rules. Each link follows a paragraph, so it
      // matches through "p + a" and never as a first child.
      case 3: css += "td a:first-child, p + a { text-decoration: none }\n"; break;
      // Of the 60 class names produced here, x4 to x299, the 40 below x200 are present.
      default: css += "[class~=\"x" + std::to_string(i % 300) + "\"] p { line-height: 1 }\n"; break;
    }
  }
  velarn::InlineOptions options = offline();
  // The stylesheet comes in through the options, as the HTML has no style element. css itself
  // stays intact for the byte count below.
  options.extraCss = css;
  velarn::Inliner inliner(std::move(options));
  for (auto _ : state) benchmark::DoNotOptimize(inliner.inlineHtml(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (html.size() + css.size())));
}

// A document that grows while its CSS stays fixed: the head (and its style
// elements) of the corpus document with the most CSS, then its body repeated.
std::string grownDocument(size_t bytes) {
  std::vector<std::string> texts = corpusTexts();
  // Points into texts, which is not changed after this.
  const std::string* best = nullptr;
  size_t bestCss = 0;
  for (const auto& t : texts) {
    size_t css = 0;
    for (size_t pos = t.find("<style"); pos != std::string::npos; pos = t.find("<style", pos + 1)) {
      size_t end = t.find("</style>", pos);
      // Measures from "<style" up to "</style>", the start tag included. An element without an end
      // tag adds nothing.
      if (end != std::string::npos) css += end - pos;
    }
    // Needs some CSS, a body tag and fewer than 65,536 bytes. The size limit keeps the repeated
    // part small, so the result does not overshoot the target by much. On a tie the earlier
    // document stays.
    if (css > bestCss && t.find("<body") != std::string::npos && t.size() < 64 * 1024) {
      best = &t;
      bestCss = css;
    }
  }
  if (!best) return {};
  size_t bodyStart = best->find('>', best->find("<body")) + 1;
  size_t bodyEnd = best->rfind("</body>");
  // Without a closing body tag after the start, everything to the end of the document counts as
  // body.
  if (bodyEnd == std::string::npos || bodyEnd < bodyStart) bodyEnd = best->size();
  std::string out = best->substr(0, bodyStart);
  std::string body = best->substr(bodyStart, bodyEnd - bodyStart);
  while (out.size() < bytes) out += body;
  return out + "</body></html>";
}

// The texts are static because building them is costly and the benchmarks run only after this
// function has returned. With no corpus it returns before registering anything, LargeStylesheet
// included.
int registerAll() {
  static std::vector<std::string> corpus = corpusTexts();
  static std::vector<std::string> median{medianDocument()};
  static std::vector<std::string> mb1{concatenatedCorpus(1 << 20)}, mb4{concatenatedCorpus(4 << 20)},
      mb16{concatenatedCorpus(16 << 20)};
  static std::vector<std::string> grown1{grownDocument(1 << 20)}, grown4{grownDocument(4 << 20)},
      grown16{grownDocument(16 << 20)};
  if (corpus.empty()) return 0;
  benchmark::RegisterBenchmark("Inline/FixedCss/1MB", inlineAll, grown1);
  benchmark::RegisterBenchmark("Inline/FixedCss/4MB", inlineAll, grown4);
  // The iteration count is fixed for the large inputs, instead of letting the library choose it
  // from the running time.
  benchmark::RegisterBenchmark("Inline/FixedCss/16MB", inlineAll, grown16)->Iterations(5);
  benchmark::RegisterBenchmark("Inline/corpus", inlineAll, corpus);
  benchmark::RegisterBenchmark("Inline/corpus/codeBlocks", inlineAllWithCodeBlocks, corpus);
  benchmark::RegisterBenchmark("ParseSerialize/corpus", parseSerializeAll, corpus);
  benchmark::RegisterBenchmark("Inline/median", inlineAll, median);
  benchmark::RegisterBenchmark("ParseSerialize/median", parseSerializeAll, median);
  benchmark::RegisterBenchmark("Inline/median/cold", inlineCold, median[0])->Iterations(300);
  benchmark::RegisterBenchmark("ParseSerialize/median/cold", parseSerializeCold, median[0])->Iterations(300);
  benchmark::RegisterBenchmark("Inline/1MB", inlineAll, mb1);
  benchmark::RegisterBenchmark("Inline/4MB", inlineAll, mb4);
  benchmark::RegisterBenchmark("Inline/16MB", inlineAll, mb16)->Iterations(5);
  benchmark::RegisterBenchmark("ParseSerialize/16MB", parseSerializeAll, mb16)->Iterations(5);
  benchmark::RegisterBenchmark("Stage/Parse/16MB", stageParse, mb16[0])->Iterations(5);
  benchmark::RegisterBenchmark("Stage/CollectAndParseCss/16MB", stageCollectAndParseCss, mb16[0])->Iterations(5);
  benchmark::RegisterBenchmark("Stage/Apply/16MB", stageApply, mb16[0])->Iterations(5);
  benchmark::RegisterBenchmark("Stage/Serialize/16MB", stageSerialize, mb16[0])->Iterations(5);
  // The stages of the growth measurement: which of them grows faster than the input.
  for (const auto& [size, doc] : {std::pair{"1MB", &grown1[0]}, std::pair{"16MB", &grown16[0]}}) {
    // Tells the two sizes apart by address: 20 iterations for the small document, 3 for the one
    // sixteen times its size.
    const int iterations = doc == &grown1[0] ? 20 : 3;
    const std::string suffix = std::string("/FixedCss/") + size;
    benchmark::RegisterBenchmark(("Stage/Parse" + suffix).c_str(), stageParse, *doc)->Iterations(iterations);
    benchmark::RegisterBenchmark(("Stage/Apply" + suffix).c_str(), stageApply, *doc)->Iterations(iterations);
    benchmark::RegisterBenchmark(("Stage/Serialize" + suffix).c_str(), stageSerialize, *doc)->Iterations(iterations);
  }
  // One per document, named by its path under the corpus folder, for a look at one
  // document at a time (--benchmark_filter=Inline/each/...).
  static std::vector<std::vector<std::string>> each;
  static std::vector<velarn::bench::CorpusDocument> docs = corpusDocuments();
  // Keeps push_back from reallocating, so a reference to each.back() stays valid while later
  // documents are added.
  each.reserve(docs.size());
  for (const auto& d : docs) {
    // A list of one document, because inlineAll and parseSerializeAll take a list.
    each.push_back({d.html});
    std::string name = std::filesystem::relative(d.path, velarn::bench::corpusDir()).string();
    benchmark::RegisterBenchmark(("Inline/each/" + name).c_str(), inlineAll, each.back());
    benchmark::RegisterBenchmark(("ParseSerialize/each/" + name).c_str(), parseSerializeAll, each.back());
  }
  benchmark::RegisterBenchmark("LargeStylesheet", largeStylesheet)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
  return 0;
}
// Exists for its initializer, which registers the benchmarks during static initialization, before
// main starts running them.
const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
