// Runs the WPT URL test data (../shared/conformance/wpt-url) through url::parse.
// Every case runs; a case listed in wpt_url_skip.txt ("file:index  reason", or
// "setters_tests.json:attribute:index  reason") may fail
// and is counted as skipped. Each test prints its pass/fail/skipped counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/paths.h"
#include "support/skip_list.h"
#include "support/json.h"
#include "url/url.h"

namespace velarn::url {
namespace {

using testing::json::Value;

// "file:index" -> reason.
const std::map<std::string, std::string>& skips() {
  static const auto list = testing::readSkipList(std::filesystem::path(__FILE__).parent_path() / "wpt_url_skip.txt");
  return list;
}

struct Counts {
  int pass = 0;
  int fail = 0;
  int skipped = 0;

  // Counts one case; `mismatch` is empty when it passed. A listed case may fail, and
  // is noted when it passes; an unlisted failure fails the test, naming the case by
  // `key` and `context`.
  void record(const std::string& key, const std::string& context, const std::string& mismatch) {
    bool listed = skips().count(key) != 0;
    if (mismatch.empty()) {
      ++pass;
      if (listed) std::printf("note: %s passes but is listed in wpt_url_skip.txt\n", key.c_str());
    } else if (listed) {
      ++skipped;
    } else {
      ++fail;
      ADD_FAILURE() << key << context << ": " << mismatch;
    }
  }
};

// Loads one data file; skips the test when the folder is absent.
std::optional<Value> loadData(const char* file) {
  auto dir = testing::conformanceDir();
  if (!dir) return std::nullopt;
  std::string text = testing::readFile(*dir + "/wpt-url/" + file);
  return testing::json::parse(text);
}

// Runs `check` on every object of the array in `file`; check returns an empty
// string on success and a description of the mismatch otherwise.
template <class Check>
void runFile(const char* file, Check check) {
  auto data = loadData(file);
  ASSERT_TRUE(data.has_value()) << file << " did not load";
  ASSERT_TRUE(data->isArray());
  Counts counts;
  for (size_t i = 0; i < data->array.size(); ++i) {
    const Value& item = data->array[i];
    if (!item.isObject()) continue;
    std::string key = std::string(file) + ":" + std::to_string(i);
    const Value* input = item.find("input");
    counts.record(key, " input=\"" + (input ? input->string : std::string()) + "\"", check(item));
  }
  std::printf("%s: %d pass, %d fail, %d skipped\n", file, counts.pass, counts.fail, counts.skipped);
}

std::string field(const Value& item, std::string_view name) {
  const Value* v = item.find(name);
  return v && v->isString() ? v->string : std::string();
}

// Compares one getter; appends a description to `out` when it differs.
void expectPart(std::string& out, const Value& item, std::string_view name, std::string_view actual) {
  const Value* v = item.find(name);
  if (v == nullptr || !v->isString() || v->string == actual) return;
  out += std::string(name) + ": expected \"" + v->string + "\" got \"" + std::string(actual) + "\"; ";
}

// Compares the getters from href to hash with the members of `expected` that name them.
void expectGetters(std::string& out, const Value& expected, const Url& url) {
  expectPart(out, expected, "href", url.href());
  expectPart(out, expected, "protocol", url.protocol());
  expectPart(out, expected, "username", url.username());
  expectPart(out, expected, "password", url.password());
  expectPart(out, expected, "host", url.host());
  expectPart(out, expected, "hostname", url.hostname());
  expectPart(out, expected, "port", url.port());
  expectPart(out, expected, "pathname", url.pathname());
  expectPart(out, expected, "search", url.search());
  expectPart(out, expected, "hash", url.hash());
}

std::string checkUrlCase(const Value& item) {
  const Value* baseValue = item.find("base");
  std::optional<Url> base;
  if (baseValue != nullptr && baseValue->isString()) {
    auto parsedBase = parse(baseValue->string);
    if (!parsedBase) return "base failed to parse: " + parsedBase.error();
    base = std::move(*parsedBase);
  }
  const std::string input = field(item, "input");
  auto result = base ? parse(input, *base) : parse(input);
  const Value* failure = item.find("failure");
  if (failure != nullptr && failure->boolean) {
    if (result) return "expected failure, got " + result->href();
    // "relativeTo": "non-opaque-path-base" inputs need a hierarchical base, so
    // they fail against an opaque one as well.
    if (field(item, "relativeTo") == "non-opaque-path-base") {
      auto opaque = parse("about:blank");
      if (parse(input, *opaque)) return "expected failure against an opaque base";
    }
    return {};
  }
  if (!result) return "unexpected failure: " + result.error();
  const Url& url = *result;
  std::string out;
  expectGetters(out, item, url);
  expectPart(out, item, "origin", url.origin());
  // The serialization re-parses to itself.
  if (out.empty()) {
    auto again = parse(url.href());
    if (!again || again->href() != url.href()) out += "href does not re-parse to itself; ";
  }
  return out;
}

// toascii.json and IdnaTestV2*.json: "https://" + input + "/x" fails exactly when
// output is null; otherwise host and hostname are output.
std::string checkHostCase(const Value& item) {
  const std::string input = field(item, "input");
  if (input.empty()) return {};  // an empty host cannot be written into a URL
  const Value* output = item.find("output");
  auto result = parse("https://" + input + "/x");
  if (output == nullptr || output->isNull()) {
    if (result) return "expected failure, got " + result->href();
    return {};
  }
  if (!result) return "unexpected failure: " + result.error();
  std::string out;
  expectPart(out, item, "output", result->hostname());
  if (result->host() != output->string) out += "host differs; ";
  if (result->href() != "https://" + output->string + "/x") out += "href differs: " + result->href() + "; ";
  return out;
}

// percent-encoding.json, UTF-8 column: the input as a query of a special URL.
std::string checkPercentEncodingCase(const Value& item) {
  const Value* output = item.find("output");
  const Value* utf8 = output ? output->find("utf-8") : nullptr;
  if (utf8 == nullptr) return {};
  auto result = parse("https://doesnotmatter.invalid/?" + field(item, "input") + "#");
  if (!result) return "unexpected failure: " + result.error();
  if (result->search() != "?" + utf8->string) return "search: got " + std::string(result->search());
  return {};
}

// setters_tests.json: parse href, set one attribute, compare the getters named.
void runSetters() {
  auto data = loadData("setters_tests.json");
  ASSERT_TRUE(data.has_value() && data->isObject());
  Counts counts;
  for (const auto& [attribute, cases] : data->object) {
    if (!cases.isArray()) continue;
    for (size_t i = 0; i < cases.array.size(); ++i) {
      const Value& item = cases.array[i];
      if (!item.isObject()) continue;
      std::string key = "setters_tests.json:" + attribute + ":" + std::to_string(i);
      auto url = parse(field(item, "href"));
      std::string mismatch;
      if (!url) {
        mismatch = "href failed to parse";
      } else {
        const std::string value = field(item, "new_value");
        if (attribute == "href") (void)url->setHref(value);
        else if (attribute == "protocol") url->setProtocol(value);
        else if (attribute == "username") url->setUsername(value);
        else if (attribute == "password") url->setPassword(value);
        else if (attribute == "host") url->setHost(value);
        else if (attribute == "hostname") url->setHostname(value);
        else if (attribute == "port") url->setPort(value);
        else if (attribute == "pathname") url->setPathname(value);
        else if (attribute == "search") url->setSearch(value);
        else if (attribute == "hash") url->setHash(value);
        const Value* expected = item.find("expected");
        if (expected != nullptr) {
          expectGetters(mismatch, *expected, *url);
        }
      }
      counts.record(key, " href=\"" + field(item, "href") + "\" new_value=\"" + field(item, "new_value") + "\"",
                    mismatch);
    }
  }
  std::printf("setters_tests.json: %d pass, %d fail, %d skipped\n", counts.pass, counts.fail, counts.skipped);
}

#define VELARN_REQUIRE_WPT_URL()                                       \
  auto dir = testing::conformanceDir();                                \
  VELARN_REQUIRE_DIR(dir, "WPT URL conformance data");                 \
  ASSERT_TRUE(std::filesystem::is_directory(*dir + "/wpt-url")) << "wpt-url not found in " << *dir

TEST(WptUrl, UrlTestData) {
  VELARN_REQUIRE_WPT_URL();
  runFile("urltestdata.json", checkUrlCase);
}

TEST(WptUrl, UrlTestDataJavascriptOnly) {
  VELARN_REQUIRE_WPT_URL();
  runFile("urltestdata-javascript-only.json", checkUrlCase);
}

TEST(WptUrl, ToAscii) {
  VELARN_REQUIRE_WPT_URL();
  runFile("toascii.json", checkHostCase);
}

TEST(WptUrl, IdnaTestV2) {
  VELARN_REQUIRE_WPT_URL();
  runFile("IdnaTestV2.json", checkHostCase);
}

TEST(WptUrl, IdnaTestV2Removed) {
  VELARN_REQUIRE_WPT_URL();
  runFile("IdnaTestV2-removed.json", checkHostCase);
}

TEST(WptUrl, Setters) {
  VELARN_REQUIRE_WPT_URL();
  runSetters();
}

TEST(WptUrl, PercentEncoding) {
  VELARN_REQUIRE_WPT_URL();
  runFile("percent-encoding.json", checkPercentEncodingCase);
}

}  // namespace
}  // namespace velarn::url
