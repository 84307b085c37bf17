#include "net/http_source.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/root_certificates.h"
#include "net/stylesheet_resolver.h"
#include "support/http_test_server.h"

namespace velarn::net {
namespace {

using namespace std::chrono_literals;
using testing::HttpExchange;
using testing::HttpRequest;
using testing::HttpTestServer;
using Clock = std::chrono::steady_clock;

using testing::ProxyEnvironment;

// Sets one environment variable for a scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class HttpSourceTest : public ::testing::Test {
 protected:
  ProxyEnvironment env_;
};

#define ASSERT_SERVES(server) ASSERT_EQ((server).startError(), "")
// TLS servers too: the build's dependencies include OpenSSL, so a start failure is
// a failure like any other.
#define ASSERT_SERVES_TLS(server) ASSERT_SERVES(server)

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (i + 1 < in.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// A loopback port with nobody listening.
uint16_t closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string errorText(const Result<std::string>& result) {
  if (result.has_value()) return "success: " + *result;
  return result.error().text();
}

void expectNetworkError(const Result<std::string>& result, const std::string& clientText,
                        const std::string& location) {
  ASSERT_FALSE(result.has_value()) << "fetched " << *result;
  EXPECT_EQ(result.error().kind, InlineError::Kind::Network);
  EXPECT_EQ(result.error().text(), clientText + ": " + location);
}

TEST_F(HttpSourceTest, SendsAPlainHttp11GetWithAcceptUserAgentAndEncodings) {
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) { x.respond(200, "OK", "p { color: red }"); });
  ASSERT_SERVES(server);
  Result<std::string> got = DefaultStylesheetResolver().retrieve(server.url("/a.css"));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, "p { color: red }");

  std::vector<HttpRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/a.css");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.header("Accept"), "*/*");
  // velarn/<the package's version>
  std::string agent = r.header("User-Agent").value_or("");
  EXPECT_TRUE(agent.starts_with("velarn/") && agent.size() > 7 && std::isdigit(static_cast<unsigned char>(agent[7])))
      << agent;
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip, deflate, br");
  // Nothing else of the client's choosing: no upgrade, no keep-alive tricks.
  std::set<std::string> names;
  for (const auto& [name, value] : r.headers) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"Host", "Accept", "User-Agent", "Accept-Encoding"}));
}

TEST_F(HttpSourceTest, UpperCaseSchemeAndSpacesAreFetched) {
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) { x.respond(200, "OK", "ok"); });
  ASSERT_SERVES(server);
  std::string port = std::to_string(server.port());
  DefaultStylesheetResolver resolver;
  EXPECT_EQ(errorText(resolver.retrieve("HTTP://127.0.0.1:" + port + "/UPPER.css")), "success: ok");
  EXPECT_EQ(errorText(resolver.retrieve("hTTp://127.0.0.1:" + port + "/my styles.css")), "success: ok");
  EXPECT_EQ(errorText(resolver.retrieve("http://127.0.0.1:" + port + "/pre%20encoded.css?q=1#frag")), "success: ok");
  EXPECT_EQ(errorText(resolver.retrieve("http://127.0.0.1:" + port + "/\xC3\xA9t\xC3\xA9.css")), "success: ok");
  std::vector<HttpRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/UPPER.css");
  EXPECT_EQ(requests[1].target, "/my%20styles.css");
  EXPECT_EQ(requests[2].target, "/pre%20encoded.css?q=1");  // encoded once; the fragment stays local
  std::string utf8Target = requests[3].target;  // hex digits in either case are the same URL
  for (char& c : utf8Target) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(utf8Target, "/%c3%a9t%c3%a9.css");
}

TEST_F(HttpSourceTest, UrlCredentialsBecomeBasicAuthorization) {
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) { x.respond(200, "OK", "secret css"); });
  ASSERT_SERVES(server);
  std::string url = "http://ann:s%40cr%C3%A9t@127.0.0.1:" + std::to_string(server.port()) + "/a.css";
  EXPECT_EQ(errorText(DefaultStylesheetResolver().retrieve(url)), "success: secret css");
  std::vector<HttpRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Percent-decoded before encoding, and gone from the request line and Host.
  EXPECT_EQ(requests[0].header("Authorization"), "Basic " + base64("ann:s@cr\xC3\xA9t"));
  EXPECT_EQ(requests[0].target, "/a.css");
  EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(HttpSourceTest, StatusOutsideSuccessRangeIsANetworkFailure) {
  HttpTestServer server([](const HttpRequest& r, HttpExchange& x) {
    if (r.target == "/404") x.respond(404, "Not Found", "<html>not here</html>");
    if (r.target == "/500") x.respond(500, "Internal Server Error", "oops");
    if (r.target == "/418") x.respond(418, "", "teapot");
    if (r.target == "/503") x.respond(503, "Service Unavailable", "");
    if (r.target == "/304") x.respond(304, "Not Modified", "");
    if (r.target == "/302") x.respond(302, "Found", "no location");
    if (r.target == "/204") x.respond(204, "No Content", "");
    if (r.target == "/299") x.respond(299, "Odd", "still fine");
  });
  ASSERT_SERVES(server);
  DefaultStylesheetResolver resolver;
  struct Case {
    const char* path;
    std::string clientText;  // before ": " and the location; empty for success
    std::string body;
  } cases[] = {
      {"/404", "HTTP status 404 Not Found", ""},
      {"/500", "HTTP status 500 Internal Server Error", ""},
      {"/418", "HTTP status 418", ""},
      {"/503", "HTTP status 503 Service Unavailable", ""},
      {"/304", "HTTP status 304 Not Modified", ""},
      {"/302", "HTTP status 302 Found", ""},  // a redirect without a Location
      {"/204", "", ""},
      {"/299", "", "still fine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string url = server.url(c.path);
    Result<std::string> got = resolver.retrieve(url);
    if (c.clientText.empty()) {
      EXPECT_EQ(errorText(got), "success: " + c.body);
    } else {
      expectNetworkError(got, c.clientText, url);
    }
  }
}

TEST_F(HttpSourceTest, PasswordsNeverAppearInMessages) {
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) { x.respond(404, "Not Found", ""); });
  ASSERT_SERVES(server);
  std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  std::string shown = "http://ann:***@" + hostPort + "/x.css";
  Result<std::string> got = DefaultStylesheetResolver().retrieve("http://ann:hunter2@" + hostPort + "/x.css");
  expectNetworkError(got, "HTTP status 404 Not Found", shown);

  std::string refused = "http://ann:hunter2@127.0.0.1:" + std::to_string(closedPort()) + "/x.css";
  Result<std::string> failed = DefaultStylesheetResolver().retrieve(refused);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text().find("hunter2"), std::string::npos) << failed.error().text();
  EXPECT_NE(failed.error().text().find("ann:***@"), std::string::npos) << failed.error().text();

  Result<std::string> unparsable = DefaultStylesheetResolver().retrieve("http://ann:hunter2@[::1/x.css");
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error().text(), "not an absolute http or https URL: http://ann:***@[::1/x.css");
}

TEST_F(HttpSourceTest, BodyIsDecodedLossily) {
  // A charset not decoded here (see the charset tests) counts as UTF-8.
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) {
    x.respond(200, "OK", "a\xFF" "b\xE2\x82" "c\xC3\xA9", "Content-Type: text/css; charset=koi8-r\r\n");
  });
  ASSERT_SERVES(server);
  EXPECT_EQ(errorText(DefaultStylesheetResolver().retrieve(server.url("/a.css"))),
            "success: a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xC3\xA9");
}

TEST_F(HttpSourceTest, ALeadingByteOrderMarkIsDropped) {
  HttpTestServer server([](const HttpRequest& r, HttpExchange& x) {
    x.respond(200, "OK", r.target == "/bom" ? "\xEF\xBB\xBFp{}" : "p{\xEF\xBB\xBF}");
  });
  ASSERT_SERVES(server);
  DefaultStylesheetResolver resolver;
  EXPECT_EQ(errorText(resolver.retrieve(server.url("/bom"))), "success: p{}");
  EXPECT_EQ(errorText(resolver.retrieve(server.url("/inner"))), "success: p{\xEF\xBB\xBF}");
}

TEST_F(HttpSourceTest, ChunkedBodiesAreReassembled) {
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) {
    x.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    x.send("5\r\nhello\r\n");
    x.send("6\r\n world\r\n0\r\n\r\n");
  });
  ASSERT_SERVES(server);
  EXPECT_EQ(errorText(DefaultStylesheetResolver().retrieve(server.url("/a.css"))), "success: hello world");
}

// "/r/N" redirects to "/r/N-1"; "/r/0" is the stylesheet.
void countdown(const HttpRequest& r, HttpExchange& x) {
  if (r.target.starts_with("/r/")) {
    int n = std::stoi(r.target.substr(3));
    if (n == 0) {
      x.respond(200, "OK", "arrived");
    } else {
      x.respond(302, "Found", "moved", "Location: /r/" + std::to_string(n - 1) + "\r\n");
    }
  } else if (r.target == "/loop") {
    x.respond(302, "Found", "", "Location: /loop\r\n");
  }
}

TEST_F(HttpSourceTest, FollowsTenRedirectsButNotEleven) {
  HttpTestServer server(countdown);
  ASSERT_SERVES(server);
  DefaultStylesheetResolver resolver;
  EXPECT_EQ(errorText(resolver.retrieve(server.url("/r/10"))), "success: arrived");
  EXPECT_EQ(server.requests().size(), 11u);

  std::string eleven = server.url("/r/11");
  expectNetworkError(resolver.retrieve(eleven), "too many redirects (more than 10)", eleven);
  EXPECT_EQ(server.requests().size(), 11u + 11u);  // the refused redirect was not requested

  std::string loop = server.url("/loop");
  expectNetworkError(resolver.retrieve(loop), "too many redirects (more than 10)", loop);
}

TEST_F(HttpSourceTest, RedirectKindsAndTargets) {
  HttpTestServer other([](const HttpRequest&, HttpExchange& x) { x.respond(200, "OK", "elsewhere"); });
  ASSERT_SERVES(other);
  std::string otherUrl = other.url("/b.css");
  HttpTestServer server([&otherUrl](const HttpRequest& r, HttpExchange& x) {
    const std::map<std::string, std::string> moves = {
        {"/301", "301 Moved Permanently"}, {"/303", "303 See Other"}, {"/307", "307 Temporary Redirect"},
        {"/308", "308 Permanent Redirect"}};
    if (auto it = moves.find(r.target); it != moves.end()) {
      x.send("HTTP/1.1 " + it->second + "\r\nLocation: dir/../final.css\r\nContent-Length: 4\r\n\r\nbody");
    } else if (r.target == "/final.css") {
      x.respond(200, "OK", "final");
    } else if (r.target == "/away") {
      x.respond(302, "Found", "", "Location: " + otherUrl + "\r\n");
    } else if (r.target == "/ftp") {
      x.respond(302, "Found", "", "Location: ftp://127.0.0.1/a.css\r\n");
    } else if (r.target == "/big") {
      // A long redirect body is not read.
      x.send("HTTP/1.1 302 Found\r\nLocation: /final.css\r\nContent-Length: 100000000\r\n\r\n");
      x.send(std::string(65536, 'x'));
    }
  });
  ASSERT_SERVES(server);
  DefaultStylesheetResolver resolver;
  for (const char* path : {"/301", "/303", "/307", "/308", "/big"}) {
    EXPECT_EQ(errorText(resolver.retrieve(server.url(path))), "success: final") << path;
  }
  EXPECT_EQ(errorText(resolver.retrieve(server.url("/away"))), "success: elsewhere");
  std::string ftp = server.url("/ftp");
  expectNetworkError(resolver.retrieve(ftp), "invalid redirect to ftp://127.0.0.1/a.css", ftp);
}

TEST_F(HttpSourceTest, CredentialsStayWithTheirOrigin) {
  HttpTestServer other([](const HttpRequest&, HttpExchange& x) { x.respond(200, "OK", "other"); });
  ASSERT_SERVES(other);
  std::string otherUrl = other.url("/b.css");
  HttpTestServer server([&otherUrl](const HttpRequest& r, HttpExchange& x) {
    if (r.target == "/same") x.respond(302, "Found", "", "Location: /a.css\r\n");
    if (r.target == "/cross") x.respond(302, "Found", "", "Location: " + otherUrl + "\r\n");
    if (r.target == "/a.css") x.respond(200, "OK", "same");
  });
  ASSERT_SERVES(server);
  std::string base = "http://u:p@127.0.0.1:" + std::to_string(server.port());
  DefaultStylesheetResolver resolver;
  EXPECT_EQ(errorText(resolver.retrieve(base + "/same")), "success: same");
  EXPECT_EQ(errorText(resolver.retrieve(base + "/cross")), "success: other");
  std::vector<HttpRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const HttpRequest& r : seen) EXPECT_EQ(r.header("Authorization"), "Basic " + base64("u:p")) << r.target;
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
}

TEST_F(HttpSourceTest, MalformedUrlsAreNeverSentWithCredentials) {
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) { x.respond(200, "OK", "reached"); });
  ASSERT_SERVES(server);
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  DefaultStylesheetResolver resolver;
  for (const std::string& url : {"http:/bob:hunter2@" + hostPort + "/x", "http://bob:hun ter2@" + hostPort + "/x",
                                 "http://bob:hun\"ter2@" + hostPort + "/x", "HTTP:bob:hunter2@" + hostPort + "/x"}) {
    Result<std::string> got = resolver.retrieve(url);
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error().kind, InlineError::Kind::Network) << url;
    EXPECT_EQ(got.error().text().find("ter2"), std::string::npos) << got.error().text();
  }
  EXPECT_TRUE(server.requests().empty());
  // Well formed, credentials go out (percent-encoded characters included).
  EXPECT_EQ(errorText(resolver.retrieve("http://bob:hun%20ter2@" + hostPort + "/x")), "success: reached");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Basic " + base64("bob:hun ter2"));
}

TEST_F(HttpSourceTest, UnusableUrlsAndRefusedConnectionsSayWhichFailureItWas) {
  DefaultStylesheetResolver resolver;
  constexpr const char* kInvalid = "not an absolute http or https URL";
  expectNetworkError(resolver.retrieve("http://"), kInvalid, "http://");
  expectNetworkError(resolver.retrieve("https://[::1/a.css"), kInvalid, "https://[::1/a.css");
  expectNetworkError(resolver.retrieve("http://exa mple.com/"), kInvalid, "http://exa mple.com/");
  expectNetworkError(resolver.retrieveFromUrl("ftp://127.0.0.1/a.css"), kInvalid, "ftp://127.0.0.1/a.css");
  std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/a.css";
  expectNetworkError(resolver.retrieve(refused), "connection refused", refused);
  // .invalid never resolves (RFC 6761).
  expectNetworkError(resolver.retrieve("http://velarn-test.invalid/a.css"), "could not resolve host",
                     "http://velarn-test.invalid/a.css");
}

TEST_F(HttpSourceTest, OneResolverServesSeveralThreadsAtOnce) {
  HttpTestServer server([](const HttpRequest& r, HttpExchange& x) {
    x.pause(5ms);
    x.respond(200, "OK", "text of " + r.target);
  });
  ASSERT_SERVES(server);
  DefaultStylesheetResolver resolver;
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i) + ".css";
        Result<std::string> got = resolver.retrieve(server.url(path));
        if (!got.has_value() || *got != "text of " + path) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(server.requests().size(), 30u);
}

// Short time-outs so that each case takes about a second.
HttpSettings quick() {
  HttpSettings s;
  s.headTimeout = 1000ms;
  s.bodyTimeout = 1000ms;
  return s;
}

TEST_F(HttpSourceTest, HeadTimeoutEndsAServerThatNeverAnswers) {
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) { x.pause(30s); });
  ASSERT_SERVES(server);
  auto start = Clock::now();
  std::string url = server.url("/stall");
  expectNetworkError(HttpSource(quick()).fetch(url), "timed out after 1 s", url);
  // The server would have held on for 30 s; the client gave up on its own.
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(HttpSourceTest, HeadTimeoutCoversATricklingHead) {
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) {
    for (char c : std::string_view("HTTP/1.1 200 OK\r\nX-Slow: yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\r\n")) {
      if (!x.send(std::string(1, c)) || !x.pause(100ms)) return;
    }
  });
  ASSERT_SERVES(server);
  auto start = Clock::now();
  std::string url = server.url("/slow-head");
  expectNetworkError(HttpSource(quick()).fetch(url), "timed out after 1 s", url);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(HttpSourceTest, BodyTimeoutEndsAStalledOrEndlessBody) {
  HttpTestServer server([](const HttpRequest& r, HttpExchange& x) {
    if (r.target == "/stalled") {
      x.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..");
      x.pause(30s);
    } else {
      x.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      for (int i = 0; i < 3000 && x.send(std::string(512, 'a')) && x.pause(10ms);) ++i;
    }
  });
  ASSERT_SERVES(server);
  for (const char* path : {"/stalled", "/endless"}) {
    SCOPED_TRACE(path);
    auto start = Clock::now();
    std::string url = server.url(path);
    expectNetworkError(HttpSource(quick()).fetch(url), "timed out after 1 s reading the response body", url);
    EXPECT_LT(Clock::now() - start, 10s);
  }
}

TEST_F(HttpSourceTest, BodiesOverTheLimitStopTheTransfer) {
  // "/endless" sends as fast as the client reads until the connection is closed.
  std::atomic<bool> endlessStopped{false};
  HttpTestServer server([&](const HttpRequest& r, HttpExchange& x) {
    if (r.target == "/endless") {
      x.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      const std::string chunk(65536, 'a');
      while (x.send(chunk)) {
      }
      endlessStopped = true;
    } else if (r.target == "/announced") {
      x.send("HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n" + std::string(4096, 'b'));
      x.pause(30s);
    } else {
      x.respond(200, "OK", std::string(r.target == "/exact" ? 1000 : 1001, 'c'));
    }
  });
  ASSERT_SERVES(server);
  EXPECT_EQ(errorText(HttpSource(quick()).fetch(server.url("/exact"), 1000)), "success: " + std::string(1000, 'c'));
  struct Case {
    const char* path;
    size_t limit;
  } cases[] = {{"/over", 1000}, {"/announced", 1000}, {"/endless", 1000}, {"/endless", kDefaultMaxStylesheetBytes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string url = server.url(c.path);
    auto start = Clock::now();
    expectNetworkError(HttpSource(quick()).fetch(url, c.limit),
                       "response body larger than maxStylesheetBytes (" + std::to_string(c.limit) + " bytes)", url);
    EXPECT_LT(Clock::now() - start, 5s);  // ended by the limit, not by a time-out
  }
  // The client hung up: the endless sender notices.
  for (auto until = Clock::now() + 10s; !endlessStopped && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(endlessStopped);
}

TEST_F(HttpSourceTest, BodyGetsAFreshTimeoutAfterTheHead) {
  // Head after 1.2 s, body after another 1.2 s: 2.4 s in all, more than either limit.
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) {
    if (!x.pause(1200ms)) return;
    x.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
    if (!x.pause(1200ms)) return;
    x.send("done");
  });
  ASSERT_SERVES(server);
  HttpSettings settings;
  settings.headTimeout = 2000ms;
  settings.bodyTimeout = 2000ms;
  EXPECT_EQ(errorText(HttpSource(settings).fetch(server.url("/a.css"))), "success: done");
}

class HttpsTest : public HttpSourceTest {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velarn-tls-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::string error;
    certificates_ = testing::makeTestCertificates(dir_, &error);
    ASSERT_TRUE(certificates_) << "cannot make test certificates with the openssl command: " << error;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
  std::optional<testing::TestCertificates> certificates_;
};

TEST_F(HttpsTest, VerifiesAgainstTheBuiltInRootsPlusTheExtraOne) {
  HttpTestServer server([](const HttpRequest& r, HttpExchange& x) { x.respond(200, "OK", "tls " + r.target); },
                        certificates_->server);
  ASSERT_SERVES_TLS(server);
  std::string url = server.url("/a.css");
  ASSERT_TRUE(url.starts_with("https://"));

  HttpSettings trusting;
  trusting.extraRootCertificates = certificates_->caPem;
  EXPECT_EQ(errorText(HttpSource(trusting).fetch(url)), "success: tls /a.css");
  EXPECT_EQ(errorText(HttpSource(trusting).fetch("https://localhost:" + std::to_string(server.port()) + "/b.css")),
            "success: tls /b.css");

  // The default resolver knows only the public roots: the test CA is refused.
  expectNetworkError(DefaultStylesheetResolver().retrieve(url), "certificate not trusted", url);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].header("Accept"), "*/*");
}

TEST_F(HttpsTest, NodeExtraCaCertsAddsRootsToTheBuiltInOnes) {
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) { x.respond(200, "OK", "trusted"); },
                        certificates_->server);
  ASSERT_SERVES_TLS(server);
  std::string url = server.url("/a.css");
  {
    ScopedVariable extra("NODE_EXTRA_CA_CERTS", dir_ + "/ca.pem");
    EXPECT_EQ(errorText(DefaultStylesheetResolver().retrieve(url)), "success: trusted");
  }
  {
    // An unreadable file adds nothing (as in Node) and fails nothing else.
    ScopedVariable extra("NODE_EXTRA_CA_CERTS", dir_ + "/no-such.pem");
    expectNetworkError(DefaultStylesheetResolver().retrieve(url), "certificate not trusted", url);
  }
}

TEST_F(HttpsTest, TheMachinesTrustStoreIsNotConsulted) {
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) { x.respond(200, "OK", "x"); },
                        certificates_->server);
  ASSERT_SERVES_TLS(server);
  // OpenSSL's default locations would now trust the test CA; the client must not use them.
  ScopedVariable file("SSL_CERT_FILE", dir_ + "/ca.pem");
  ScopedVariable folder("SSL_CERT_DIR", dir_);
  std::string url = server.url("/a.css");
  expectNetworkError(HttpSource().fetch(url), "certificate not trusted", url);
}

size_t countOf(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(RootCertificates, EveryCertificateOfTheBundleIsBuiltIn) {
  const std::string& pem = builtinRootCertificates();
  ASSERT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n"));
  size_t begins = countOf(pem, "-----BEGIN CERTIFICATE-----");
  EXPECT_EQ(begins, countOf(pem, "-----END CERTIFICATE-----"));
  EXPECT_GT(begins, 50u);
  std::ifstream debian("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
  if (debian) {
    std::string bundle((std::istreambuf_iterator<char>(debian)), std::istreambuf_iterator<char>());
    EXPECT_EQ(begins, countOf(bundle, "-----BEGIN CERTIFICATE-----"));
  }
}

TEST_F(HttpSourceTest, ProxiesComeFromTheEnvironment) {
  HttpTestServer proxy([](const HttpRequest&, HttpExchange& x) { x.respond(200, "OK", "via proxy"); });
  HttpTestServer origin([](const HttpRequest&, HttpExchange& x) { x.respond(200, "OK", "direct"); });
  ASSERT_SERVES(proxy);
  ASSERT_SERVES(origin);
  std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  std::string target = origin.url("/a.css");
  struct Case {
    std::vector<std::pair<const char*, std::string>> variables;
    const char* expected;
  } cases[] = {
      {{}, "direct"},
      {{{"HTTP_PROXY", proxyUrl}}, "via proxy"},
      {{{"http_proxy", proxyUrl}}, "via proxy"},
      {{{"ALL_PROXY", proxyUrl}}, "via proxy"},
      {{{"all_proxy", proxyUrl}}, "via proxy"},
      {{{"HTTPS_PROXY", proxyUrl}}, "direct"},  // only for https URLs
      {{{"HTTP_PROXY", proxyUrl}, {"NO_PROXY", "127.0.0.1"}}, "direct"},
      {{{"HTTP_PROXY", proxyUrl}, {"no_proxy", "*"}}, "direct"},
      // Running as a CGI script: HTTP_PROXY may come from the client's "Proxy:" header.
      {{{"HTTP_PROXY", proxyUrl}, {"REQUEST_METHOD", "GET"}}, "direct"},
      {{{"http_proxy", proxyUrl}, {"REQUEST_METHOD", ""}}, "direct"},
      {{{"ALL_PROXY", proxyUrl}, {"REQUEST_METHOD", "GET"}}, "via proxy"},
  };
  size_t proxied = 0;
  for (const Case& c : cases) {
    ProxyEnvironment scoped;
    std::string trace;
    for (const auto& [name, value] : c.variables) {
      scoped.set(name, value);
      trace += std::string(name) + "=" + value + " ";
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(errorText(HttpSource().fetch(target)), std::string("success: ") + c.expected);
    if (std::string_view(c.expected) == "via proxy") {
      ++proxied;
      ASSERT_EQ(proxy.requests().size(), proxied);
      EXPECT_EQ(proxy.requests().back().target, target);  // absolute form, as proxies get it
    }
  }
}

TEST_F(HttpSourceTest, HttpsGoesThroughTheHttpsProxyWithConnect) {
  HttpTestServer proxy([](const HttpRequest&, HttpExchange& x) { x.respond(403, "Forbidden", ""); });
  ASSERT_SERVES(proxy);
  env_.set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
  env_.set("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(closedPort()));
  std::string url = "https://127.0.0.1:" + std::to_string(closedPort()) + "/a.css";
  expectNetworkError(HttpSource().fetch(url), "the proxy refused the tunnel (HTTP status 403)", url);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.requests()[0].target, url.substr(8, url.find('/', 8) - 8));
}

}  // namespace
}  // namespace velarn::net
