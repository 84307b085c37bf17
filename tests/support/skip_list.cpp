/*
 * Turns a skip list file into a map from key to reason, line by line; a repeated key keeps its
 * last reason.
 */
#include "support/skip_list.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velarn::testing {

std::map<std::string, std::string> readSkipList(const std::filesystem::path& path) {
  std::map<std::string, std::string> skips;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "skip list " << path.string() << " not found";
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Without a blank, both positions are npos, so the whole line becomes the key.
    size_t space = line.find_first_of(" \t");
    size_t reason = space == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", space);
    skips[line.substr(0, space)] = reason == std::string::npos ? "" : line.substr(reason);
  }
  return skips;
}

}  // namespace velarn::testing
