#include "net/http_source.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/ascii.h"
#include "base/error.h"
#include "base/utf8.h"
#include "net/charset.h"
#include "net/location.h"
#include "net/root_certificates.h"
#include "url/redact.h"

namespace velarn::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

// What went wrong, as the start of a Network error's message (the location follows
// it once, after ": ").
constexpr std::string_view kInvalidUrl = "not an absolute http or https URL";
constexpr std::string_view kInvalidRedirect = "invalid redirect";
constexpr std::string_view kTooManyRedirects = "too many redirects (more than 10)";
constexpr std::string_view kUpgrade = "unexpected protocol upgrade";

// The User-Agent header of every request: the package's version (package.json, see
// CMakeLists.txt).
constexpr const char* kUserAgent = "velarn/" VELARN_VERSION;

// "30", "0.5", "2.25": a time-out as the message gives it.
std::string secondsText(std::chrono::milliseconds timeout) {
  long long ms = timeout.count();
  std::string text = std::to_string(ms / 1000);
  if (long long fraction = ms % 1000) {
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

// The failure of a transfer that libcurl reports, named as a person would name it.
std::string transferError(CURLcode code, long osErrno, long proxyStatus, bool headDone) {
  if (proxyStatus != 0 && (proxyStatus < 200 || proxyStatus > 299)) {
    return "the proxy refused the tunnel (HTTP status " + std::to_string(proxyStatus) + ")";
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "could not resolve host";
    case CURLE_COULDNT_RESOLVE_PROXY: return "could not resolve proxy";
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ECONNREFUSED) return "connection refused";
      if (osErrno != 0) return "could not connect (" + std::string(std::strerror(static_cast<int>(osErrno))) + ")";
      return "could not connect";
    case CURLE_PEER_FAILED_VERIFICATION: return "certificate not trusted";
    case CURLE_SSL_CONNECT_ERROR: return "TLS handshake failed";
    case CURLE_BAD_CONTENT_ENCODING: return "could not decode the response body (Content-Encoding)";
    case CURLE_GOT_NOTHING: return "empty reply from server";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return std::string(kInvalidUrl);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return headDone ? "connection lost while reading the response body" : "connection lost";
    default: break;
  }
  return curl_easy_strerror(code);
}

// Extra trusted roots named by NODE_EXTRA_CA_CERTS (Node's convention: a PEM file
// added to the built-in set). Read for each fetch, so a change of the variable or
// the file is seen; an unreadable file adds nothing, as in Node.
std::string extraRootsFromEnvironment() {
  const char* file = std::getenv("NODE_EXTRA_CA_CERTS");
  if (file == nullptr || *file == '\0') return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string pem;
  constexpr size_t kMaxBytes = size_t{4} << 20;  // a bundle of every public root is ~250 kB
  char buffer[16384];
  while (in && pem.size() <= kMaxBytes) {
    in.read(buffer, sizeof buffer);
    pem.append(buffer, static_cast<size_t>(in.gcount()));
  }
  return pem.size() <= kMaxBytes ? pem : std::string();
}

struct CurlFree {
  void operator()(char* p) const noexcept { curl_free(p); }
};
struct EasyCleanup {
  void operator()(CURL* p) const noexcept { curl_easy_cleanup(p); }
};
struct UrlCleanup {
  void operator()(CURLU* p) const noexcept { curl_url_cleanup(p); }
};
struct SlistFree {
  void operator()(curl_slist* p) const noexcept { curl_slist_free_all(p); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(raw);
  return std::string(raw);
}

// The first non-empty value among the upper- and lower-case spelling of a variable.
std::string environment(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// The proxy for a request of `scheme`, or "" for a direct connection.
std::string proxyFor(std::string_view scheme) {
  std::string proxy;
  if (scheme == "https") {
    proxy = environment("HTTPS_PROXY", "https_proxy");
  } else if (std::getenv("REQUEST_METHOD") == nullptr) {
    // Under CGI the server turns a request's "Proxy:" header into HTTP_PROXY, so a
    // client could redirect our traffic: the variable is ignored whenever
    // REQUEST_METHOD says we run as a CGI script.
    proxy = environment("HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty()) proxy = environment("ALL_PROXY", "all_proxy");
  return proxy;
}

// One request target: the URL as sent (without user information), the URL as shown in
// messages, and the parts redirects compare.
struct Target {
  std::string requestUrl;
  std::string displayUrl;
  std::string scheme;
  std::string origin;  // scheme://host:port
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// Reads the target held in `url`, moving its user information out of the URL. Fails
// when the scheme is neither http nor https or the URL has no host.
std::optional<Target> takeTarget(CURLU* url) {
  Target t;
  auto shown = urlPart(url, CURLUPART_URL);
  auto scheme = urlPart(url, CURLUPART_SCHEME);
  auto host = urlPart(url, CURLUPART_HOST);
  auto port = urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!shown || !scheme || !host || !port) return std::nullopt;
  t.displayUrl = url::redactCredentials(*shown);
  t.scheme = *scheme;
  t.scheme = toLowerAscii(t.scheme);
  if (t.scheme != "http" && t.scheme != "https") return std::nullopt;
  t.origin = t.scheme + "://" + *host + ":" + *port;
  t.user = urlPart(url, CURLUPART_USER, CURLU_URLDECODE);
  t.password = urlPart(url, CURLUPART_PASSWORD, CURLU_URLDECODE);
  curl_url_set(url, CURLUPART_USER, nullptr, 0);
  curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
  auto request = urlPart(url, CURLUPART_URL);
  if (!request) return std::nullopt;
  t.requestUrl = std::move(*request);
  return t;
}

// What the callbacks learn about one exchange.
struct Exchange {
  Clock::time_point headDeadline;
  std::chrono::milliseconds bodyTimeout{};
  Clock::time_point bodyDeadline;
  bool headDone = false;
  bool redirect = false;
  bool timedOut = false;
  bool outOfMemory = false;  // an allocation inside a callback failed
  bool tooLarge = false;
  size_t maxBytes = 0;
  const std::atomic<bool>* cancelFlag = nullptr;
  bool cancelled = false;
  long status = 0;
  std::string reason;
  std::string location;
  std::string contentType;
  std::string body;
};

bool isRedirectStatus(long status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The reason phrase as quoted in messages: valid UTF-8, control characters as
// spaces, and at most kMaxReasonBytes bytes (cut at a character boundary, then "…").
constexpr size_t kMaxReasonBytes = 64;
std::string quotedReason(std::string_view raw) {
  // Decoding never shortens text, so this slice is enough to fill the limit.
  std::string reason = utf8::decodeLossy(raw.substr(0, kMaxReasonBytes + 4));
  for (char& c : reason) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  if (reason.size() > kMaxReasonBytes) {
    size_t cut = kMaxReasonBytes;
    while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
    reason.resize(cut);
    reason += "\u2026";
  }
  return reason;
}

size_t readHeader(Exchange* x, char* data, size_t size, size_t count) {
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A status line starts a response head: "HTTP/1.1 404 Not Found".
    x->status = 0;
    x->reason.clear();
    x->location.clear();
    x->contentType.clear();
    size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view rest = line.substr(space + 1);
      size_t i = 0;
      long code = 0;
      for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) code = code * 10 + (rest[i] - '0');
      x->status = code;
      x->reason = quotedReason(trim(rest.substr(i)));
    }
  } else if (trim(line).empty()) {
    // The blank line ends a head. Interim 1xx heads (other than 101) precede the real one.
    if (x->status >= 100 && x->status < 200 && x->status != 101) return n;
    x->headDone = true;
    if (isRedirectStatus(x->status) && !x->location.empty()) {
      x->redirect = true;
    } else {
      x->bodyDeadline = Clock::now() + x->bodyTimeout;
    }
  } else {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoringAsciiCase(line.substr(0, colon), "location")) {
      x->location = std::string(trim(line.substr(colon + 1)));
    } else if (colon != std::string_view::npos && equalsIgnoringAsciiCase(line.substr(0, colon), "content-type")) {
      x->contentType = std::string(trim(line.substr(colon + 1)));
    }
  }
  return n;
}

size_t readBody(Exchange* x, char* data, size_t size, size_t count) {
  // The body of a redirect is not needed: stop reading it and follow the redirect.
  if (x->redirect) return 0;
  size_t n = size * count;
  // Past the limit the transfer stops: nothing more is read from the server.
  if (n > x->maxBytes - x->body.size()) {
    x->tooLarge = true;
    return 0;
  }
  x->body.append(data, n);
  return n;
}

// libcurl is C: no exception may unwind through its frames. An allocation failure
// inside a callback stops the transfer (a short count aborts it) and is thrown again
// once curl_easy_perform has returned.
template <size_t (*Read)(Exchange*, char*, size_t, size_t)>
size_t guarded(char* data, size_t size, size_t count, void* user) noexcept {
  auto* x = static_cast<Exchange*>(user);
  try {
    return Read(x, data, size, count);
  } catch (const std::bad_alloc&) {
    x->outOfMemory = true;
    return 0;
  } catch (const std::length_error&) {
    x->outOfMemory = true;
    return 0;
  }
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  if (x->cancelFlag != nullptr && x->cancelFlag->load(std::memory_order_relaxed)) {
    x->cancelled = true;
    return 1;  // aborts the transfer
  }
  // A redirect's head does not end the head phase: the next request's head is due.
  Clock::time_point deadline = x->headDone && !x->redirect ? x->bodyDeadline : x->headDeadline;
  if (Clock::now() >= deadline) {
    x->timedOut = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

long remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 1 ? static_cast<long>(left) : 1;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

InlineError networkError(std::string clientText, std::string_view location) {
  return withoutCredentials(InlineError::network(std::move(clientText), std::string(location)), location);
}

// Whether `url`, as written, carries its user information in the standard form
// "http(s)://user:password@host…" with only the characters RFC 3986 allows there.
// libcurl, like the URL standard, also reads credentials out of malformed texts
// ("http:/bob:pw@host", "http://bob:pa ss@host"); those are never sent.
bool hasWellFormedUserinfo(std::string_view url) noexcept {
  size_t start;
  if (startsWithIgnoringAsciiCase(url, "http://")) start = 7;
  else if (startsWithIgnoringAsciiCase(url, "https://")) start = 8;
  else return false;
  size_t end = url.find_first_of("/?#\\", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return false;
  for (size_t i = 0; i < at; ++i) {
    char c = authority[i];
    if (c == '%') {
      if (i + 2 >= at || !isAsciiHexDigit(authority[i + 1]) || !isAsciiHexDigit(authority[i + 2])) return false;
      i += 2;
    } else if (!isAsciiAlnum(c) && std::string_view("-._~!$&'()*+,;=:").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The client accepts only absolute http and https URLs. Spaces and other bytes a URL
// may not carry are percent-encoded rather than refused.
constexpr unsigned kParseFlags = CURLU_URLENCODE | CURLU_ALLOW_SPACE;

// One fetch's easy handle and what its options point at. It stays in place while
// the handle is in use (the callbacks hold the address of `exchange`).
struct Transfer {
  std::unique_ptr<CURL, EasyCleanup> easy;
  std::unique_ptr<curl_slist, SlistFree> headers;
  std::string combinedRoots;  // read in place by the handle when extra roots are added
  curl_blob roots{};
  std::string noProxy;
  Exchange exchange;
};

// Creates the handle and sets what every hop shares: protocol, headers, decoding, TLS
// roots (the built-in set, plus NODE_EXTRA_CA_CERTS and the certificates tests hand
// in), callbacks and the head deadline. False when libcurl cannot allocate.
bool setUpTransfer(Transfer& t, const HttpSettings& settings, size_t maxBytes) {
  t.easy.reset(curl_easy_init());
  t.headers.reset(curl_slist_append(nullptr, "Accept: */*"));
  if (!t.easy || !t.headers) return false;

  const std::string& builtin = builtinRootCertificates();
  t.roots = curl_blob{const_cast<char*>(builtin.data()), builtin.size(), CURL_BLOB_NOCOPY};
  std::string extra = extraRootsFromEnvironment();
  if (!settings.extraRootCertificates.empty()) extra += "\n" + settings.extraRootCertificates;
  if (!extra.empty()) {
    t.combinedRoots = builtin + "\n" + extra;
    t.roots = curl_blob{t.combinedRoots.data(), t.combinedRoots.size(), CURL_BLOB_NOCOPY};
  }

  Exchange& x = t.exchange;
  x.maxBytes = maxBytes;
  x.bodyTimeout = settings.bodyTimeout;
  x.headDeadline = Clock::now() + settings.headTimeout;
  x.cancelFlag = settings.cancelled;

  CURL* h = t.easy.get();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed hop by hop (followRedirects)
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  // Compressed bodies are asked for and decoded; the size limit applies to the
  // decoded bytes (the write callback sees them), so a small bomb cannot grow past it.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &t.roots);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &t.roots);
  // Without these, libcurl would also trust the certificate folder it was built with.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, guarded<readHeader>);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, guarded<readBody>);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  t.noProxy = environment("NO_PROXY", "no_proxy");
  curl_easy_setopt(h, CURLOPT_NOPROXY, t.noProxy.c_str());
  return true;
}

// Requests `target`, then each redirect target in turn (at most kMaxRedirects), until
// a response that is not a redirect arrives: returns the code of that transfer, with
// the response in t.exchange. Fails on cancellation, a time-out, a body over the
// limit and a redirect that cannot be followed. `url` holds the URL of the current
// request, against which a Location is resolved.
Result<CURLcode> followRedirects(Transfer& t, CURLU* url, Target target, const HttpSettings& settings,
                                 std::string_view location) {
  CURL* h = t.easy.get();
  Exchange& x = t.exchange;
  // Credentials from the URL go out as Basic authorization, and only to the origin
  // they were given for.
  std::optional<std::string> user = target.user;
  std::optional<std::string> password = target.password;
  std::string credentialOrigin = target.origin;

  for (int redirects = 0;; ++redirects) {
    bool sendCredentials = (user || password) && target.origin == credentialOrigin;
    curl_easy_setopt(h, CURLOPT_URL, target.requestUrl.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, sendCredentials ? user.value_or("").c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_PASSWORD, sendCredentials ? password.value_or("").c_str() : nullptr);
    std::string proxy = proxyFor(target.scheme);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());  // "" means no proxy, not "ask the environment"
    // libcurl's own timers back up the progress callback, whose checks may lag.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, remainingMs(x.headDeadline));
    long overallMs = remainingMs(x.headDeadline) + static_cast<long>(settings.bodyTimeout.count());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, overallMs);

    x.headDone = false;
    x.redirect = false;
    x.status = 0;
    x.body.clear();
    if (x.cancelFlag != nullptr && x.cancelFlag->load(std::memory_order_relaxed)) {
      return Unexpected(InlineError::cancelled());
    }
    CURLcode code = curl_easy_perform(h);
    if (x.outOfMemory) throw std::bad_alloc();
    if (x.cancelled) return Unexpected(InlineError::cancelled());

    if (x.tooLarge) {
      return Unexpected(networkError("response body " + tooLargeText(x.maxBytes), location));
    }
    if (x.timedOut || code == CURLE_OPERATION_TIMEDOUT) {
      bool body = x.headDone && !x.redirect;
      std::string text = "timed out after " + secondsText(body ? settings.bodyTimeout : settings.headTimeout) + " s";
      if (body) text += " reading the response body";
      return Unexpected(networkError(std::move(text), location));
    }
    if (!x.redirect) return code;

    // Resolve the Location against the URL just requested. A refusal names the
    // redirect target where it can be resolved.
    if (x.location.find('\0') != std::string::npos ||
        curl_url_set(url, CURLUPART_URL, x.location.c_str(), kParseFlags) != CURLUE_OK) {
      return Unexpected(networkError(std::string(kInvalidRedirect), location));
    }
    std::optional<Target> next = takeTarget(url);
    if (!next) {
      auto shown = urlPart(url, CURLUPART_URL);
      std::string refused = url::redactCredentials(shown.value_or(target.displayUrl));
      return Unexpected(networkError(std::string(kInvalidRedirect) + " to " + refused, location));
    }
    if ((next->user || next->password) && !hasWellFormedUserinfo(x.location)) {
      return Unexpected(networkError(std::string(kInvalidRedirect), location));
    }
    if (redirects == kMaxRedirects) return Unexpected(networkError(std::string(kTooManyRedirects), location));
    if (next->user || next->password) {
      user = next->user;
      password = next->password;
      credentialOrigin = next->origin;
    }
    target = std::move(*next);
  }
}

// What the final response gives: its body, decoded, for a 2xx status; otherwise a
// Network error naming the transfer's failure or the status.
Result<std::string> finalResponse(const Transfer& t, CURLcode code, std::string_view location) {
  const Exchange& x = t.exchange;
  if (code != CURLE_OK) {
    long osErrno = 0;
    long proxyStatus = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_getinfo(t.easy.get(), CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    return Unexpected(networkError(transferError(code, osErrno, proxyStatus, x.headDone), location));
  }
  if (x.status >= 200 && x.status <= 299) return decodeBody(x.body, x.contentType);

  // Deliberately a failure: an error page is not the stylesheet that was asked for.
  std::string status = std::to_string(x.status);
  if (!x.reason.empty()) status += " " + x.reason;
  // A 3xx without a Location (or one that is not a redirect, like 304) is a status
  // like any other here.
  std::string text = x.status == 101 ? std::string(kUpgrade) : "HTTP status " + status;
  return Unexpected(networkError(std::move(text), location));
}

}  // namespace

// One easy handle per fetch, discarded afterwards. Redirects are followed here rather
// than by libcurl so that every hop picks its own proxy by scheme, credentials reach
// only the origin they were written for, and the head time-out spans the whole chain.
// The progress callback enforces the two phases: until the final head (headDeadline)
// and from it (bodyDeadline), switched over by the header callback.
Result<std::string> HttpSource::fetch(std::string_view location, size_t maxBytes) const {
  initCurlOnce();
  UrlHandle url(curl_url());
  if (!url) return Unexpected(networkError(std::string(kInvalidUrl), location));
  std::string input(location);
  if (input.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, input.c_str(), kParseFlags) != CURLUE_OK) {
    return Unexpected(networkError(std::string(kInvalidUrl), location));
  }
  std::optional<Target> target = takeTarget(url.get());
  if (!target || ((target->user || target->password) && !hasWellFormedUserinfo(input))) {
    return Unexpected(networkError(std::string(kInvalidUrl), location));
  }

  Transfer transfer;
  if (!setUpTransfer(transfer, settings_, maxBytes)) return Unexpected(networkError(std::string(kInvalidUrl), location));
  VELARN_TRY(code, followRedirects(transfer, url.get(), std::move(*target), settings_, location));
  return finalResponse(transfer, *code, location);
}

}  // namespace velarn::net
