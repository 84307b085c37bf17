// Tokenizing and parsing throughput on the CSS of the corpus: the text of every
// <style> element of its HTML files (found by a plain text scan), concatenated.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "bench_support.h"
#include "css/rule_parser.h"
#include "css/tokenizer.h"

namespace {

// Works byte by byte, so the result is as long as the input and an offset found in the lowered
// text is valid in the original. The lambda takes an unsigned char because std::tolower is
// undefined for negative values, which bytes above 127 can be as plain char.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct CorpusCss {
  std::string styles;                    // all <style> texts, each followed by "\n"
  std::vector<std::string> attributes;   // all style="..." attribute values
};

// Scanned once, on the first call, and then shared by the benchmarks. Each of them calls this
// before its timed loop, so reading files and scanning stay out of the figures.
const CorpusCss& corpus() {
  static const CorpusCss css = [] {
    CorpusCss out;
    for (const auto& doc : velarn::bench::corpusDocuments()) {
      const std::string& html = doc.html;
      std::string low = lower(html);
      for (size_t pos = 0; (pos = low.find("<style", pos)) != std::string::npos;) {
        size_t open = low.find('>', pos);
        // A missing '>' leaves open at npos, which is passed on as close, so the one check below
        // covers both an unfinished start tag and a missing end tag.
        size_t close = open == std::string::npos ? open : low.find("</style", open);
        if (close == std::string::npos) break;
        // Cut from html rather than low, to keep the original letter case. In "<style>a{}</style>"
        // open is 6 and close is 10, so 3 bytes are copied from offset 7.
        out.styles.append(html, open + 1, close - open - 1);
        out.styles += '\n';
        // Going on from "</style" cannot find the same element again, as the slash keeps it from
        // matching "<style".
        pos = close;
      }
      for (size_t pos = 0; (pos = low.find(" style=\"", pos)) != std::string::npos;) {
        // 8 is the length of the search text, a space, style= and the quote. The leading space
        // keeps names such as data-style from matching.
        size_t start = pos + 8;
        size_t end = low.find('"', start);
        if (end == std::string::npos) break;
        out.attributes.push_back(html.substr(start, end - start));
        pos = end;
      }
    }
    return out;
  }();
  return css;
}

void BM_Tokenize(benchmark::State& state) {
  const std::string& css = corpus().styles;
  if (css.empty()) return state.SkipWithError("corpus not found (set VELARN_CORPUS_DIR)");
  for (auto _ : state) {
    // The arena is new in each iteration, so names kept by one pass do not pile up in the next.
    velarn::TextArena arena;
    velarn::css::Tokenizer tokenizer(css, arena);
    velarn::css::Token token;
    size_t count = 0;
    while (tokenizer.next(token)) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
}
BENCHMARK(BM_Tokenize);

// The two stylesheet benchmarks share this body and differ only in whether options.atRulesText is
// set.
void parse(benchmark::State& state, bool keepAtRules) {
  const std::string& css = corpus().styles;
  if (css.empty()) return state.SkipWithError("corpus not found (set VELARN_CORPUS_DIR)");
  size_t rules = 0, declarations = 0;
  std::string atRules;  // reused, so that page faults of a fresh buffer stay out of the figure
  for (auto _ : state) {
    atRules.clear();
    velarn::TextArena names;
    std::vector<velarn::css::Declaration> decls;
    std::vector<velarn::css::Rule> ruleList;
    // Part of the timed work, like the parse that fills the two vectors.
    velarn::css::reserveForStylesheet(css.size(), decls, ruleList);
    velarn::css::StylesheetOptions options;
    if (keepAtRules) options.atRulesText = &atRules;
    velarn::css::parseStylesheet(css, decls, ruleList, names, options);
    // Overwritten in each pass; the input is the same each time, so the last pass speaks for all
    // in the counters.
    rules = ruleList.size();
    declarations = decls.size();
    benchmark::DoNotOptimize(decls.data());
  }
  state.counters["rules"] = static_cast<double>(rules);
  state.counters["declarations"] = static_cast<double>(declarations);
  state.counters["css_bytes"] = static_cast<double>(css.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
}

void BM_ParseStylesheet(benchmark::State& state) { parse(state, false); }
BENCHMARK(BM_ParseStylesheet);
void BM_ParseStylesheetKeepAtRules(benchmark::State& state) { parse(state, true); }
BENCHMARK(BM_ParseStylesheetKeepAtRules);

void BM_ParseStyleAttributes(benchmark::State& state) {
  const auto& attributes = corpus().attributes;
  if (attributes.empty()) return state.SkipWithError("corpus not found (set VELARN_CORPUS_DIR)");
  size_t bytes = 0;
  for (const auto& a : attributes) bytes += a.size();
  for (auto _ : state) {
    // One arena serves all attributes of a pass.
    velarn::TextArena names;
    size_t count = 0;
    for (const auto& a : attributes) {
      // The inner loop runs until next() gives nothing. An entry without a value is stepped over
      // but adds 0 to the count.
      auto it = velarn::css::parseDeclarationList(a, names);
      while (auto entry = it.next()) count += entry->has_value();
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseStyleAttributes);

}  // namespace

BENCHMARK_MAIN();
