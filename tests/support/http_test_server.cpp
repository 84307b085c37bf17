/*
 * Answers HTTP/1.1 requests on loopback for tests and controls the process state those tests
 * depend on, namely proxy variables and throwaway TLS certificates. An accept thread polls the
 * listening socket and starts a thread per connection, which reads one request head, records it
 * and passes it to the handler together with an exchange to answer through. Plain and TLS
 * connections share the same code above one small read/write layer. The atomic stopping flag ties
 * the threads together: the accept loop, sends and pauses check it, and the connection threads are
 * joined before the accept thread ends. The request log is shared as well, guarded by a mutex.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velarn::testing {

namespace {
constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                           "all_proxy",  "NO_PROXY",   "no_proxy",    "REQUEST_METHOD"};
}  // namespace

ProxyEnvironment::ProxyEnvironment() {
  for (const char* name : kProxyVariables) {
    // The value is copied into saved_ before unsetenv, after which the pointer from getenv may no
    // longer be used. Variables that were not set leave no entry.
    if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    ::unsetenv(name);
  }
}

ProxyEnvironment::~ProxyEnvironment() {
  // Clearing every name first removes variables given through set() that did not exist at
  // construction; the loop below brings back only the saved ones.
  for (const char* name : kProxyVariables) ::unsetenv(name);
  for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
}

// Replaces an existing value. The name should be one from kProxyVariables, because the destructor
// clears and restores no others.
void ProxyEnvironment::set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
namespace {

using Clock = std::chrono::steady_clock;

// However a test goes, the server thread ends after this long.
constexpr auto kLifetime = std::chrono::seconds(60);
// A connection that sends nothing for this long is dropped.
constexpr int kSocketTimeoutSeconds = 5;
// Tested before each read, so a head can pass it by up to one buffer: at 65535 bytes another 4096
// may still be appended.
constexpr size_t kMaxHead = 64 * 1024;

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts keep bytes above 0x7F from reaching tolower as negative values, for which its
    // behaviour is undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// libssl, opened at run time so that the test binaries need no link-time OpenSSL.
struct Ssl {
  // decltype does not evaluate its operand, so these fields take their exact types from the
  // OpenSSL header without creating a link-time reference.
  decltype(&TLS_server_method) serverMethod = nullptr;
  decltype(&SSL_CTX_new) ctxNew = nullptr;
  decltype(&SSL_CTX_free) ctxFree = nullptr;
  decltype(&SSL_CTX_use_certificate_chain_file) useChain = nullptr;
  decltype(&SSL_CTX_use_PrivateKey_file) useKey = nullptr;
  decltype(&SSL_new) sslNew = nullptr;
  decltype(&SSL_free) sslFree = nullptr;
  decltype(&SSL_set_fd) setFd = nullptr;
  decltype(&SSL_accept) accept = nullptr;
  decltype(&SSL_read) read = nullptr;
  decltype(&SSL_write) write = nullptr;
  decltype(&SSL_shutdown) shutdown = nullptr;
  bool loaded = false;

  static const Ssl& get() {
    // A function-local static is initialised once even when several threads arrive together. The
    // library is never closed, so the pointers stay valid until the process ends.
    static const Ssl ssl = [] {
      Ssl s;
      void* lib = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
      if (lib == nullptr) return s;
      auto load = [lib](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        return fn != nullptr;
      };
      // The chain stops at the first missing symbol, so loaded is true only when every pointer is
      // set. Callers need to check nothing else before using them.
      s.loaded = load(s.serverMethod, "TLS_server_method") && load(s.ctxNew, "SSL_CTX_new") &&
                 load(s.ctxFree, "SSL_CTX_free") && load(s.useChain, "SSL_CTX_use_certificate_chain_file") &&
                 load(s.useKey, "SSL_CTX_use_PrivateKey_file") && load(s.sslNew, "SSL_new") &&
                 load(s.sslFree, "SSL_free") && load(s.setFd, "SSL_set_fd") && load(s.accept, "SSL_accept") &&
                 load(s.read, "SSL_read") && load(s.write, "SSL_write") && load(s.shutdown, "SSL_shutdown");
      return s;
    }();
    return ssl;
  }
};

std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsNoCase(key, name)) return value;
  }
  return std::nullopt;
}

// Sends and receives through TLS when ssl is set and through the bare socket otherwise. It owns
// neither handle: serve() frees ssl, and the connection thread closes fd.
struct HttpExchange::Io {
  int fd = -1;
  SSL* ssl = nullptr;

  long read(char* buffer, size_t size) const {
    if (ssl != nullptr) return Ssl::get().read(ssl, buffer, static_cast<int>(size));
    return ::recv(fd, buffer, size, 0);
  }
  bool write(std::string_view bytes) const {
    while (!bytes.empty()) {
      // One call may take only part of the bytes, so the loop drops what was sent and offers the
      // rest.
      long sent = ssl != nullptr ? Ssl::get().write(ssl, bytes.data(), static_cast<int>(bytes.size()))
                                 : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // Also reached when the send timeout set in run() expires. Bytes accepted earlier have
      // already gone out, so false does not mean that nothing was sent.
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }
};

// The flag is read once before writing; a write already under way is not cut short by it.
bool HttpExchange::send(std::string_view bytes) { return !stopping_ && io_.write(bytes); }

// Builds the whole response in one string and sends it at once. Status 404 with reason "Not Found"
// and body "gone" starts "HTTP/1.1 404 Not Found" and announces a Content-Length of 4.
bool HttpExchange::respond(int status, std::string_view reason, std::string_view body, std::string_view extraHeaders) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  if (!reason.empty()) {
    out += ' ';
    out += reason;
  }
  out += "\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n";
  out += extraHeaders;
  out += "\r\n";
  out += body;
  return send(out);
}

bool HttpExchange::pause(std::chrono::milliseconds duration) {
  auto end = Clock::now() + duration;
  // Sleeps in slices of 10 ms, so a stop request is noticed after about one slice rather than
  // after the whole duration.
  while (Clock::now() < end) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !stopping_;
}

std::optional<TestCertificates> makeTestCertificates(const std::string& dir, std::string* error) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl reads it.
  std::ofstream(dir + "/server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                        "basicConstraints=CA:FALSE\n"
                                        "keyUsage=digitalSignature\n"
                                        "extendedKeyUsage=serverAuth\n";
  // With -nodes the private keys are written unencrypted, so no command waits for a passphrase.
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string quiet = " >/dev/null 2>&1";
  // The order matters: the third command signs the request from the second with the CA key and
  // certificate from the first. The directory is placed between single quotes, so its path must
  // not contain one.
  const std::string commands[] = {
      "openssl req -x509 " + key + " -keyout '" + dir + "/ca.key' -out '" + dir +
          "/ca.pem' -days 2 -subj '/CN=Velarn Test CA' -addext basicConstraints=critical,CA:TRUE"
          " -addext keyUsage=critical,keyCertSign,cRLSign" + quiet,
      "openssl req " + key + " -keyout '" + dir + "/server.key' -out '" + dir + "/server.csr' -subj '/CN=127.0.0.1'" +
          quiet,
      "openssl x509 -req -in '" + dir + "/server.csr' -CA '" + dir + "/ca.pem' -CAkey '" + dir +
          "/ca.key' -CAcreateserial -out '" + dir + "/server.pem' -days 2 -extfile '" + dir + "/server.ext'" + quiet,
  };
  for (const std::string& command : commands) {
    if (std::system(command.c_str()) != 0) {
      if (error) *error = "command failed: " + command;
      return std::nullopt;
    }
  }
  auto ca = slurp(dir + "/ca.pem");
  if (!ca) {
    if (error) *error = "no CA certificate written";
    return std::nullopt;
  }
  // The server presents only its own certificate; a client has to be given the CA text to verify
  // it.
  return TestCertificates{{dir + "/server.pem", dir + "/server.key"}, *ca};
}

// Every early return leaves startError_ set, port_ at 0 and no thread running, so callers should
// look at startError() before using url().
HttpTestServer::HttpTestServer(HttpHandler handler, std::optional<TlsFiles> tls) : handler_(std::move(handler)) {
  // Writing to a client that hung up must fail the write, not kill the test binary.
  std::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    const Ssl& ssl = Ssl::get();
    if (!ssl.loaded) {
      startError_ = "libssl.so.3 could not be loaded";
      return;
    }
    SSL_CTX* ctx = ssl.ctxNew(ssl.serverMethod());
    if (ctx == nullptr || ssl.useChain(ctx, tls->certificateChain.c_str()) != 1 ||
        ssl.useKey(ctx, tls->privateKey.c_str(), SSL_FILETYPE_PEM) != 1) {
      // tlsContext_ is not assigned yet, so the destructor would not free this context.
      if (ctx) ssl.ctxFree(ctx);
      startError_ = "the TLS certificate or key could not be loaded";
      return;
    }
    tlsContext_ = ctx;
    tls_ = true;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below. Servers in
  // parallel tests therefore do not collide.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    startError_ = "cannot listen on 127.0.0.1";
    return;
  }
  port_ = ntohs(address.sin_port);
  // Started last, because run() and serve() read the listener and the TLS members without a lock.
  thread_ = std::thread([this] { run(); });
}

HttpTestServer::~HttpTestServer() {
  // Joining first guarantees that no thread still uses the listener or the TLS context when they
  // are released.
  stop();
  if (listener_ >= 0) ::close(listener_);
  if (tlsContext_) Ssl::get().ctxFree(static_cast<SSL_CTX*>(tlsContext_));
}

void HttpTestServer::stop() {
  stopping_ = true;
  // A second call finds the thread no longer joinable and does nothing. A handler must not call
  // this: the accept thread would wait for the handler, and the handler for the accept thread.
  if (thread_.joinable()) thread_.join();
}

std::string HttpTestServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HttpRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpTestServer::run() {
  auto end = Clock::now() + kLifetime;
  std::vector<std::thread> connections;
  while (!stopping_ && Clock::now() < end) {
    pollfd p{listener_, POLLIN, 0};
    // The 20 ms limit lets the loop look at the stopping flag and the lifetime even when nobody
    // connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval timeout{kSocketTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // A connection of its own thread, so that a stalling handler holds up nobody else.
    connections.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
  // The loop may have ended because the lifetime ran out. Setting the flag here makes pauses and
  // further sends fail, so the joins below are not held up by them.
  stopping_ = true;
  for (std::thread& connection : connections) connection.join();
}

void HttpTestServer::serve(int fd) {
  HttpExchange::Io io;
  io.fd = fd;
  if (tls_) {
    const Ssl& ssl = Ssl::get();
    io.ssl = ssl.sslNew(static_cast<SSL_CTX*>(tlsContext_));
    if (io.ssl == nullptr) return;
    ssl.setFd(io.ssl, fd);
    if (ssl.accept(io.ssl) != 1) {  // e.g. the client refused our certificate
      ssl.sslFree(io.ssl);
      return;
    }
  }

  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    long got = io.read(buffer, sizeof buffer);
    if (got <= 0) break;
    head.append(buffer, static_cast<size_t>(got));
  }
  size_t end = head.find("\r\n\r\n");
  if (end != std::string::npos) {
    HttpRequest request;
    // Two bytes beyond the match keep the line end of the last header while leaving out the blank
    // line.
    std::istringstream lines(head.substr(0, end + 2));
    std::string line;
    std::getline(lines, line);
    // getline removes only the "\n", so the "\r" of each line end is dropped by hand.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream first(line);
    first >> request.method >> request.target >> request.version;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      // Skips the spaces after the colon: in "Host: a" the colon is at 4 and the value starts at
      // 6. A header with nothing after the colon is kept with an empty value.
      size_t valueStart = line.find_first_not_of(' ', colon + 1);
      request.headers.emplace_back(line.substr(0, colon),
                                   valueStart == std::string::npos ? std::string() : line.substr(valueStart));
    }
    {
      // Recorded before the handler runs, so a test that has received its response also finds the
      // request in requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    HttpExchange exchange(io, stopping_);
    handler_(request, exchange);
  }
  if (io.ssl != nullptr) {
    Ssl::get().shutdown(io.ssl);
    Ssl::get().sslFree(io.ssl);
  }
}

}  // namespace velarn::testing
