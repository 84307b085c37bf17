// The training run of the profile-guided release build (scripts/build.sh): inlines
// every document of the corpus folder given as the argument a few times, with the
// options the benchmarks use.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "inliner/inliner.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: train_profile CORPUS_DIR\n");
    return 2;
  }
  std::vector<std::string> docs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (entry.path().extension() != ".html") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    docs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  velarn::InlineOptions options;
  options.loadRemoteStylesheets = false;
  velarn::Inliner inliner(std::move(options));
  size_t bytes = 0;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& d : docs) {
      if (auto out = inliner.inlineHtml(d)) bytes += out->size();
    }
  }
  std::printf("train_profile: %zu documents, %zu bytes written\n", docs.size(), bytes);
  return 0;
}
