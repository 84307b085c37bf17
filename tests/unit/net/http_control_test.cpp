// What the caller of a fetch controls: cancellation from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/http_source.h"
#include "net/stylesheet_resolver.h"
#include "support/http_test_server.h"

namespace velarn::net {
namespace {

using namespace std::chrono_literals;
using testing::HttpExchange;
using testing::HttpRequest;
using testing::HttpTestServer;
using Clock = std::chrono::steady_clock;

// Loopback requests must not go through a proxy configured on the machine.
class HttpControlTest : public ::testing::Test {
 private:
  testing::ProxyEnvironment proxies_;
};

TEST_F(HttpControlTest, ACancelledFetchStopsWaitingAndFailsAsCancelled) {
  HttpTestServer server([](const HttpRequest&, HttpExchange& x) {
    if (x.pause(20s)) x.respond(200, "OK", "late");
  });
  ASSERT_EQ(server.startError(), "");
  std::atomic<bool> cancelled{false};
  LoadControl control;
  control.cancelled = &cancelled;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancelled.store(true);
  });
  Clock::time_point start = Clock::now();
  Result<std::string> got = DefaultStylesheetResolver().load(server.url("/a.css"), control);
  auto waited = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, InlineError::Kind::Cancelled);
  EXPECT_EQ(got.error().text(), "The operation was aborted");
  EXPECT_LT(waited, 5s);  // the answer was 20 s away

  // Already cancelled: nothing is sent.
  Result<std::string> again = DefaultStylesheetResolver().load(server.url("/b.css"), control);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, InlineError::Kind::Cancelled);
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace velarn::net
