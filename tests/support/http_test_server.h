#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, run on a thread of its own. It
// serves each connection on a thread, answers it with a handler and closes it; with
// TLS files it speaks HTTPS (OpenSSL's libssl, loaded at run time). It never binds
// anything but loopback, and it stops by itself after a minute even if nobody stops it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velarn::testing {

/// Clears the proxy variables (and REQUEST_METHOD, which libcurl reads as a CGI
/// marker) for its lifetime and restores them afterwards, so that a proxy configured
/// on the machine cannot reroute loopback requests.
class ProxyEnvironment {
 public:
  ProxyEnvironment();
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
  /// Sets one of them until the end of the lifetime.
  void set(const char* name, const std::string& value);

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: "/a.css", or "http://host/a.css" through a proxy
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;

  /// The value of the first header called `name` (any letter case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

/// The response side of one connection, handed to the handler.
class HttpExchange {
 public:
  /// Writes raw bytes; false once the peer has gone or the server is stopping.
  bool send(std::string_view bytes);
  /// Writes a complete response with Content-Length and "Connection: close".
  /// `extraHeaders` are whole lines, each ending in "\r\n".
  bool respond(int status, std::string_view reason, std::string_view body, std::string_view extraHeaders = {});
  /// Waits up to `duration`; false when the server is stopping (return then).
  bool pause(std::chrono::milliseconds duration);

 private:
  friend class HttpTestServer;
  struct Io;
  HttpExchange(Io& io, const std::atomic<bool>& stopping) : io_(io), stopping_(stopping) {}
  Io& io_;
  const std::atomic<bool>& stopping_;
};

/// Called on the connection's thread; handlers may run concurrently.
using HttpHandler = std::function<void(const HttpRequest&, HttpExchange&)>;

/// A certificate chain and key in PEM files, for an HTTPS server.
struct TlsFiles {
  std::string certificateChain;
  std::string privateKey;
};

/// A test CA and a server certificate for 127.0.0.1 and localhost, made with the
/// `openssl` command in `dir`. `caPem` is the CA certificate's text.
struct TestCertificates {
  TlsFiles server;
  std::string caPem;
};
std::optional<TestCertificates> makeTestCertificates(const std::string& dir, std::string* error);

class HttpTestServer {
 public:
  explicit HttpTestServer(HttpHandler handler, std::optional<TlsFiles> tls = std::nullopt);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  /// Empty when the server runs; otherwise why it could not start.
  const std::string& startError() const { return startError_; }
  uint16_t port() const { return port_; }
  /// "http://127.0.0.1:<port>" (or https) followed by `path`.
  std::string url(std::string_view path) const;
  /// Every request read so far, in arrival order.
  std::vector<HttpRequest> requests() const;
  /// Stops accepting, ends a running handler's pauses and joins the thread.
  void stop();

 private:
  void run();
  void serve(int fd);

  HttpHandler handler_;
  bool tls_ = false;
  void* tlsContext_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::string startError_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

}  // namespace velarn::testing
