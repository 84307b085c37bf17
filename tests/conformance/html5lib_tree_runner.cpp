// Runs the html5lib tree-construction suite (tree-construction/*.dat): every
// document and fragment case with the scripting flag on, compared with the dump of
// an Html5libDumpSink. Cases listed in html5lib_tree_skip.txt are excluded.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "html/input_stream.h"
#include "html/tree_builder.h"
#include "support/html5lib_dump_sink.h"
#include "support/paths.h"

namespace velarn {
namespace {

struct Case {
  std::string data;
  std::string fragmentContext;
  bool isFragment = false;
  bool scriptOff = false;
  std::string expected;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<Case> parseDat(const std::string& text) {
  std::vector<std::string> lines = splitLines(text);
  std::vector<size_t> starts;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "#data" && (i == 0 || lines[i - 1].empty())) starts.push_back(i);
  std::vector<Case> cases;
  for (size_t s = 0; s < starts.size(); ++s) {
    size_t begin = starts[s];
    size_t end = s + 1 < starts.size() ? starts[s + 1] - 1 : lines.size();  // drop the blank separator
    Case c;
    size_t i = begin + 1;
    size_t dataEnd = i;
    while (dataEnd < end && lines[dataEnd] != "#errors") ++dataEnd;
    c.data = joinLines(lines, i, dataEnd);
    for (i = dataEnd; i < end; ++i) {
      if (lines[i] == "#document-fragment") {
        c.isFragment = true;
        c.fragmentContext = lines[i + 1];
      } else if (lines[i] == "#script-off") {
        c.scriptOff = true;
      } else if (lines[i] == "#document") {
        size_t docEnd = end;
        while (docEnd > i + 1 && lines[docEnd - 1].empty()) --docEnd;
        c.expected = joinLines(lines, i + 1, docEnd);
        if (!c.expected.empty()) c.expected += '\n';
        break;
      }
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string run(const Case& c) {
  AtomTable atoms;
  testing::Html5libDumpSink sink;
  std::string input = html::preprocessInput(c.data);
  html::TreeBuilderSettings settings;
  settings.scripting = !c.scriptOff;
  if (c.isFragment) {
    std::string_view context = c.fragmentContext;
    Atom ns = atoms::ns_html;
    if (context.starts_with("svg ")) {
      ns = atoms::ns_svg;
      context.remove_prefix(4);
    } else if (context.starts_with("math ")) {
      ns = atoms::ns_mathml;
      context.remove_prefix(5);
    }
    html::QualifiedName name{Atom(), ns, atoms.intern(context)};
    settings.contextName = name;
    settings.contextElement = sink.createElement(name, {}, {});
    html::buildTree(input, atoms, sink, settings);
    return sink.dumpFragment();
  }
  html::buildTree(input, atoms, sink, settings);
  return sink.dumpDocument();
}

/// "file:index  reason" lines; index counts the file's cases from 0.
std::map<std::string, std::string> readSkips() {
  std::map<std::string, std::string> skips;
  std::string path = (std::filesystem::path(__FILE__).parent_path() / "html5lib_tree_skip.txt").string();
  for (const std::string& line : splitLines(testing::readFile(path))) {
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find_first_of(" \t");
    std::string key = line.substr(0, space);
    std::string reason = space == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", space));
    skips[key] = reason;
  }
  return skips;
}

TEST(Html5libTree, AllCases) {
  auto dir = testing::conformanceDir();
  VELARN_REQUIRE_DIR(dir, "conformance data");
  std::filesystem::path folder = std::filesystem::path(*dir) / "html5lib" / "tree-construction";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".dat") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  std::map<std::string, std::string> skips = readSkips();
  std::set<std::string> usedSkips;
  int totalPass = 0, totalFail = 0, totalExcluded = 0, totalScriptOff = 0, totalScriptOffPass = 0;
  int shown = 0;
  for (const auto& file : files) {
    std::string name = file.filename().string();
    std::vector<Case> cases = parseDat(testing::readFile(file.string()));
    int pass = 0, fail = 0, excluded = 0, scriptOff = 0, scriptOffPass = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      std::string key = name + ":" + std::to_string(i);
      std::string actual = run(c);
      if (c.scriptOff) {
        // Parsing always runs with scripting on; these only report how the
        // builder's scripting-off path fares.
        ++scriptOff;
        if (actual == c.expected) ++scriptOffPass;
        continue;
      }
      if (skips.count(key)) {
        usedSkips.insert(key);
        ++excluded;
        if (actual == c.expected) std::cout << "note: excluded case passes: " << key << "\n";
        continue;
      }
      if (actual == c.expected) {
        ++pass;
        continue;
      }
      ++fail;
      if (shown++ < 40) {
        ADD_FAILURE() << key << (c.isFragment ? " (fragment " + c.fragmentContext + ")" : "") << "\n#data\n"
                      << c.data << "\n#expected\n"
                      << c.expected << "#actual\n"
                      << actual;
      } else {
        ADD_FAILURE() << key;
      }
    }
    std::cout << name << ": pass " << pass << ", fail " << fail << ", excluded " << excluded
              << ", script-off skipped " << scriptOff << " (" << scriptOffPass << " would pass)\n";
    totalScriptOffPass += scriptOffPass;
    totalPass += pass;
    totalFail += fail;
    totalExcluded += excluded;
    totalScriptOff += scriptOff;
  }
  std::cout << "total: pass " << totalPass << ", fail " << totalFail << ", excluded " << totalExcluded
            << ", script-off skipped " << totalScriptOff << " (" << totalScriptOffPass << " would pass)\n";
  for (const auto& [key, reason] : skips) EXPECT_TRUE(usedSkips.count(key)) << "stale exclusion " << key;
}

}  // namespace
}  // namespace velarn
