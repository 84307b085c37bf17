#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "url/idna.h"
#include "url/percent_encode.h"
#include "url/url.h"

namespace velarn::url {
namespace {

// A parse with an optional base: the href, or "FAIL: " and the failure text.
std::string run(std::string_view input, std::string_view base = {}) {
  Result<Url, std::string> result = base.empty() ? parse(input) : [&] {
    auto b = parse(base);
    EXPECT_TRUE(b.has_value()) << "base " << base;
    return parse(input, *b);
  }();
  return result ? result->href() : "FAIL: " + result.error();
}

struct Case {
  std::string_view input;
  std::string_view base;
  std::string_view expected;
};

void runTable(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " against " + std::string(c.base));
    EXPECT_EQ(run(c.input, c.base), c.expected);
  }
}

TEST(UrlParser, FailuresCarryTheirTexts) {
  runTable({
      {"foo", "", "FAIL: relative URL without a base"},
      {"", "", "FAIL: relative URL without a base"},
      {"  \t", "", "FAIL: relative URL without a base"},
      {"x", "mailto:a@b", "FAIL: relative URL with a cannot-be-a-base base"},
      {"http://", "", "FAIL: empty host"},
      {"http://user@/x", "", "FAIL: empty host"},
      {"http://user:pass@", "", "FAIL: empty host"},
      {"http://:80/", "", "FAIL: empty host"},
      {"sc://:80/", "", "FAIL: empty host"},
      {"https://#fragment", "", "FAIL: empty host"},
      {"http://h:65536/", "", "FAIL: invalid port number"},
      {"http://h:8a/", "", "FAIL: invalid port number"},
      {"http://h:-1/", "", "FAIL: invalid port number"},
      {"http://1.2.3.256/", "", "FAIL: invalid IPv4 address"},
      {"http://0x100000000/", "", "FAIL: invalid IPv4 address"},
      {"http://1.2.3.4.5/", "", "FAIL: invalid IPv4 address"},
      {"http://foo.09/", "", "FAIL: invalid IPv4 address"},
      {"http://foo.0x/", "", "FAIL: invalid IPv4 address"},
      {"http://[::1/", "", "FAIL: invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", "FAIL: invalid IPv6 address"},
      {"http://[1::2::3]/", "", "FAIL: invalid IPv6 address"},
      {"http://[::1.2.3.04]/", "", "FAIL: invalid IPv6 address"},
      {"sc://[::1/", "", "FAIL: invalid IPv6 address"},
      {"http://a b/", "", "FAIL: invalid domain character"},
      {"http://a%25b/", "", "FAIL: invalid domain character"},
      {"http://a%00b/", "", "FAIL: invalid domain character"},
      {"http://a<b/", "", "FAIL: invalid domain character"},
      {"sc://a b/", "", "FAIL: invalid domain character"},
      {"sc://a^b/", "", "FAIL: invalid domain character"},
      {"http://\xC2\xAD/", "", "FAIL: invalid international domain name"},
      {"http://xn--a.\xC3\x9F/", "", "FAIL: invalid international domain name"},
      {"http://%ff/", "", "FAIL: invalid international domain name"},
      {"http://\xEF\xBF\xBD/", "", "FAIL: invalid international domain name"},
      {"file://%41%/", "", "FAIL: invalid domain character"},
  });
  // The texts are the published constants.
  EXPECT_EQ(parse("foo").error(), kRelativeWithoutBase);
  EXPECT_EQ(parse("http://h:99999").error(), kInvalidPort);
}

TEST(UrlParser, HostForms) {
  runTable({
      // IPv4 in every number form, and the "ends in a number" rule.
      {"http://0x7f.1/", "", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "", "http://127.0.0.1/"},
      {"http://4294967295/", "", "http://255.255.255.255/"},
      {"http://1.2.3.4./", "", "http://1.2.3.4/"},
      {"http://1.65535/", "", "http://1.0.255.255/"},
      {"http://0x/", "", "http://0.0.0.0/"},
      {"http://09.com/", "", "http://09.com/"},
      {"http://1.2.3.foo/", "", "http://1.2.3.foo/"},
      {"http://%30%78%37%66.1/", "", "http://127.0.0.1/"},
      {"sc://0x7f.1/", "", "sc://0x7f.1/"},
      // IPv6: compression of the first longest zero run, embedded IPv4.
      {"http://[0:0:0:0:0:0:0:1]/", "", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2::3:0]/", "", "http://[1::2:0:0:3:0]/"},
      {"http://[::ffff:192.168.0.1]/", "", "http://[::ffff:c0a8:1]/"},
      {"http://[0:0::0]/", "", "http://[::]/"},
      {"http://[ABCD::]/", "", "http://[abcd::]/"},
      {"sc://[::1]:7/", "", "sc://[::1]:7/"},
      // Domains: lower-cased, IDNA applied to non-ASCII ones only.
      {"http://EXAMPLE.com/", "", "http://example.com/"},
      {"http://xn--INVALID/", "", "http://xn--invalid/"},
      {"http://B\xC3\xBC" "cher.de/", "", "http://xn--bcher-kva.de/"},
      {"http://\xE2\x98\x83.net/", "", "http://xn--n3h.net/"},
      {"http://a\xE2\x80\xA0--/", "", "http://xn--a---kp0a/"},
      {"http://-\xE2\x80\xA0/", "", "http://xn----xhn/"},
      {"http://fa\xC3\x9F.de/", "", "http://xn--fa-hia.de/"},
      {"http://\xEF\xBC\xA7\xEF\xBD\x8F.com/", "", "http://go.com/"},
      {"http://a\xE3\x80\x82" "b/", "", "http://a.b/"},
      // ASCII outside letters, digits and "-" stays in a non-ASCII label.
      {"http://nh\xD2\xBD`r/", "", "http://xn--nh`r-cpe/"},
      {"http://\xC3\xA9*/", "", "http://xn--*-9fa/"},
      // Opaque hosts keep their case and percent-encode controls and non-ASCII.
      {"sc://H%41\xC3\xA9/", "", "sc://H%41%C3%A9/"},
      {"sc:///x", "", "sc:///x"},
      // file: hosts.
      {"file://localhost/x", "", "file:///x"},
      {"file://LOCALHOST/x", "", "file:///x"},
      {"file://loc%61lhost/x", "", "file:///x"},
      {"file://host/share", "", "file://host/share"},
  });
}

// No DNS length limits: a long label and a long domain keep their non-ASCII parts.
TEST(UrlParser, LongInternationalDomains) {
  const std::string label(70, 'a');
  auto url = parse("http://" + label + "\xC3\xA9/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->hostname(), "xn--" + label + "-9eg");
  std::string domain;
  for (int i = 0; i < 60; ++i) domain += "\xC3\xA9.";
  url = parse("http://" + domain + "/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->hostname().size(), 60 * std::string_view("xn--9ca.").size());
}

TEST(UrlParser, PathsAndDotSegments) {
  runTable({
      {"http://h/a/b/../../../c", "", "http://h/c"},
      {"http://h/a/%2e%2E/b", "", "http://h/b"},
      {"http://h/a/.%2e", "", "http://h/"},
      {"http://h/a/.", "", "http://h/a/"},
      {"http://h/a/./b/", "", "http://h/a/b/"},
      {"http://h/..", "", "http://h/"},
      {"http:\\\\h\\a\\..\\b", "", "http://h/b"},
      {"sc://h/a\\b", "", "sc://h/a\\b"},
      {"http://h/a b{}^`\"<>", "", "http://h/a%20b%7B%7D%5E%60%22%3C%3E"},
      {"http://h/\xC3\xA9", "", "http://h/%C3%A9"},
      {"http://h/\xFF", "", "http://h/%EF%BF%BD"},
      // Ill-formed UTF-8 is replaced before tabs are removed: C4 DA then 97.
      {"http://h/\xC4\xDA\t\x97", "", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {" \x01http://h/a\tb\nc\r ", "", "http://h/abc"},
      // A path starting with an empty segment and no host gets "/." to stay a path.
      {"web+demo:/.//not-a-host/", "", "web+demo:/.//not-a-host/"},
      {"web+demo:/path/..//not-a-host/", "", "web+demo:/.//not-a-host/"},
      {"sc:/a/..", "", "sc:/"},
  });
}

TEST(UrlParser, WindowsDriveLetters) {
  runTable({
      {"file:///C|/x/../../..", "", "file:///C:/"},
      {"file://C:/x", "", "file:///C:/x"},
      {"file:c:\\x", "", "file:///c:/x"},
      {"file:/C|", "", "file:///C:"},
      {"..", "file:///C:/demo", "file:///C:/"},
      {"/d:", "file:///C:/x", "file:///d:"},
      {"/x", "file:///C:/a/b", "file:///C:/x"},
      {"//host/x", "file:///C:/a", "file://host/x"},
      {"d|/y", "file:///C:/a/b", "file:///d:/y"},
      {"d:/y", "file:///C:/a/b", "d:/y"},
      {"file:///C:/../x", "", "file:///C:/x"},
      {"sc:/C|/x", "", "sc:/C|/x"},
      {"http://h/C|/x", "", "http://h/C|/x"},
  });
}

TEST(UrlParser, OpaquePathsQueriesAndFragments) {
  runTable({
      {"mailto:a b ?q", "", "mailto:a b%20?q"},
      {"mailto:a b #f", "", "mailto:a b%20#f"},
      {"data:text/plain,hello world", "", "data:text/plain,hello world"},
      {"sc:\x01\xC3\xA9", "", "sc:%01%C3%A9"},
      {"#frag", "mailto:x", "mailto:x#frag"},
      {"http://h/?'\"<>#", "", "http://h/?%27%22%3C%3E#"},
      {"sc://h/?'\"<>", "", "sc://h/?'%22%3C%3E"},
      {"http://h/#a b`\"<>#", "", "http://h/#a%20b%60%22%3C%3E#"},
      {"http://h/?a?b#c#d", "", "http://h/?a?b#c#d"},
  });
}

TEST(UrlParser, CredentialsAndPorts) {
  runTable({
      {"http://a:b@c@d/", "", "http://a:b%40c@d/"},
      {"http://a@b@c/", "", "http://a%40b@c/"},
      {"http://:pass@h/", "", "http://:pass@h/"},
      {"http://user:@h/", "", "http://user@h/"},
      {"http://a:b:c@h/", "", "http://a:b%3Ac@h/"},
      {"http://\xC3\xA9:\x01@h/", "", "http://%C3%A9:%01@h/"},
      {"http://h:80/", "", "http://h/"},
      {"https://h:0443/", "", "https://h/"},
      {"ws://h:443/", "", "ws://h:443/"},
      {"http://h:/", "", "http://h/"},
      {"sc://h:0/", "", "sc://h:0/"},
      {"http://h:00000000000000000000080/", "", "http://h/"},
  });
}

TEST(UrlParser, RelativeReferences) {
  // RFC 3986 section 5.4 examples, as the URL Standard resolves them.
  const std::string_view base = "http://a/b/c/d;p?q";
  runTable({
      {"g:h", base, "g:h"},
      {"g", base, "http://a/b/c/g"},
      {"./g", base, "http://a/b/c/g"},
      {"g/", base, "http://a/b/c/g/"},
      {"/g", base, "http://a/g"},
      {"//g", base, "http://g/"},
      {"?y", base, "http://a/b/c/d;p?y"},
      {"g?y", base, "http://a/b/c/g?y"},
      {"#s", base, "http://a/b/c/d;p?q#s"},
      {"", base, "http://a/b/c/d;p?q"},
      {".", base, "http://a/b/c/"},
      {"..", base, "http://a/b/"},
      {"../../../g", base, "http://a/g"},
      {"g;x=1/../y", base, "http://a/b/c/y"},
      {"http:g", base, "http://a/b/c/g"},
      {"https:g", base, "https://g/"},
      {"\\\\g\\x", base, "http://g/x"},
      {"//u@h", "sc://a/b", "sc://u@h"},
      {"x", "sc://a/b/c", "sc://a/b/x"},
      {"?q", "sc:opaque", "FAIL: relative URL with a cannot-be-a-base base"},
  });
}

TEST(UrlParser, ComponentGetters) {
  auto url = parse("HTTPS://us%65r:p%61ss@Host.Example:8443/p/q?x=1#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://us%65r:p%61ss@host.example:8443/p/q?x=1#frag");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->schemeEnd(), 5u);
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%61ss");
  EXPECT_EQ(url->hostname(), "host.example");
  EXPECT_EQ(url->host(), "host.example:8443");
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->portNumber(), 8443);
  EXPECT_EQ(url->pathname(), "/p/q");
  EXPECT_EQ(url->search(), "?x=1");
  EXPECT_EQ(url->hash(), "#frag");
  EXPECT_EQ(url->hrefWithoutFragment(), "https://us%65r:p%61ss@host.example:8443/p/q?x=1");
  EXPECT_EQ(url->origin(), "https://host.example:8443");
  EXPECT_EQ(url->hostType(), HostType::Domain);
  EXPECT_TRUE(url->isSpecial());
  EXPECT_EQ(url->pathSegmentCount(), 2u);

  // Empty query and fragment: present but empty.
  auto empty = parse("sc://h?#");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->query(), std::optional<std::string_view>(""));
  EXPECT_EQ(empty->fragment(), std::optional<std::string_view>(""));
  EXPECT_EQ(empty->pathname(), "");
  EXPECT_EQ(empty->origin(), "null");

  auto opaque = parse("mailto:someone@example.org");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(opaque->hasHost());
  EXPECT_TRUE(opaque->hasOpaquePath());
  EXPECT_EQ(opaque->hostname(), "");
  EXPECT_EQ(opaque->pathname(), "someone@example.org");
  EXPECT_FALSE(opaque->query().has_value());

  auto marker = parse("web+demo:/.//x");
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->pathname(), "//x");

  auto blob = parse("blob:https://a.example:444/uuid");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->origin(), "https://a.example:444");
  EXPECT_EQ(parse("blob:sc://a/b")->origin(), "null");

  auto ipv6 = parse("http://[::1]:81/");
  EXPECT_EQ(ipv6->hostname(), "[::1]");
  EXPECT_EQ(ipv6->hostType(), HostType::Ipv6);
  EXPECT_EQ(parse("file:///x")->hostType(), HostType::Empty);
  EXPECT_EQ(parse("http://1.2.3.4")->hostType(), HostType::Ipv4);
  EXPECT_EQ(parse("sc://h")->hostType(), HostType::Opaque);
}

TEST(UrlParser, SerializationReparsesToItself) {
  for (std::string_view input : {"http://h/a/../b?c#d", "web+demo:/path/..//x", "file:///C|/a", "sc:a b ?",
                                 "http://[::ffff:1.2.3.4]:80/%2e/", "http://a@b@c:1/", "sc://\xC3\xA9/"}) {
    SCOPED_TRACE(input);
    auto first = parse(input);
    ASSERT_TRUE(first.has_value());
    auto second = parse(first->href());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->href(), first->href());
  }
}

TEST(Punycode, RoundTripsAndRejectsGarbage) {
  const std::u32string snowman = U"\u2603";
  EXPECT_EQ(punycodeEncode(snowman), "n3h");
  EXPECT_EQ(punycodeEncode(U"b\u00FCcher"), "bcher-kva");
  EXPECT_EQ(punycodeDecode("bcher-kva"), std::u32string(U"b\u00FCcher"));
  EXPECT_EQ(punycodeDecode("n3h"), snowman);
  EXPECT_FALSE(punycodeDecode("99999999999").has_value());  // overflow
  EXPECT_FALSE(punycodeDecode("a!").has_value());
  EXPECT_FALSE(punycodeDecode("\xC3\xA9-x").has_value());
  // Labels beyond 4096 code points are refused rather than coded in quadratic time.
  EXPECT_TRUE(punycodeEncode(std::u32string(4096, U'\u00E9')).has_value());
  EXPECT_FALSE(punycodeEncode(std::u32string(4097, U'\u00E9')).has_value());
  EXPECT_FALSE(punycodeDecode(std::string(4097, 'a')).has_value());
}

// Inputs of a megabyte in every state that loops; quadratic behaviour would take
// minutes. No timing is asserted.
TEST(UrlParser, MegabyteInputsParse) {
  const size_t mb = 1 << 20;
  std::string segments = "http://h";
  while (segments.size() < mb) segments += "/a";
  EXPECT_EQ(parse(segments)->pathSegmentCount(), (mb - 8) / 2);

  std::string dots = "http://h";
  while (dots.size() < mb) dots += "/a/..";
  EXPECT_EQ(parse(dots)->href(), "http://h/");

  std::string ats = "http://";
  while (ats.size() < mb) ats += "a@";
  ats += "h/";
  EXPECT_TRUE(parse(ats).has_value());

  std::string colons = "http://";
  while (colons.size() < mb) colons += "a:";
  colons += "@h/";
  EXPECT_TRUE(parse(colons).has_value());

  EXPECT_EQ(parse("http://" + std::string(mb, 'a') + "/")->hostname().size(), mb);
  EXPECT_EQ(parse("http://" + std::string(mb, '0') + "/")->href(), "http://0.0.0.0/");
  EXPECT_EQ(parse("http://1." + std::string(mb, '9') + "/").error(), kInvalidIpv4);
  EXPECT_EQ(parse("http://h:" + std::string(mb, '0') + "80/")->href(), "http://h/");
  EXPECT_EQ(parse(std::string(mb, 'a')).error(), kRelativeWithoutBase);
  EXPECT_TRUE(parse("sc:" + std::string(mb, ' ') + "x").has_value());
  EXPECT_TRUE(parse("http://h/?" + std::string(mb, '\'')).has_value());
  EXPECT_EQ(parse("http://[" + std::string(mb, ':') + "]").error(), kInvalidIpv6);

  std::string unicodeHost = "http://";
  while (unicodeHost.size() < mb) unicodeHost += "\xC3\xA9-";
  EXPECT_EQ(parse(unicodeHost + "/").error(), kInvalidDomainName);  // one label beyond 4096 code points
  std::string unicodeLabels = "http://";
  while (unicodeLabels.size() < mb) unicodeLabels += "\xC3\xA9.";
  EXPECT_TRUE(parse(unicodeLabels + "/").has_value());
  EXPECT_FALSE(parse("http://xn--" + std::string(mb, 'a') + ".\xE2\x98\x83/").has_value());
}

TEST(PercentEncode, DecodeLeavesStrayPercentSignsAndDecodesOnce) {
  EXPECT_EQ(percentDecode("my%20styles.css"), "my styles.css");
  EXPECT_EQ(percentDecode("%41%4a%4A"), "AJJ");
  EXPECT_EQ(percentDecode("100%"), "100%");
  EXPECT_EQ(percentDecode("%2"), "%2");
  EXPECT_EQ(percentDecode("%zz%%41"), "%zz%A");
  EXPECT_EQ(percentDecode("%2541"), "%41");  // decoded once, not repeatedly
}

}  // namespace
}  // namespace velarn::url

namespace velarn::url {
namespace {

// Every printable ASCII code point through each set: what stays and what is encoded.
TEST(PercentEncodeSets, PrintableAscii) {
  std::string printable;
  for (char c = 0x20; c < 0x7F; ++c) printable.push_back(c);
  auto encoded = [&](const EncodeSet& set) {
    std::string out;
    appendEncoded(out, printable, set);
    return out;
  };
  // Like JavaScript's encodeURIComponent.
  EXPECT_EQ(encoded(kComponentSet),
            "%20!%22%23%24%25%26'()*%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%"
            "60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~");
  EXPECT_EQ(encoded(kFormUrlencodedSet).find_first_not_of("%0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz*-._"),
            std::string::npos);
  EXPECT_EQ(encoded(kPathSet),
            "%20!%22%23$%&'()*+,-./0123456789:;%3C=%3E%3F@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]%5E_%60abcdefghijklmnopqrstuvwxyz%"
            "7B|%7D~");
  std::string out;
  appendEncoded(out, std::string_view("\x00\x1F\x7F\x80\xFF", 5), kC0ControlSet);
  EXPECT_EQ(out, "%00%1F%7F%80%FF");
  EXPECT_EQ(percentDecode("%25%s%1G%41%e2%80%bd%"), "%%s%1GA\xE2\x80\xBD%");
}

}  // namespace
}  // namespace velarn::url

namespace velarn::url {
namespace {

TEST(UrlSetters, StateOverridesKeepTheUrlConsistent) {
  struct SetterCase {
    std::string_view href;
    void (Url::*setter)(std::string_view);
    std::string_view value;
    std::string_view expected;
  };
  const SetterCase cases[] = {
      {"http://h/p", &Url::setProtocol, "https", "https://h/p"},
      {"http://h/p", &Url::setProtocol, "sc", "http://h/p"},           // special stays special
      {"sc://h/p", &Url::setProtocol, "http", "sc://h/p"},             // and the other way round
      {"http://u@h/", &Url::setProtocol, "file", "http://u@h/"},       // file has no credentials
      {"https://h:80/", &Url::setProtocol, "http:x", "http://h/"},     // default port dropped
      {"http://h:8080/", &Url::setHost, "example.com:bad", "http://example.com:8080/"},
      {"http://h:8080/", &Url::setHostname, "a:1", "http://h:8080/"},
      {"http://h/", &Url::setHost, "a b", "http://h/"},
      {"file://h/x", &Url::setHost, "localhost", "file:///x"},
      {"mailto:x", &Url::setHost, "h", "mailto:x"},
      {"http://h/", &Url::setPort, "8080stuff", "http://h:8080/"},
      {"http://h:1/", &Url::setPort, "", "http://h/"},
      {"file:///x", &Url::setPort, "1", "file:///x"},
      {"http://h/", &Url::setUsername, "a@b:c", "http://a%40b%3Ac@h/"},
      {"http://h/", &Url::setPassword, "p", "http://:p@h/"},
      {"http://h/a/b", &Url::setPathname, "x/../y?#", "http://h/y%3F%23"},
      {"sc:opaque", &Url::setPathname, "/x", "sc:opaque"},
      {"sc://h", &Url::setPathname, "", "sc://h"},
      {"http://h/?a#f", &Url::setSearch, "?b c#d", "http://h/?b%20c%23d#f"},
      {"http://h/?a#f", &Url::setSearch, "", "http://h/#f"},
      {"http://h/#f", &Url::setHash, "#x y", "http://h/#x%20y"},
      {"http://h/#f", &Url::setHash, "", "http://h/"},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(std::string(c.href) + " <- " + std::string(c.value));
    auto url = parse(c.href);
    ASSERT_TRUE(url.has_value());
    ((*url).*(c.setter))(c.value);
    EXPECT_EQ(url->href(), c.expected);
  }
  auto url = parse("http://h/");
  EXPECT_EQ(url->setHref("nope").error(), kRelativeWithoutBase);
  EXPECT_EQ(url->href(), "http://h/");
  EXPECT_TRUE(url->setHref(" https://x/ ").has_value());
  EXPECT_EQ(url->href(), "https://x/");
}

}  // namespace
}  // namespace velarn::url
