// Parse-only throughput of parseDocument on every corpus document and on one large
// document made by concatenating the corpus until it reaches 5 MB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "html/parser.h"

namespace {

std::string corpusDir() {
  if (const char* env = std::getenv("VELARN_CORPUS_DIR")) return env;
  return VELARN_DEFAULT_CORPUS_DIR;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CorpusDocument {
  std::string name;
  std::string text;
};

std::vector<CorpusDocument> loadCorpus() {
  std::vector<CorpusDocument> docs;
  std::error_code ec;
  std::filesystem::path root = corpusDir();
  // The overload with an error code does not throw, so a missing folder ends here with an empty
  // list.
  if (!std::filesystem::is_directory(root, ec)) return docs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".html" && ext != ".htm")) continue;
    // Names are relative to the root, so the benchmark names do not depend on where the corpus
    // lies.
    docs.push_back({std::filesystem::relative(entry.path(), root).string(), readAll(entry.path())});
  }
  // Directory iteration has no set order; sorting gives each run the same sequence.
  std::sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return docs;
}

// Works through a pointer, so the string must outlive the run. The Document is created and
// destroyed in the loop, and both are timed.
void parse(benchmark::State& state, const std::string* text) {
  for (auto _ : state) {
    velarn::html::Document doc = velarn::html::parseDocument(*text, 0);
    benchmark::DoNotOptimize(doc.nodeCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text->size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Complete before anything is registered, and unchanged afterwards: the benchmarks hold pointers
  // to these strings.
  static std::vector<CorpusDocument> docs = loadCorpus();
  static std::string large;
  if (!docs.empty()) {
    // Adds whole passes over the corpus, so the text ends with a complete document and may exceed
    // 5 MB.
    while (large.size() < 5 * 1024 * 1024)
      for (const CorpusDocument& d : docs) large += d.text;
  }
  for (const CorpusDocument& d : docs) benchmark::RegisterBenchmark(("parseDocument/" + d.name).c_str(), parse, &d.text);
  if (!large.empty()) benchmark::RegisterBenchmark("parseDocument/corpus-concatenated-5MB", parse, &large);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
