#pragma once
// The committed skip lists of the conformance runners.

#include <filesystem>
#include <map>
#include <string>

namespace velarn::testing {

/// Reads a skip list: one "key  reason" entry a line (the key ends at the first space
/// or tab; the reason is the rest without its leading blanks), blank lines and lines
/// starting with '#' ignored. Returns key -> reason; a missing file is a test failure
/// (and reads as an empty list).
std::map<std::string, std::string> readSkipList(const std::filesystem::path& path);

}  // namespace velarn::testing
