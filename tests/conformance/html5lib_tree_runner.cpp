// Runs the html5lib tree-construction suite (tree-construction/*.dat): every
// document and fragment case with the scripting flag on, compared with the dump of
// an Html5libDumpSink. Cases listed in html5lib_tree_skip.txt are excluded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "html/input_stream.h"
#include "html/tree_builder.h"
#include "support/html5lib_dump_sink.h"
#include "support/paths.h"
#include "support/skip_list.h"

namespace velarn {
namespace {

// Each .dat file name from datFiles becomes one parameterized test. That test splits the file with
// parseDat, turns every Case into a dump string with run, and passes a case only when the two
// strings are equal. Skip keys are built from the file name and the case's position, so the order
// parseDat returns is part of what the skip list means. Each file's counts are added to the shared
// totals, which a global environment prints once all tests have finished. A separate test checks
// the skip list's keys against the same parser.
struct Case {
  std::string data;
  std::string fragmentContext;
  bool isFragment = false;
  bool scriptOff = false;
  std::string expected;
};

// A closing newline yields no extra empty element: "a\n\nb\n" gives "a", "", "b". The inner blank
// line survives, which parseDat needs to find case boundaries.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Joins the half-open range [begin, end) with no trailing newline; an empty range gives an empty
// string.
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
  // A "#data" line opens a case only at the top of the file or after a blank line, so the same
  // text directly below a non-blank line stays part of the current case.
  std::vector<size_t> starts;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "#data" && (i == 0 || lines[i - 1].empty())) starts.push_back(i);
  std::vector<Case> cases;
  for (size_t s = 0; s < starts.size(); ++s) {
    size_t begin = starts[s];
    size_t end = s + 1 < starts.size() ? starts[s + 1] - 1 : lines.size();  // drop the blank separator
    Case c;
    size_t i = begin + 1;
    // The input may span several lines, blank ones included, and ends at "#errors". Lines "a" and
    // "b" become "a\nb", with no newline added at the end.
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
        // Everything after "#document" belongs to the dump, so blank lines inside it are kept and
        // only trailing ones are trimmed. The scan stops here, so the markers above count only
        // when they come before "#document".
        size_t docEnd = end;
        while (docEnd > i + 1 && lines[docEnd - 1].empty()) --docEnd;
        c.expected = joinLines(lines, i + 1, docEnd);
        // joinLines leaves off the last newline, and the comparison with the sink's dump is exact,
        // so it is put back here. An empty expectation stays empty.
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
    // A prefix with a space selects the namespace: "svg path" becomes the SVG element "path". A
    // bare "svg" has no such prefix and stays an HTML name.
    if (context.starts_with("svg ")) {
      ns = atoms::ns_svg;
      context.remove_prefix(4);
    } else if (context.starts_with("math ")) {
      ns = atoms::ns_mathml;
      context.remove_prefix(5);
    }
    html::QualifiedName name{Atom(), ns, atoms.intern(context)};
    settings.contextName = name;
    // The context element must exist in the same sink before buildTree runs, because the settings
    // carry its handle.
    settings.contextElement = sink.createElement(name, {}, {});
    html::buildTree(input, atoms, sink, settings);
    return sink.dumpFragment();
  }
  html::buildTree(input, atoms, sink, settings);
  return sink.dumpDocument();
}

/// "file:index  reason" lines; index counts the file's cases from 0.
std::map<std::string, std::string> readSkips() {
  return testing::readSkipList(std::filesystem::path(__FILE__).parent_path() / "html5lib_tree_skip.txt");
}

std::vector<std::string> datFiles() {
  std::vector<std::string> files;
  auto dir = testing::conformanceDir();
  if (!dir) return files;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(*dir) / "html5lib" / "tree-construction";
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().extension() == ".dat") files.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified; sorting keeps the test order stable.
  std::sort(files.begin(), files.end());
  return files;
}

struct Totals {
  int pass = 0, fail = 0, excluded = 0, scriptOff = 0, scriptOffPass = 0;
};
Totals totals;

class Html5libTree : public ::testing::TestWithParam<std::string> {};

TEST_P(Html5libTree, File) {
  auto dir = testing::conformanceDir();
  VELARN_REQUIRE_DIR(dir, "conformance data");
  const std::string& name = GetParam();
  std::filesystem::path file = std::filesystem::path(*dir) / "html5lib" / "tree-construction" / name;
  // Read once, by the first file's test, and shared by the later ones.
  static const std::map<std::string, std::string> skips = readSkips();
  std::vector<Case> cases = parseDat(testing::readFile(file.string()));
  Totals counts;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The index counts script-off and excluded cases too, so inserting a case shifts the keys of
    // those after it.
    std::string key = name + ":" + std::to_string(i);
    SCOPED_TRACE(key);
    std::string actual = run(c);
    // Tested before the skip list, so a script-off case is never counted as excluded, and a
    // mismatch in it does not fail the test.
    if (c.scriptOff) {
      // Parsing always runs with scripting on; these only report how the builder's
      // scripting-off path fares.
      ++counts.scriptOff;
      if (actual == c.expected) ++counts.scriptOffPass;
      continue;
    }
    if (skips.count(key)) {
      ++counts.excluded;
      if (actual == c.expected) std::cout << "note: excluded case passes: " << key << "\n";
      continue;
    }
    if (actual == c.expected) {
      ++counts.pass;
      continue;
    }
    ++counts.fail;
    // This failure is non-fatal, so the remaining cases of the file still run.
    ADD_FAILURE() << (c.isFragment ? "fragment " + c.fragmentContext + "\n" : "") << "#data\n"
                  << c.data << "\n#expected\n"
                  << c.expected << "#actual\n"
                  << actual;
  }
  std::cout << name << ": pass " << counts.pass << ", fail " << counts.fail << ", excluded " << counts.excluded
            << ", script-off skipped " << counts.scriptOff << " (" << counts.scriptOffPass << " would pass)\n";
  totals.pass += counts.pass;
  totals.fail += counts.fail;
  totals.excluded += counts.excluded;
  totals.scriptOff += counts.scriptOff;
  totals.scriptOffPass += counts.scriptOffPass;
}

INSTANTIATE_TEST_SUITE_P(TreeConstruction, Html5libTree, ::testing::ValuesIn(datFiles()),
                         [](const ::testing::TestParamInfo<std::string>& file) {
                           // datFiles admits only names ending in ".dat", so four characters can
                           // be cut. GoogleTest accepts only letters, digits and underscores here:
                           // "a-b.dat" becomes "a_b". Names must stay unique after this
                           // replacement.
                           std::string id = file.param.substr(0, file.param.size() - 4);
                           for (char& ch : id)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return id;
                         });
// Without conformance data the parameter list is empty, which GoogleTest would otherwise report as
// a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Html5libTree);

// Every exclusion must name an existing case, so the list cannot go stale silently.
TEST(Html5libTreeSkips, NameExistingCases) {
  auto dir = testing::conformanceDir();
  VELARN_REQUIRE_DIR(dir, "conformance data");
  for (const auto& [key, reason] : readSkips()) {
    // Splits at the last colon, since the index is the final part of the key.
    size_t colon = key.rfind(':');
    ASSERT_NE(colon, std::string::npos) << key;
    std::filesystem::path file =
        std::filesystem::path(*dir) / "html5lib" / "tree-construction" / key.substr(0, colon);
    ASSERT_TRUE(std::filesystem::exists(file)) << key;
    size_t index = std::stoul(key.substr(colon + 1));
    EXPECT_LT(index, parseDat(testing::readFile(file.string())).size()) << key;
    EXPECT_FALSE(reason.empty()) << key;
  }
}

class TotalsPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    std::cout << "html5lib tree-construction total: pass " << totals.pass << ", fail " << totals.fail
              << ", excluded " << totals.excluded << ", script-off skipped " << totals.scriptOff << " ("
              << totals.scriptOffPass << " would pass)\n";
  }
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// environment, so it must not be deleted here.
const auto* const kTotals = ::testing::AddGlobalTestEnvironment(new TotalsPrinter);

}  // namespace
}  // namespace velarn
