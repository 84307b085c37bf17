// The parsed style sheets kept between calls: a call served from them writes the
// same output and the same warnings as one that parses its CSS afresh, whatever the
// options, template code blocks and threads, and the memory they hold stays bounded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "inliner/inliner.h"
#include "inliner/parsed_css_cache.h"
#include "support/paths.h"

namespace velarn {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string output;  // or the error's text
  std::vector<Warning> warnings;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome run(const Inliner& inliner, std::string_view html) {
  Outcome outcome;
  CallControl call;
  call.warnings = &outcome.warnings;
  Result<std::string> r = inliner.inlineHtml(html, call);
  outcome.output = r ? *r : "error: " + r.error().text();
  return outcome;
}

// The option sets the parse depends on, and some that only later stages read.
std::vector<InlineOptions> optionSets() {
  std::vector<InlineOptions> sets;
  auto add = [&](auto change) {
    InlineOptions o;
    o.loadRemoteStylesheets = false;
    change(o);
    sets.push_back(std::move(o));
  };
  add([](InlineOptions&) {});
  add([](InlineOptions& o) { o.keepAtRules = true; });
  add([](InlineOptions& o) { o.keepAtRules = o.keepUninlinable = true; });
  add([](InlineOptions& o) { o.keepAtRules = o.importantMediaRules = true; });
  add([](InlineOptions& o) { o.inlineStyleTags = false; });
  add([](InlineOptions& o) { o.inlineStyleTags = false, o.keepAtRules = true; });
  add([](InlineOptions& o) { o.extraCss = "p { color: red }"; });
  add([](InlineOptions& o) { o.resolveCssVariables = o.keepFallbacks = true; });
  add([](InlineOptions& o) {
    auto blocks = codeBlockPreset("handlebars");
    o.codeBlocks.assign(blocks.begin(), blocks.end());
    o.keepAtRules = true;
  });
  return sets;
}

TEST(ParsedCssCache, CorpusOutputAndWarningsAreThoseOfAColdCall) {
  auto corpus = testing::corpusDir();
  VELARN_REQUIRE_DIR(corpus, "corpus");
  ParsedCssCache& cache = ParsedCssCache::shared();
  std::vector<Inliner> inliners;
  for (InlineOptions& o : optionSets()) inliners.emplace_back(std::move(o));
  size_t documents = 0;
  for (const auto& entry : fs::recursive_directory_iterator(*corpus)) {
    if (entry.path().extension() != ".html") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string html = testing::readFile(entry.path().string());
    for (size_t i = 0; i < inliners.size(); ++i) {
      SCOPED_TRACE("option set " + std::to_string(i));
      cache.clear();
      const Outcome cold = run(inliners[i], html);
      // The second call keeps the parse, the third is served from it.
      EXPECT_EQ(run(inliners[i], html), cold);
      EXPECT_EQ(run(inliners[i], html), cold);
    }
    ++documents;
  }
  EXPECT_GT(documents, 50u);
}

TEST(ParsedCssCache, ServesRepeatedCallsAndKeepsEachOptionSetApart) {
  ParsedCssCache& cache = ParsedCssCache::shared();
  // A sheet whose parse differs with every option above: kept at-rules, rules the
  // inliner cannot express, an important media rule, variables, fallbacks, a
  // selector that does not parse, names that only this document carries.
  const std::string html =
      "<html><head><style>"
      "@import url(x.css); :root { --c: blue } p { color: var(--c); background: #fff; "
      "background: linear-gradient(red, blue) } a:hover { color: red } p::first-line { color: green } "
      "@media (max-width: 600px) { p { color: black } } p:nope { color: red } x-card[data-k] { margin: 0 } "
      ".{{cls}} { padding: {{pad}}px } </style>"
      "<style media=\"print\">p { color: gray }</style></head>"
      "<body><p class=\"a\">x</p><x-card data-k=\"1\">y</x-card><a href=\"#\">z</a></body></html>";
  std::vector<Inliner> inliners;
  for (InlineOptions& o : optionSets()) inliners.emplace_back(std::move(o));
  std::vector<Outcome> cold;
  for (const Inliner& inliner : inliners) {
    cache.clear();
    cold.push_back(run(inliner, html));
  }
  cache.clear();
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < inliners.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", option set " + std::to_string(i));
      EXPECT_EQ(run(inliners[i], html), cold[i]);
    }
  }
  const ParsedCssCache::Stats stats = cache.stats();
  EXPECT_GT(stats.hits, 0u);
  // Option sets that collect the same sources alike share an entry; the others do not.
  EXPECT_GE(stats.entries, 4u);
}

TEST(ParsedCssCache, TemplatesShareTheParseAndKeepTheirOwnCodeBlocks) {
  ParsedCssCache& cache = ParsedCssCache::shared();
  InlineOptions options;
  auto blocks = codeBlockPreset("jinja");
  options.codeBlocks.assign(blocks.begin(), blocks.end());
  options.keepAtRules = true;
  const Inliner inliner(options);
  // The same sheet with other code blocks at the same places reads the same to the
  // parser (placeholders), but each output shows its own blocks.
  auto page = [](std::string_view a, std::string_view b) {
    return "<html><head><style>{% if dark %} td { color: {{" + std::string(a) + "}} } {% endif %}"
           "p { margin: {{" + std::string(b) + "}}px } @media print { p { color: {{" + std::string(a) +
           "}} } } bad( { x: y }</style></head><body><p>x</p><table><tr><td>y</td></tr></table></body></html>";
  };
  const std::vector<std::string> pages = {page("fg", "m"), page("color_one", "margin_two"), page("fg", "m")};
  std::vector<Outcome> cold;
  for (const std::string& p : pages) {
    cache.clear();
    cold.push_back(run(inliner, p));
    EXPECT_NE(cold.back().output.find("{% if dark %}"), std::string::npos) << cold.back().output;
  }
  EXPECT_NE(cold[0].output, cold[1].output);
  cache.clear();
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(run(inliner, pages[i]), cold[i]) << i;
  }
  EXPECT_GT(cache.stats().hits, 0u);
}

TEST(ParsedCssCache, FragmentsWithTheirOwnCssAreKeptApart) {
  ParsedCssCache& cache = ParsedCssCache::shared();
  InlineOptions keep;
  keep.keepAtRules = true;
  const std::vector<Inliner> inliners = {Inliner(), Inliner(keep)};
  const std::string html = "<style>p { margin: 0 }</style><p class=\"a\">x</p><td>y</td>";
  // Sheets the call gives next to the document's own, with and without kept at-rules.
  const std::vector<std::string> sheets = {".a { color: red }", "td { padding: 0 } .a { color: red }",
                                           "@media print { .a { color: blue } } .a:nope { x: y }", ""};
  auto fragment = [&](const Inliner& inliner, const std::string& css) {
    Outcome outcome;
    CallControl call;
    call.warnings = &outcome.warnings;
    Result<std::string> r = inliner.inlineFragment(html, css, call);
    outcome.output = r ? *r : "error: " + r.error().text();
    return outcome;
  };
  std::vector<Outcome> cold;
  for (const Inliner& inliner : inliners) {
    for (const std::string& css : sheets) {
      cache.clear();
      cold.push_back(fragment(inliner, css));
    }
  }
  cache.clear();
  for (int round = 0; round < 3; ++round) {
    size_t i = 0;
    for (const Inliner& inliner : inliners) {
      for (const std::string& css : sheets) EXPECT_EQ(fragment(inliner, css), cold[i++]) << i;
    }
  }
  EXPECT_GT(cache.stats().hits, 0u);
}

TEST(ParsedCssCache, SelectorNamesResolveInEachDocument) {
  ParsedCssCache& cache = ParsedCssCache::shared();
  const Inliner inliner;
  const std::string sheet =
      "<style>my-box { color: red } [data-x] { margin: 0 } DIV { padding: 0 } "
      "svg foreignObject { border: 0 } td { width: 1px }</style>";
  // Documents with and without the names the selectors use.
  const std::vector<std::string> pages = {
      sheet + "<my-box data-x>a</my-box><div>b</div>",
      sheet + "<p data-y>a</p><table><tr><td>c</td></tr></table>",
      sheet + "<svg><foreignObject><div data-x>d</div></foreignObject></svg>",
  };
  std::vector<Outcome> cold;
  for (const std::string& p : pages) {
    cache.clear();
    cold.push_back(run(inliner, p));
  }
  EXPECT_NE(cold[0].output.find("<my-box data-x=\"\" style=\"color: red;margin: 0\">"), std::string::npos)
      << cold[0].output;
  cache.clear();
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(run(inliner, pages[i]), cold[i]) << i;
  }
  EXPECT_GT(cache.stats().hits, 0u);
}

TEST(ParsedCssCache, ThreadsShareEntriesSafely) {
  ParsedCssCache& cache = ParsedCssCache::shared();
  std::vector<Inliner> inliners;
  for (InlineOptions& o : optionSets()) inliners.emplace_back(std::move(o));
  std::vector<std::string> pages;
  for (int i = 0; i < 6; ++i) {
    std::string css;
    for (int r = 0; r < 40; ++r) {
      css += ".c" + std::to_string(r) + " td, #i" + std::to_string(i) + " p:nth-child(2n+" + std::to_string(r % 3) +
             ") { margin: " + std::to_string(r) + "px; color: red !important } ";
    }
    css += "@media (max-width: 400px) { td { padding: 0 } } p:hover { color: blue } p:nope { x: y }";
    std::string body;
    for (int r = 0; r < 40; ++r) body += "<p class=\"c" + std::to_string(r) + "\">x</p><table><tr><td>y</td></tr></table>";
    pages.push_back("<html><head><style>" + css + "</style></head><body id=\"i" + std::to_string(i % 3) + "\">" +
                    body + "</body></html>");
  }
  std::vector<std::vector<Outcome>> cold(inliners.size());
  for (size_t o = 0; o < inliners.size(); ++o) {
    for (const std::string& p : pages) {
      cache.clear();
      cold[o].push_back(run(inliners[o], p));
    }
  }
  cache.clear();
  constexpr int kThreads = 8;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        for (size_t k = 0; k < pages.size() * inliners.size(); ++k) {
          // Each thread walks the combinations in its own order.
          const size_t n = (k * 7 + static_cast<size_t>(t) * 5 + static_cast<size_t>(round)) %
                           (pages.size() * inliners.size());
          const size_t o = n % inliners.size(), p = n / inliners.size();
          if (!(run(inliners[o], pages[p]) == cold[o][p])) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  EXPECT_GT(cache.stats().hits, 0u);
}

TEST(ParsedCssCache, MemoryStaysWithinItsBounds) {
  // A sheet larger than kMaxTextBytes is never kept, however often it comes.
  ParsedCssCache& shared = ParsedCssCache::shared();
  shared.clear();
  std::string big = "<style>";
  while (big.size() < ParsedCssCache::kMaxTextBytes + 16) big += ".a td p { color: red; margin: 0 } ";
  big += "</style><p class=a>x</p>";
  const Inliner inliner;
  const Outcome first = run(inliner, big);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(inliner, big), first);
  EXPECT_EQ(shared.stats().entries, 0u);
  EXPECT_EQ(shared.stats().bytes, 0u);

  // A small sheet of very many selectors would make an entry larger than a quarter
  // of the budget: its selectors are not parsed for keeping, and it is not kept.
  std::string many = "<style>";
  while (many.size() < ParsedCssCache::kMaxTextBytes - 64) many += "td p,";
  many += "a { color: red }</style><table><tr><td><p>x</p><a>y</a></td></tr></table>";
  const Outcome manyFirst = run(inliner, many);
  EXPECT_NE(manyFirst.output.find("<a style=\"color: red\">"), std::string::npos);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(inliner, many), manyFirst);
  EXPECT_EQ(shared.stats().entries, 0u);
  {
    ParsedCssCache small(16 * 1024);
    CollectedCss c;
    while (c.text.size() < 8 * 1024) c.text += "td p, ";
    c.text += "a { color: red }";
    c.sources.push_back(CssSource{0, c.text.size()});
    EXPECT_EQ(small.find(c, false, false), nullptr);
    std::shared_ptr<const ParsedCssEntry> entry = small.find(c, false, false);
    ASSERT_NE(entry, nullptr);  // serves the call that parsed it
    EXPECT_EQ(entry->selectors(), nullptr);
    EXPECT_EQ(entry->parsed().rules.size(), 1u);
    EXPECT_EQ(small.stats().entries, 0u);
    EXPECT_EQ(small.find(c, false, false), nullptr);  // and is not parsed again for keeping
  }

  // Within a budget, the least recently used entries go first.
  constexpr size_t kBudget = 64 * 1024;
  ParsedCssCache cache(kBudget);
  auto collected = [](int n) {
    CollectedCss c;
    for (int r = 0; r < 20; ++r) c.text += ".n" + std::to_string(n) + " .r" + std::to_string(r) + " { margin: 0 } ";
    c.sources.push_back(CssSource{0, c.text.size()});
    return c;
  };
  size_t kept = 0;
  for (int n = 0; n < 200; ++n) {
    const CollectedCss c = collected(n);
    EXPECT_EQ(cache.find(c, false, false), nullptr);  // seen once: not parsed here
    std::shared_ptr<const ParsedCssEntry> entry = cache.find(c, false, false);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->parsed().rules.size(), 20u);
    EXPECT_EQ(cache.find(c, false, false), entry);  // and kept
    EXPECT_LE(cache.stats().bytes, kBudget);
    kept = std::max(kept, cache.stats().entries);
  }
  EXPECT_LT(cache.stats().entries, 200u);
  EXPECT_GT(kept, 1u);
  // The oldest is gone, the newest is still there.
  const CollectedCss oldest = collected(0);
  EXPECT_EQ(cache.find(oldest, false, false), nullptr);
  const size_t hits = cache.stats().hits;
  EXPECT_NE(cache.find(collected(199), false, false), nullptr);
  EXPECT_EQ(cache.stats().hits, hits + 1);
  cache.clear();
  EXPECT_EQ(cache.stats().entries, 0u);
  EXPECT_EQ(cache.stats().bytes, 0u);
}

TEST(ParsedCssCache, EqualTextWithOtherSourcesIsAnotherEntry) {
  // One text cut into sources differently (or read with other flags) parses
  // differently: never the same entry.
  ParsedCssCache cache;
  CollectedCss a;
  a.text = "p { color: red } td { margin: 0 }";
  a.sources.push_back(CssSource{0, a.text.size()});
  CollectedCss b = a;
  b.sources = {CssSource{0, 10}, CssSource{10, a.text.size()}};
  CollectedCss c = a;
  c.sources[0].applyRules = false;
  CollectedCss d = a;
  d.sources[0].media = "print";
  for (const CollectedCss* x : {&a, &b, &c, &d}) {
    (void)cache.find(*x, true, false);
    (void)cache.find(*x, true, false);
  }
  (void)cache.find(a, false, false);
  (void)cache.find(a, false, false);
  EXPECT_EQ(cache.stats().entries, 5u);
  for (const CollectedCss* x : {&a, &b, &c, &d}) {
    std::shared_ptr<const ParsedCssEntry> entry = cache.find(*x, true, false);
    ASSERT_NE(entry, nullptr);
    TextArena names;
    ParsedCss fresh;
    parseCollectedCss(*x, true, names, fresh);
    EXPECT_EQ(entry->parsed().declarations, fresh.declarations);
    EXPECT_EQ(entry->parsed().rules, fresh.rules);
    EXPECT_EQ(entry->parsed().atRulesText, fresh.atRulesText);
  }
}

}  // namespace
}  // namespace velarn
