/*
 * Locates the test data folders from an environment variable or a built-in default, and reads
 * whole files. A folder that does not exist gives an empty optional, while an unreadable file ends
 * the process.
 */
#include "support/paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velarn::testing {
namespace {

std::optional<std::string> dirFrom(const char* env, const char* fallback) {
  std::string dir;
  // A variable set to the empty string counts as unset.
  if (const char* value = std::getenv(env); value && *value) {
    dir = value;
  } else {
    dir = fallback;
  }
  // With an error_code, a failed lookup returns false instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

}  // namespace

std::optional<std::string> conformanceDir() {
  return dirFrom("VELARN_CONFORMANCE_DIR", VELARN_DEFAULT_CONFORMANCE_DIR);
}

std::optional<std::string> corpusDir() { return dirFrom("VELARN_CORPUS_DIR", VELARN_DEFAULT_CORPUS_DIR); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velarn::testing
