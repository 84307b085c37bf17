// Rule application (selector parsing, matching and the merge) on every corpus
// document with the CSS it carries: its style elements and the local stylesheets
// its link elements name. HTML and CSS parsing happen outside the timed loop;
// throughput is reported in HTML bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "css/rule_parser.h"
#include "html/parser.h"
#include "inliner/inlining_sink.h"
#include "inliner/rule_application.h"

namespace {

std::string corpusDir() {
  if (const char* dir = std::getenv("VELARN_CORPUS_DIR"); dir && *dir) return dir;
  return VELARN_DEFAULT_CORPUS_DIR;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Case {
  size_t htmlBytes = 0;
  velarn::html::Document doc = velarn::html::parseDocument("", 0);
  std::string css;
  velarn::TextArena arena;
  std::vector<velarn::css::Declaration> declarations;
  std::vector<velarn::css::Rule> rules;
};

std::unique_ptr<Case> load(const std::filesystem::path& path) {
  auto c = std::make_unique<Case>();
  std::string html = readFile(path);
  c->htmlBytes = html.size();
  velarn::ParsedHtml parsed = velarn::parseForInlining(html, velarn::InliningMode::Document, html.size() / 16);
  c->doc = std::move(parsed.document);
  parsed.marks.styleTexts(c->doc, [&](std::string_view text) {
    c->css.append(text);
    c->css.push_back('\n');
  });
  parsed.marks.linkedStylesheetHrefs(c->doc, [&](std::string_view href) {
    std::filesystem::path file = path.parent_path() / std::string(href);
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) {
      c->css += readFile(file);
      c->css.push_back('\n');
    }
  });
  velarn::css::parseStylesheet(c->css, c->declarations, c->rules, c->arena);
  return c;
}

// The plain scan (every piece against every element), for comparison with the
// element index that applyRules uses.
velarn::DocumentStyleMap applyPlain(const Case& c) {
  velarn::RuleApplier applier(c.doc, c.declarations, /*useIndex=*/false);
  for (const velarn::css::Rule& r : c.rules) {
    applier.apply(r.selectors,
                  std::span<const velarn::css::Declaration>(c.declarations).subspan(r.start, r.end - r.start));
  }
  return std::move(applier).take();
}

void applyBench(benchmark::State& state, const std::vector<const Case*>* cases, bool plain) {
  int64_t bytes = 0;
  size_t entries = 0;
  for (auto _ : state) {
    for (const Case* c : *cases) {
      velarn::DocumentStyleMap styles = plain ? applyPlain(*c) : velarn::applyRules(c->doc, c->rules, c->declarations);
      entries += styles.size();
      benchmark::DoNotOptimize(styles);
      bytes += static_cast<int64_t>(c->htmlBytes);
    }
  }
  state.SetBytesProcessed(bytes);
  state.counters["styled"] = benchmark::Counter(static_cast<double>(entries) / static_cast<double>(state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(corpusDir(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".html") paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) {
    std::fprintf(stderr, "no corpus documents in %s (set VELARN_CORPUS_DIR)\n", corpusDir().c_str());
    return 1;
  }
  static std::vector<std::unique_ptr<Case>> owned;
  static std::vector<std::vector<const Case*>> groups;
  groups.reserve(paths.size() + 1);
  std::vector<const Case*> all;
  std::string root = corpusDir();
  for (const auto& p : paths) {
    owned.push_back(load(p));
    all.push_back(owned.back().get());
  }
  groups.push_back(all);
  benchmark::RegisterBenchmark("ApplyRules/AllCorpus", applyBench, &groups.back(), false);
  benchmark::RegisterBenchmark("PlainScan/AllCorpus", applyBench, &groups.back(), true);
  for (size_t i = 0; i < paths.size(); ++i) {
    groups.push_back({owned[i].get()});
    std::string name = "ApplyRules/" + std::filesystem::relative(paths[i], root).string();
    benchmark::RegisterBenchmark(name.c_str(), applyBench, &groups.back(), false);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
