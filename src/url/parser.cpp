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
// "a cannot-be-a-base URL doesn’t have a host to set" belongs to the host setters of
// the URL API, which this parser does not offer.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "url/host.h"
#include "url/percent_encode.h"
#include "url/url.h"

namespace velarn::url {

namespace {

enum class State : uint8_t {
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

constexpr bool isAsciiAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiDigit(int c) { return c >= '0' && c <= '9'; }
constexpr char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != b[i]) return false;
  }
  return true;
}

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
bool isSingleDot(std::string_view s) { return s == "." || equalsIgnoreCase(s, "%2e"); }

// https://url.spec.whatwg.org/#double-dot-path-segment
bool isDoubleDot(std::string_view s) {
  return s == ".." || equalsIgnoreCase(s, ".%2e") || equalsIgnoreCase(s, "%2e.") || equalsIgnoreCase(s, "%2e%2e");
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

// The parser's input: leading and trailing C0 controls and spaces trimmed, every
// ASCII tab or newline removed, ill-formed UTF-8 replaced by U+FFFD. Borrows the
// caller's text when nothing needs removing.
class PreparedInput {
 public:
  explicit PreparedInput(std::string_view input) {
    size_t begin = 0;
    size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    input = input.substr(begin, end - begin);
    bool clean = true;
    for (char c : input) {
      // Perf: one pass; find_first_of would test each byte against each of the three.
      if (c == '\t' || c == '\n' || c == '\r') {
        clean = false;
        break;
      }
    }
    bool valid = utf8::isValid(input);
    if (clean && valid) {
      view_ = input;
      return;
    }
    std::string stripped;
    if (!clean) {
      stripped.reserve(input.size());
      for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
      }
    } else {
      stripped.assign(input);
    }
    if (!valid) {
      owned_.reserve(stripped.size());
      utf8::appendLossy(owned_, stripped);
    } else {
      owned_ = std::move(stripped);
    }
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

  // https://url.spec.whatwg.org/#concept-basic-url-parser (no state override)
  Result<Url, std::string> run(std::string_view rawInput, const Url* base);
};

namespace {

Result<Url, std::string> fail(std::string_view text) { return Unexpected(std::string(text)); }

}  // namespace

Result<Url, std::string> UrlBuilder::run(std::string_view rawInput, const Url* base) {
  const PreparedInput prepared(rawInput);
  const std::string_view input = prepared.view();
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  State state = State::SchemeStart;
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

  while (true) {
    const int c = charAt(p);
    switch (state) {
      // https://url.spec.whatwg.org/#scheme-start-state
      case State::SchemeStart:
        if (isAsciiAlpha(c)) {
          buffer.push_back(toLower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#scheme-state
      case State::Scheme:
        if (isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(toLower(static_cast<char>(c)));
        } else if (c == ':') {
          setScheme(buffer);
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
        } else {
          // Not a scheme after all: start over, reading the input as relative.
          buffer.clear();
          state = State::NoScheme;
          p = -1;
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
          // "user@" with nothing after it: credentials without a host.
          if (atSignSeen && buffer.empty()) return fail(kEmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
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
        if (c == ':' && !insideBrackets) {
          // A port without a host.
          if (buffer.empty()) return fail(kEmptyHost);
          auto type = parseHost(buffer, !special, host);
          if (!type) return fail(type.error());
          hostType = *type;
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail(kEmptyHost);
          if (buffer.empty()) {
            hostType = HostType::Empty;
          } else {
            auto type = parseHost(buffer, !special, host);
            if (!type) return fail(type.error());
            hostType = *type;
          }
          buffer.clear();
          state = State::PathStart;
        } else {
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
        if (isAsciiDigit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<uint32_t>(d - '0');
              if (value > 65535) return fail(kInvalidPort);
            }
            port = static_cast<int32_t>(value) == defaultPort(scheme) ? -1 : static_cast<int32_t>(value);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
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
          if (isWindowsDriveLetter(buffer)) {
            // "file://C:/": the drive letter is the first path segment, not a host;
            // buffer is kept for the path state.
            state = State::Path;
          } else if (buffer.empty()) {
            hostType = HostType::Empty;
            host.clear();
            state = State::PathStart;
          } else {
            host.clear();
            auto type = parseHost(buffer, !special, host);
            if (!type) return fail(type.error());
            hostType = *type;
            if (hostType == HostType::Domain && host == "localhost") {
              host.clear();
              hostType = HostType::Empty;
            }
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
        } else if (c == '?') {
          hasQuery = true;
          state = State::Query;
        } else if (c == '#') {
          hasFragment = true;
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      // https://url.spec.whatwg.org/#path-state
      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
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
            if (d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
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
        if (c == '#') {
          hasFragment = true;
          state = State::Fragment;
        } else if (c != kEof) {
          size_t end = input.find('#', static_cast<size_t>(p));
          if (end == std::string_view::npos) end = input.size();
          appendEncoded(query, input.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)),
                        special ? kSpecialQuerySet : kQuerySet);
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      // https://url.spec.whatwg.org/#fragment-state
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
  return build();
}

Result<Url, std::string> parse(std::string_view input) { return UrlBuilder().run(input, nullptr); }

Result<Url, std::string> parse(std::string_view input, const Url& base) { return UrlBuilder().run(input, &base); }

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
