#pragma once
#include <optional>
#include <string>

namespace velarn::testing {

/// The conformance data folder: $VELARN_CONFORMANCE_DIR, else ../shared/conformance
/// beside the checkout. Empty when it does not exist (tests then skip).
std::optional<std::string> conformanceDir();
/// The corpus folder: $VELARN_CORPUS_DIR, else ../shared/corpus.
std::optional<std::string> corpusDir();
/// The whole content of a file (aborts the test binary when it cannot be read).
std::string readFile(const std::string& path);

}  // namespace velarn::testing

/// Skips the current test with a clear message when `dir` is absent.
#define VELARN_REQUIRE_DIR(dir, what)                                                   \
  if (!(dir)) GTEST_SKIP() << what << " not found: set the environment variable or place " \
                                      "../shared beside the checkout"
