// URL parser throughput (MB/s of input): absolute URLs, stylesheet hrefs against a
// base, internationalized hosts, and one megabyte-long URL.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace {

const std::vector<std::string_view> kAbsolute = {
    "https://www.example.com/",
    "https://cdn.example.org/assets/css/main.min.css?v=20240101#top",
    "http://user:pass@host.example:8080/a/b/../c/./d.css",
    "file:///C:/Users/me/styles/site.css",
    "https://192.168.0.1:8443/x",
    "http://[2001:db8::1]/y",
    "mailto:someone@example.org",
    "data:text/css,p%7Bcolor:red%7D",
    "HTTPS://EXAMPLE.COM/%7Euser/index.html",
    "ws://socket.example.net/chat",
};

const std::vector<std::string_view> kRelative = {
    "styles/main.css", "../shared/reset.css", "/static/app.css?v=3", "//cdn.example.net/lib.css",
    "print.css#media", "./a/b/../c.css",      "?theme=dark",         "https://other.example/x.css",
};

const std::vector<std::string_view> kInternational = {
    "https://b\xC3\xBC" "cher.example/", "https://\xE2\x98\x83.net/", "http://xn--n3h.net/",
    "https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/",
    "https://fa\xC3\x9F.de/",
};

void parseAll(benchmark::State& state, const std::vector<std::string_view>& inputs, const velarn::url::Url* base) {
  size_t bytes = 0;
  for (auto input : inputs) bytes += input.size();
  for (auto _ : state) {
    for (auto input : inputs) {
      auto url = base ? velarn::url::parse(input, *base) : velarn::url::parse(input);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ParseAbsolute(benchmark::State& state) { parseAll(state, kAbsolute, nullptr); }
BENCHMARK(BM_ParseAbsolute);

void BM_ParseRelativeToBase(benchmark::State& state) {
  auto base = velarn::url::parse("https://mail.example.com/campaigns/2024/spring/index.html");
  parseAll(state, kRelative, &*base);
}
BENCHMARK(BM_ParseRelativeToBase);

void BM_ParseInternationalHost(benchmark::State& state) { parseAll(state, kInternational, nullptr); }
BENCHMARK(BM_ParseInternationalHost);

void BM_ParseMegabytePath(benchmark::State& state) {
  std::string input = "https://example.com";
  while (input.size() < (1u << 20)) input += "/segment%20x/..";
  std::vector<std::string_view> one = {input};
  parseAll(state, one, nullptr);
}
BENCHMARK(BM_ParseMegabytePath);

}  // namespace

BENCHMARK_MAIN();
