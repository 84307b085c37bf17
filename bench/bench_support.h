#pragma once
// Shared helpers of the benchmarks: the corpus folder and its documents.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velarn::bench {

inline std::string corpusDir() {
  if (const char* dir = std::getenv("VELARN_CORPUS_DIR"); dir && *dir) return dir;
  return VELARN_DEFAULT_CORPUS_DIR;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CorpusDocument {
  std::filesystem::path path;
  std::string html;
};

/// Every .html file of the corpus, sorted by path; empty when the corpus is absent.
inline std::vector<CorpusDocument> corpusDocuments() {
  std::vector<CorpusDocument> docs;
  std::error_code ec;
  if (!std::filesystem::is_directory(corpusDir(), ec)) return docs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpusDir())) {
    if (entry.path().extension() == ".html") docs.push_back({entry.path(), readFile(entry.path())});
  }
  std::sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return docs;
}

/// The corpus documents concatenated (and repeated) up to at least `bytes`.
inline std::string concatenatedCorpus(size_t bytes) {
  std::vector<CorpusDocument> docs = corpusDocuments();
  std::string out;
  if (docs.empty()) return out;
  while (out.size() < bytes) {
    for (const auto& d : docs) {
      out += d.html;
      if (out.size() >= bytes) break;
    }
  }
  return out;
}

}  // namespace velarn::bench
