// Tokenizer throughput on every corpus document and on one large document made by
// concatenating the corpus (repeated up to at least 5 MB). Input preprocessing is
// measured apart from tokenizing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atom.h"
#include "bench_support.h"
#include "html/input_stream.h"
#include "html/tokenizer.h"

namespace {

using velarn::html::Tokenizer;
using velarn::html::TokenType;

// Starts each call with a new atom table and returns the number of tokens, the final EndOfFile
// included. The count gives callers a value that keeps the work from being optimized away.
size_t tokenizeAll(const std::string& input) {
  velarn::AtomTable atoms;
  Tokenizer tokenizer(input, atoms);
  size_t count = 0;
  for (;;) {
    const auto& token = tokenizer.next();
    ++count;
    // Switch states as tree construction would for the raw-text elements.
    if (token.type == TokenType::StartTag) {
      velarn::Atom name = token.tagName;
      namespace atoms = velarn::atoms;
      // The state has to change before the next call of next(), since it decides how the text
      // right after the start tag is read. Left in the normal state, a "<b" inside a script would
      // be taken for a tag.
      if (name == atoms::script) {
        tokenizer.setState(velarn::html::TokenizerState::ScriptData);
      } else if (name == atoms::style || name == atoms::xmp || name == atoms::iframe || name == atoms::noembed ||
                 name == atoms::noframes || name == atoms::noscript) {
        tokenizer.setState(velarn::html::TokenizerState::RAWTEXT);
      } else if (name == atoms::title || name == atoms::textarea) {
        tokenizer.setState(velarn::html::TokenizerState::RCDATA);
      }
    }
    if (token.type == TokenType::EndOfFile) return count;
  }
}

// Expects text that preprocessInput has already been through, and its throughput is based on the
// length of that text.
void tokenizeBench(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(tokenizeAll(*text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text->size()));
}

void preprocessBench(benchmark::State& state, const std::string* bytes) {
  for (auto _ : state) benchmark::DoNotOptimize(velarn::html::preprocessInput(*bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes->size()));
}

// Starts from the raw bytes and counts those, so its figure can be set beside the one for
// preprocessing alone.
void preprocessAndTokenizeBench(benchmark::State& state, const std::string* bytes) {
  for (auto _ : state) {
    std::string input = velarn::html::preprocessInput(*bytes);
    benchmark::DoNotOptimize(tokenizeAll(input));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes->size()));
}

// Documents live for the whole run; benchmarks point at them.
std::vector<std::string>& documents() {
  static std::vector<std::string> docs;
  return docs;
}

}  // namespace

int main(int argc, char** argv) {
  using velarn::bench::corpusDir;
  std::vector<velarn::bench::CorpusDocument> corpus = velarn::bench::corpusDocuments();
  if (corpus.empty()) {
    std::fprintf(stderr, "no corpus documents in %s (set VELARN_CORPUS_DIR)\n", corpusDir().c_str());
    return 1;
  }
  auto& docs = documents();
  // One slot per document plus two for the large one, raw and preprocessed. The benchmarks keep
  // pointers to the elements, and a reallocation would leave those dangling, so a further
  // push_back below needs a larger number here.
  docs.reserve(corpus.size() + 2);
  // Whole copies of the corpus, so the large document ends where a corpus document does.
  std::string concatenated;
  for (const auto& d : corpus) concatenated += d.html;
  std::string large;
  while (large.size() < 5'000'000) large += concatenated;

  std::string root = corpusDir();
  for (const auto& d : corpus) {
    docs.push_back(velarn::html::preprocessInput(d.html));
    // The path below the corpus folder, which tells apart files of the same name in different
    // folders.
    std::string name = "Tokenize/" + std::filesystem::relative(d.path, root).string();
    benchmark::RegisterBenchmark(name.c_str(), tokenizeBench, &docs.back());
  }
  docs.push_back(large);
  const std::string* largeBytes = &docs.back();
  // Kept beside the raw copy so that Large/Tokenize does not pay for preprocessing, while the
  // other two benchmarks start from the raw bytes.
  docs.push_back(velarn::html::preprocessInput(large));
  const std::string* largeText = &docs.back();
  benchmark::RegisterBenchmark("Large/Tokenize", tokenizeBench, largeText);
  benchmark::RegisterBenchmark("Large/Preprocess", preprocessBench, largeBytes);
  benchmark::RegisterBenchmark("Large/PreprocessAndTokenize", preprocessAndTokenizeBench, largeBytes);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
