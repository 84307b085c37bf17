// The URL parser on arbitrary bytes, with and without a base. A parsed URL must
// serialize to ASCII without tabs or newlines, its getters must put the href back
// together, and its href must re-parse to itself (with no base and with the same
// base): the round trip is the differential check. The same holds for the base
// after one of the URL API setters has been given the input.
//
// Input: the first byte selects a base; with its low bit set, the bytes after the
// first NUL are the base's own text instead.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

using velarn::url::Url;

constexpr std::string_view kBases[] = {
    "http://user:pass@example.org:8080/a/b/c?q#f",
    "file:///C:/dir/file",
    "file://host/share/x",
    "sc://h/p/q",
    "mailto:someone@example.org",
    "https://[::1]/",
    "about:blank",
    "web+demo:/.//not-a-host/",
};

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& href) {
  std::fprintf(stderr, "%s\ninput: %.*s\nhref: %s\n", what, static_cast<int>(input.size()), input.data(),
               href.c_str());
  std::abort();
}

// The href rebuilt from the getters.
std::string rebuild(const Url& url) {
  std::string out(url.protocol());
  if (url.hasHost()) {
    out += "//";
    if (!url.username().empty() || !url.password().empty()) {
      out += url.username();
      if (!url.password().empty()) {
        out += ':';
        out += url.password();
      }
      out += '@';
    }
    out += url.host();
  } else if (!url.hasOpaquePath() && url.pathname().substr(0, 2) == "//") {
    out += "/.";
  }
  out += url.pathname();
  if (auto q = url.query()) {
    out += '?';
    out += *q;
  }
  if (auto f = url.fragment()) {
    out += '#';
    out += *f;
  }
  return out;
}

void check(const Url& url, std::string_view input, const Url* base) {
  const std::string& href = url.href();
  for (char c : href) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || b == '\t' || b == '\n' || b == '\r' || b == 0) fail("href is not clean ASCII", input, href);
  }
  if (url.schemeEnd() != href.find(':')) fail("scheme end is not the first colon", input, href);
  if (rebuild(url) != href) fail("getters do not rebuild the href", input, href);
  if (url.isSpecial() && (url.hasOpaquePath() || !url.hasHost())) fail("special URL without host or with opaque path", input, href);
  auto again = velarn::url::parse(href);
  if (!again) fail(("href does not re-parse: " + again.error()).c_str(), input, href);
  if (again->href() != href) fail("href re-parses to something else", input, again->href());
  if (base != nullptr) {
    auto withBase = velarn::url::parse(href, *base);
    if (!withBase || withBase->href() != href) fail("href re-parses differently against the base", input, href);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view input = rest;
  std::optional<Url> base;
  if (selector & 1) {
    size_t nul = rest.find('\0');
    if (nul != std::string_view::npos) {
      input = rest.substr(0, nul);
      if (auto parsed = velarn::url::parse(rest.substr(nul + 1))) base = std::move(*parsed);
    }
  }
  if (!base) base = *velarn::url::parse(kBases[(selector >> 1) % std::size(kBases)]);

  if (auto url = velarn::url::parse(input)) check(*url, input, nullptr);
  if (auto url = velarn::url::parse(input, *base)) check(*url, input, &*base);

  // A setter (chosen by the last byte) given the input, on the base.
  Url changed = *base;
  switch (data[size - 1] % 10) {
    case 0: (void)changed.setHref(input); break;
    case 1: changed.setProtocol(input); break;
    case 2: changed.setUsername(input); break;
    case 3: changed.setPassword(input); break;
    case 4: changed.setHost(input); break;
    case 5: changed.setHostname(input); break;
    case 6: changed.setPort(input); break;
    case 7: changed.setPathname(input); break;
    case 8: changed.setSearch(input); break;
    default: changed.setHash(input); break;
  }
  check(changed, input, nullptr);
  return 0;
}
