// The basic URL parser and the URL serializer.
// https://url.spec.whatwg.org/#concept-basic-url-parser
//
// The parser runs over UTF-8 bytes instead of code points: every percent-encode set
// holds all non-ASCII code points, and every decision the states take is on ASCII,
// so working byte by byte gives the same result. The URL is built as separate
// components (UrlBuilder) and serialized once into the href with its offsets.
//
// Failure texts. Every way the basic URL parser can fail maps to one text:
//   missing-scheme-non-relative-URL, no base        -> "relative URL without a base"
//   missing-scheme-non-relative-URL, opaque base    -> "relative URL with a cannot-be-a-base base"
//   host-missing (credentials, port or special URL
//     without a host; an empty domain)              -> "empty host"
//   port-out-of-range, port-invalid                 -> "invalid port number"
//   IPv4 parser failures (a host ending in a number) -> "invalid IPv4 address"
//   IPv6-unclosed and every IPv6 parser failure     -> "invalid IPv6 address"
//   host-invalid-code-point, domain-invalid-code-point
//                                                   -> "invalid domain character"
//   domain-to-ASCII (UTS #46 ToASCII fails, the result is empty, or the
//     percent-decoded domain is not UTF-8)           -> "invalid international domain name"
//   a serialization longer than 4 GB (the offsets are 32-bit)
//                                                   -> "URLs more than 4 GB are not supported"
// "a cannot-be-a-base URL doesn’t have a host to set" would be setting a host on a
// URL with an opaque path, which the URL API's host setters ignore silently (so do
// Url::setHost and setHostname); no parse produces it. The setters' own failures
// (state overrides) are not reported; their texts above are never shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/check.h"
#include "base/utf8.h"
#include "url/host.h"
#include "url/percent_encode.h"
#include "url/url.h"

namespace velarn::url {

// The states of https://url.spec.whatwg.org/#concept-basic-url-parser; None marks
// a parse without a state override.
enum class ParserState : uint8_t {
  None,
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};
using State = ParserState;

namespace {


// https://url.spec.whatwg.org/#special-scheme: the default port, 0 for "file",
// -1 for a scheme that is not special.
int defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  if (scheme == "file") return 0;
  return -1;
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool isSingleDot(std::string_view s) { return s == "." || equalsIgnoringAsciiCase(s, "%2e"); }

// https://url.spec.whatwg.org/#double-dot-path-segment
bool isDoubleDot(std::string_view s) {
  return s == ".." || equalsIgnoringAsciiCase(s, ".%2e") || equalsIgnoringAsciiCase(s, "%2e.") || equalsIgnoringAsciiCase(s, "%2e%2e");
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool isWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && isAsciiAlpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool isNormalizedWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && isAsciiAlpha(s[0]) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool startsWithWindowsDriveLetter(std::string_view s) {
  if (s.size() < 2 || !isWindowsDriveLetter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The parser's input: ill-formed UTF-8 replaced by U+FFFD (first, as the bytes
// stand for a string before any parsing), leading and trailing C0 controls and
// spaces trimmed (when parsing a new URL, not for a setter), every ASCII tab or
// newline removed. Borrows the caller's text when nothing needs changing.
class PreparedInput {
 public:
  PreparedInput(std::string_view input, bool trim) {
    if (!utf8::isValid(input)) {
      owned_ = utf8::decodeLossy(input);
      input = owned_;
    }
    size_t begin = 0;
    size_t end = input.size();
    while (trim && begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (trim && end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    input = input.substr(begin, end - begin);
    bool clean = true;
    for (char c : input) {
      // Perf: one pass; find_first_of would test each byte against each of the three.
      if (c == '\t' || c == '\n' || c == '\r') {
        clean = false;
        break;
      }
    }
    if (clean) {
      view_ = input;
      return;
    }
    std::string stripped;
    stripped.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
    }
    owned_ = std::move(stripped);
    view_ = owned_;
  }
  std::string_view view() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

}  // namespace

// A URL record under construction: https://url.spec.whatwg.org/#concept-url
// A list path is kept serialized ("/" before each segment), so shortening it is a
// truncation at its last "/".
struct UrlBuilder {
  std::string scheme;
  bool special = false;
  std::string username;
  std::string password;
  HostType hostType = HostType::None;
  std::string host;  // serialized
  int32_t port = -1;
  bool opaquePath = false;
  std::string path;
  size_t segments = 0;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;

  void setScheme(std::string_view s) {
    scheme.assign(s);
    special = defaultPort(scheme) >= 0;
  }

  void appendSegment(std::string_view segment) {
    path.push_back('/');
    path.append(segment);
    ++segments;
  }

  std::string_view firstSegment() const {
    if (segments == 0) return {};
    std::string_view p(path);
    size_t next = p.find('/', 1);
    return p.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
  }

  // https://url.spec.whatwg.org/#shorten-a-urls-path
  void shortenPath() {
    if (scheme == "file" && segments == 1 && isNormalizedWindowsDriveLetter(firstSegment())) return;
    if (segments == 0) return;
    path.resize(path.rfind('/'));
    --segments;
  }

  void copyAuthority(const Url& base) {
    username.assign(base.username());
    password.assign(base.password());
    hostType = base.hostType();
    host.assign(base.hostname());
    port = base.portNumber() ? *base.portNumber() : -1;
  }

  void copyPath(const Url& base) {
    opaquePath = base.hasOpaquePath();
    path.assign(base.pathname());
    segments = base.pathSegmentCount();
  }

  void copyQuery(const Url& base) {
    auto q = base.query();
    hasQuery = q.has_value();
    query.assign(q ? *q : std::string_view());
  }

  // https://url.spec.whatwg.org/#concept-url-serializer
  Result<Url, std::string> build() const {
    Url url;
    std::string& out = url.href_;
    size_t size = scheme.size() + 1 + 2 + username.size() + 1 + password.size() + 1 + host.size() + 6 + 2 +
                  path.size() + 1 + query.size() + 1 + fragment.size();
    if (size > UINT32_MAX - 1) return Unexpected(std::string(kTooLong));
    out.reserve(size);
    out.append(scheme);
    url.schemeEnd_ = static_cast<uint32_t>(out.size());
    out.push_back(':');
    if (hostType != HostType::None) {
      out.append("//");
      url.usernameStart_ = static_cast<uint32_t>(out.size());
      out.append(username);
      url.usernameEnd_ = static_cast<uint32_t>(out.size());
      url.passwordStart_ = url.passwordEnd_ = url.usernameEnd_;
      if (!password.empty()) {
        out.push_back(':');
        url.passwordStart_ = static_cast<uint32_t>(out.size());
        out.append(password);
        url.passwordEnd_ = static_cast<uint32_t>(out.size());
      }
      if (!username.empty() || !password.empty()) out.push_back('@');
      url.hostStart_ = static_cast<uint32_t>(out.size());
      out.append(host);
      url.hostEnd_ = static_cast<uint32_t>(out.size());
      if (port >= 0) {
        out.push_back(':');
        out.append(std::to_string(port));
      }
      url.portEnd_ = static_cast<uint32_t>(out.size());
    } else {
      uint32_t at = static_cast<uint32_t>(out.size());
      url.usernameStart_ = url.usernameEnd_ = url.passwordStart_ = url.passwordEnd_ = at;
      url.hostStart_ = url.hostEnd_ = url.portEnd_ = at;
      // "/." keeps a path that starts with an empty segment from reading as a host.
      if (!opaquePath && segments > 1 && firstSegment().empty()) out.append("/.");
    }
    url.pathStart_ = static_cast<uint32_t>(out.size());
    out.append(path);
    if (hasQuery) {
      url.queryStart_ = static_cast<uint32_t>(out.size());
      out.push_back('?');
      out.append(query);
    }
    if (hasFragment) {
      url.fragmentStart_ = static_cast<uint32_t>(out.size());
      out.push_back('#');
      out.append(fragment);
    }
    url.port_ = port;
    url.pathSegments_ = static_cast<uint32_t>(opaquePath ? 0 : segments);
    url.hostType_ = hostType;
    url.opaquePath_ = opaquePath;
    url.special_ = special;
    return url;
  }

  // Loads every component of `url`, for a setter to modify.
  void load(const Url& url) {
    setScheme(url.scheme());
    username.assign(url.username());
    password.assign(url.password());
    hostType = url.hostType();
    host.assign(url.hostname());
    port = url.portNumber() ? *url.portNumber() : -1;
    copyPath(url);
    copyQuery(url);
    auto f = url.fragment();
    hasFragment = f.has_value();
    fragment.assign(f ? *f : std::string_view());
  }

  bool includesCredentials() const { return !username.empty() || !password.empty(); }

  // https://url.spec.whatwg.org/#concept-basic-url-parser: runs the state machine
  // on `rawInput` into this record; nothing on success, else the failure text. With
  // a state override (a setter), parsing starts in that state and a setter's early
  // return keeps what was set so far.
  std::optional<std::string_view> run(std::string_view rawInput, const Url* base, State stateOverride);
  static constexpr State kNoOverride = State::None;
};

std::optional<std::string_view> UrlBuilder::run(std::string_view rawInput, const Url* base, State stateOverride) {
  const bool override = stateOverride != kNoOverride;
  const PreparedInput prepared(rawInput, !override);
  const std::string_view input = prepared.view();
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  State state = override ? stateOverride : State::SchemeStart;
  auto fail = [](std::string_view text) { return std::optional<std::string_view>(text); };
  constexpr std::optional<std::string_view> kDone;
  std::string buffer;
  bool atSignSeen = false;
  bool insideBrackets = false;
  bool passwordTokenSeen = false;
  std::ptrdiff_t p = 0;
  constexpr int kEof = -1;
  auto charAt = [&](std::ptrdiff_t i) -> int {
    return i < n ? static_cast<unsigned char>(input[static_cast<size_t>(i)]) : kEof;
  };
  auto fromPointer = [&]() { return input.substr(static_cast<size_t>(p)); };
  // Host-parses the buffer into the host; a failure leaves the host as it was.
  auto hostFromBuffer = [&]() -> std::optional<std::string_view> {
    std::string parsed;
    auto type = parseHost(buffer, !special, parsed);
    if (!type) return type.error();
    host = std::move(parsed);
    hostType = *type;
    return std::nullopt;
  };

  while (true) {
    const int c = charAt(p);
    switch (state) {
      // https://url.spec.whatwg.org/#scheme-start-state
      case State::SchemeStart:
        // 1. ASCII alpha: append it, lowercased, to buffer; go to the scheme state.
        // 2. Otherwise, without a state override: go to the no scheme state and
        //    decrease the pointer. 3. Otherwise: failure.
        if (isAsciiAlpha(c)) {
          buffer.push_back(toLowerAscii(static_cast<char>(c)));
          state = State::Scheme;
        } else if (!override) {
          state = State::NoScheme;
          --p;
        } else {
          return fail(kRelativeWithoutBase);
        }
        break;

      // https://url.spec.whatwg.org/#scheme-state
      case State::Scheme:
        // 1. ASCII alphanumeric, "+", "-" or ".": append it, lowercased, to buffer.
        if (isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(toLowerAscii(static_cast<char>(c)));
        } else if (c == ':') {
          // 2. ":": 2.1. with a state override, the setter's restrictions ...
          if (override) {
            // A setter never turns a special URL into a non-special one or back,
            // nor gives "file" a port or credentials.
            const bool bufferSpecial = defaultPort(buffer) >= 0;
            if (special != bufferSpecial) return kDone;
            if ((includesCredentials() || port >= 0) && buffer == "file") return kDone;
            if (scheme == "file" && hostType == HostType::Empty) return kDone;
          }
          // 2.2. Set url's scheme to buffer. 2.3. With a state override, drop a port
          // that is now the default one, and return.
          setScheme(buffer);
          if (override) {
            if (port >= 0 && port == defaultPort(scheme)) port = -1;
            return kDone;
          }
          // 2.4. Set buffer to the empty string. 2.5.-2.9. Choose the next state by
          // scheme: file; special with a base of the same scheme; special; "/" next;
          // else an opaque path.
          buffer.clear();
          if (scheme == "file") {
            state = State::File;
          } else if (special && base != nullptr && base->scheme() == scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (charAt(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            opaquePath = true;
            state = State::OpaquePath;
          }
        } else if (!override) {
          // 3. Not a scheme after all: empty buffer, no scheme state, start over.
          // 4. Otherwise: failure.
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        } else {
          return fail(kRelativeWithoutBase);
        }
        break;

      // https://url.spec.whatwg.org/#no-scheme-state
      case State::NoScheme:
        if (base == nullptr) return fail(kRelativeWithoutBase);
        if (base->hasOpaquePath() && c != '#') return fail(kRelativeWithOpaqueBase);
        if (base->hasOpaquePath() && c == '#') {
          setScheme(base->scheme());
          copyPath(*base);
          copyQuery(*base);
          hasFragment = true;
          state = State::Fragment;
        } else if (base->scheme() != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-relative-or-authority-state
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && charAt(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#path-or-authority-state
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#relative-state
      case State::Relative:
        setScheme(base->scheme());
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copyAuthority(*base);
          copyPath(*base);
          copyQuery(*base);
          if (c == '?') {
            hasQuery = true;
            query.clear();
            state = State::Query;
          } else if (c == '#') {
            hasFragment = true;
            state = State::Fragment;
          } else if (c != kEof) {
            hasQuery = false;
            query.clear();
            shortenPath();
            state = State::Path;
            --p;
          }
        }
        break;

      // https://url.spec.whatwg.org/#relative-slash-state
      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copyAuthority(*base);
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-slashes-state
      case State::SpecialAuthoritySlashes:
        if (c == '/' && charAt(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#authority-state
      case State::Authority:
        // 1. "@": 1.1. an earlier "@" is kept as "%40"; 1.2. at sign seen; 1.3.-1.4.
        // the buffer's code points go, percent-encoded with the userinfo set, to the
        // username until the first ":", to the password after it; 1.5. empty buffer.
        if (c == '@') {
          // Everything before the last "@" is credentials; an earlier "@" stays as "%40".
          if (atSignSeen) (passwordTokenSeen ? password : username).append("%40");
          atSignSeen = true;
          for (char b : buffer) {
            if (b == ':' && !passwordTokenSeen) {
              passwordTokenSeen = true;
              continue;
            }
            appendEncoded(passwordTokenSeen ? password : username, static_cast<unsigned char>(b), kUserinfoSet);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // 2. End of the authority: 2.1. "user@" with nothing after it is a host-missing
          // failure; 2.2. move the pointer back by the buffer's length + 1, empty the
          // buffer, and go to the host state.
          if (atSignSeen && buffer.empty()) return fail(kEmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          // 3. Otherwise append c to buffer (a run of such code points at once).
          size_t end = static_cast<size_t>(p) + 1;
          while (end < input.size()) {
            char d = input[end];
            if (d == '@' || d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
            ++end;
          }
          buffer.append(input.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)));
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      // https://url.spec.whatwg.org/#host-state
      case State::Host:
      case State::Hostname:
        // 1. A state override on a file URL: decrease the pointer, file host state.
        if (override && scheme == "file") {
          --p;
          state = State::FileHost;
        } else if (c == ':' && !insideBrackets) {
          // 2. ":" outside brackets: 2.1. a port without a host is a failure; 2.2. the
          // hostname setter stops here; 2.3.-2.5. parse the host, go to the port state.
          if (buffer.empty()) return fail(kEmptyHost);
          if (stateOverride == State::Hostname) return fail(kInvalidPort);
          if (auto error = hostFromBuffer()) return error;
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // 3. End of the host: decrease the pointer; 3.1. a special URL needs a host;
          // 3.2. a setter may not empty the host of a URL with credentials or a port;
          // 3.3.-3.5. parse the host, go to the path start state.
          --p;
          if (special && buffer.empty()) return fail(kEmptyHost);
          if (override && buffer.empty() && (includesCredentials() || port >= 0)) return fail(kEmptyHost);
          if (buffer.empty()) {
            hostType = HostType::Empty;
            host.clear();
          } else if (auto error = hostFromBuffer()) {
            return error;
          }
          buffer.clear();
          state = State::PathStart;
          if (override) return kDone;
        } else {
          // 4. Otherwise: "[" and "]" track the brackets; append c to buffer.
          if (c == '[') insideBrackets = true;
          if (c == ']') insideBrackets = false;
          size_t end = static_cast<size_t>(p) + 1;
          while (end < input.size()) {
            char d = input[end];
            if (d == ':' || d == '[' || d == ']' || d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
            ++end;
          }
          buffer.append(input.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)));
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      // https://url.spec.whatwg.org/#port-state
      case State::Port:
        // 1. ASCII digit: append it to buffer.
        if (isAsciiDigit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || override) {
          // 2. End of the port (or a setter): 2.1. a non-empty buffer is a decimal
          // number of at most 65535, dropped when it is the scheme's default port;
          // 2.2. a setter returns; 2.3. the path start state, pointer decreased.
          if (!buffer.empty()) {
            uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<uint32_t>(d - '0');
              if (value > 65535) return fail(kInvalidPort);
            }
            port = static_cast<int32_t>(value) == defaultPort(scheme) ? -1 : static_cast<int32_t>(value);
            buffer.clear();
            if (override) return kDone;
          }
          if (override) return fail(kInvalidPort);
          state = State::PathStart;
          --p;
        } else {
          // 3. Anything else: failure.
          return fail(kInvalidPort);
        }
        break;

      // https://url.spec.whatwg.org/#file-state
      case State::File:
        setScheme("file");
        hostType = HostType::Empty;
        host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme() == "file") {
          hostType = base->hostType();
          host.assign(base->hostname());
          copyPath(*base);
          copyQuery(*base);
          if (c == '?') {
            hasQuery = true;
            query.clear();
            state = State::Query;
          } else if (c == '#') {
            hasFragment = true;
            state = State::Fragment;
          } else if (c != kEof) {
            hasQuery = false;
            query.clear();
            if (!startsWithWindowsDriveLetter(fromPointer())) {
              shortenPath();
            } else {
              path.clear();
              segments = 0;
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#file-slash-state
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme() == "file") {
            hostType = base->hostType();
            host.assign(base->hostname());
            if (!startsWithWindowsDriveLetter(fromPointer())) {
              std::string_view basePath = base->pathname();
              if (base->pathSegmentCount() > 0) {
                size_t next = basePath.find('/', 1);
                std::string_view first = basePath.substr(1, next == std::string_view::npos ? next : next - 1);
                if (isNormalizedWindowsDriveLetter(first)) appendSegment(first);
              }
            }
          }
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#file-host-state
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!override && isWindowsDriveLetter(buffer)) {
            // "file://C:/": the drive letter is the first path segment, not a host;
            // buffer is kept for the path state.
            state = State::Path;
          } else if (buffer.empty()) {
            hostType = HostType::Empty;
            host.clear();
            if (override) return kDone;
            state = State::PathStart;
          } else {
            if (auto error = hostFromBuffer()) return error;
            if (hostType == HostType::Domain && host == "localhost") {
              host.clear();
              hostType = HostType::Empty;
            }
            if (override) return kDone;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      // https://url.spec.whatwg.org/#path-start-state
      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!override && c == '?') {
          hasQuery = true;
          state = State::Query;
        } else if (!override && c == '#') {
          hasFragment = true;
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        } else if (override && hostType == HostType::None) {
          appendSegment("");
        }
        break;

      // https://url.spec.whatwg.org/#path-state
      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || (!override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special && c == '\\');
          if (isDoubleDot(buffer)) {
            // "/usr/.." is "/", not an empty path.
            shortenPath();
            if (!slash) appendSegment("");
          } else if (isSingleDot(buffer)) {
            if (!slash) appendSegment("");
          } else {
            if (scheme == "file" && segments == 0 && isWindowsDriveLetter(buffer)) buffer[1] = ':';
            appendSegment(buffer);
          }
          buffer.clear();
          if (c == '?') {
            hasQuery = true;
            state = State::Query;
          } else if (c == '#') {
            hasFragment = true;
            state = State::Fragment;
          }
        } else {
          // Perf: the bytes up to the next delimiter go in one run.
          size_t end = static_cast<size_t>(p) + 1;
          while (end < input.size()) {
            char d = input[end];
            if (d == '/' || (!override && (d == '?' || d == '#')) || (special && d == '\\')) break;
            ++end;
          }
          appendEncoded(buffer, input.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)), kPathSet);
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
      case State::OpaquePath:
        if (c == '?') {
          hasQuery = true;
          state = State::Query;
        } else if (c == '#') {
          hasFragment = true;
          state = State::Fragment;
        } else if (c == ' ') {
          // A space before "?" or "#" would be trimmed away on a re-parse.
          int next = charAt(p + 1);
          path.append(next == '?' || next == '#' ? "%20" : " ");
        } else if (c != kEof) {
          appendEncoded(path, static_cast<unsigned char>(c), kC0ControlSet);
        }
        break;

      // https://url.spec.whatwg.org/#query-state
      case State::Query:
        if (!override && c == '#') {
          hasFragment = true;
          state = State::Fragment;
        } else if (c != kEof) {
          size_t end = override ? std::string_view::npos : input.find('#', static_cast<size_t>(p));
          if (end == std::string_view::npos) end = input.size();
          appendEncoded(query, input.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)),
                        special ? kSpecialQuerySet : kQuerySet);
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      // https://url.spec.whatwg.org/#fragment-state
      case State::None:
        VELARN_UNREACHABLE();

      case State::Fragment:
        if (c != kEof) {
          appendEncoded(fragment, input.substr(static_cast<size_t>(p)), kFragmentSet);
          p = n - 1;
        }
        break;
    }
    if (p >= n) break;
    ++p;
  }
  return kDone;
}

namespace {

Result<Url, std::string> parseWith(std::string_view input, const Url* base) {
  UrlBuilder builder;
  if (auto error = builder.run(input, base, UrlBuilder::kNoOverride)) return Unexpected(std::string(*error));
  return builder.build();
}

// Runs a setter's state override on `url`'s components. As the standard parses
// into the URL itself, what was set before a failure stays set ("example.com:x"
// as a host changes the host and keeps the port).
void applyOverride(Url& url, UrlBuilder& builder, std::string_view input, State state) {
  (void)builder.run(input, nullptr, state);
  if (auto rebuilt = builder.build()) url = std::move(*rebuilt);
}

// https://url.spec.whatwg.org/#cannot-have-a-username-password-port
bool cannotHaveCredentialsOrPort(const Url& url) {
  return !url.hasHost() || url.hostType() == HostType::Empty || url.scheme() == "file";
}

}  // namespace

Result<Url, std::string> parse(std::string_view input) { return parseWith(input, nullptr); }

Result<Url, std::string> parse(std::string_view input, const Url& base) { return parseWith(input, &base); }

Result<void, std::string> Url::setHref(std::string_view value) {
  VELARN_TRY(parsed, parse(value));
  *this = std::move(*parsed);
  return {};
}

void Url::setProtocol(std::string_view value) {
  UrlBuilder builder;
  builder.load(*this);
  applyOverride(*this, builder, std::string(value) + ":", State::SchemeStart);
}

void Url::setUsername(std::string_view value) {
  if (cannotHaveCredentialsOrPort(*this)) return;
  UrlBuilder builder;
  builder.load(*this);
  builder.username.clear();
  appendEncoded(builder.username, utf8::decodeLossy(value), kUserinfoSet);
  if (auto rebuilt = builder.build()) *this = std::move(*rebuilt);
}

void Url::setPassword(std::string_view value) {
  if (cannotHaveCredentialsOrPort(*this)) return;
  UrlBuilder builder;
  builder.load(*this);
  builder.password.clear();
  appendEncoded(builder.password, utf8::decodeLossy(value), kUserinfoSet);
  if (auto rebuilt = builder.build()) *this = std::move(*rebuilt);
}

void Url::setHost(std::string_view value) {
  if (hasOpaquePath()) return;
  UrlBuilder builder;
  builder.load(*this);
  applyOverride(*this, builder, value, State::Host);
}

void Url::setHostname(std::string_view value) {
  if (hasOpaquePath()) return;
  UrlBuilder builder;
  builder.load(*this);
  applyOverride(*this, builder, value, State::Hostname);
}

void Url::setPort(std::string_view value) {
  if (cannotHaveCredentialsOrPort(*this)) return;
  UrlBuilder builder;
  builder.load(*this);
  if (value.empty()) {
    builder.port = -1;
    if (auto rebuilt = builder.build()) *this = std::move(*rebuilt);
    return;
  }
  applyOverride(*this, builder, value, State::Port);
}

void Url::setPathname(std::string_view value) {
  if (hasOpaquePath()) return;
  UrlBuilder builder;
  builder.load(*this);
  builder.path.clear();
  builder.segments = 0;
  applyOverride(*this, builder, value, State::PathStart);
}

void Url::setSearch(std::string_view value) {
  UrlBuilder builder;
  builder.load(*this);
  builder.query.clear();
  builder.hasQuery = !value.empty();
  if (value.empty()) {
    if (auto rebuilt = builder.build()) *this = std::move(*rebuilt);
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  applyOverride(*this, builder, value, State::Query);
}

void Url::setHash(std::string_view value) {
  UrlBuilder builder;
  builder.load(*this);
  builder.fragment.clear();
  builder.hasFragment = !value.empty();
  if (value.empty()) {
    if (auto rebuilt = builder.build()) *this = std::move(*rebuilt);
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  applyOverride(*this, builder, value, State::Fragment);
}

// https://url.spec.whatwg.org/#concept-url-origin
std::string Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https" || inner->scheme() == "file")) {
      return inner->origin();
    }
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out(protocol());
    out.append("//");
    out.append(host());
    return out;
  }
  return "null";
}

}  // namespace velarn::url
