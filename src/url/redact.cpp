#include "url/redact.h"

#include <algorithm>

#include "base/ascii.h"

namespace velarn::url {
namespace {

constexpr std::string_view kMask = "***";

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The length of a "scheme:" at the start of `text`, or 0.
size_t schemeLength(std::string_view text) noexcept {
  if (text.empty() || !isAsciiAlpha(text[0])) return 0;
  size_t i = 1;
  while (i < text.size() && (isAsciiAlnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) ++i;
  return i < text.size() && text[i] == ':' ? i + 1 : 0;
}

// `word` with its password hidden (see redactCredentials), appended to `out`. The
// user information ends at the last "@"; it starts after the first run of two or
// more slashes or backslashes ("http://", "http:\\"), else after a leading
// "scheme:" when another ":" follows ("http:bob:pw@h"), else at the start
// ("bob:pw@h", a file path after "file://"). Its first ":" starts the password.
void redactWord(std::string_view word, std::string& out) {
  const size_t at = word.rfind('@');
  const std::string_view user = at == std::string_view::npos ? std::string_view() : word.substr(0, at);
  size_t start = 0;
  // A URL in a message may stand in parentheses or quotes.
  while (start < user.size() && std::string_view("([<\"'").find(user[start]) != std::string_view::npos) ++start;
  size_t run = std::string_view::npos;
  for (size_t i = start; i + 1 < user.size(); ++i) {
    if ((user[i] == '/' || user[i] == '\\') && (user[i + 1] == '/' || user[i + 1] == '\\')) {
      run = i;
      break;
    }
  }
  if (run != std::string_view::npos) {
    start = run;
    while (start < user.size() && (user[start] == '/' || user[start] == '\\')) ++start;
  } else if (size_t scheme = schemeLength(user.substr(start)); scheme && user.find(':', start + scheme) != std::string_view::npos) {
    start += scheme;
  }
  const size_t colon = user.find(':', start);
  if (colon == std::string_view::npos || colon + 1 == user.size() || user.ends_with(":***")) {
    out.append(word);
    return;
  }
  out.append(word.substr(0, colon + 1));
  out.append(kMask);
  out.append(word.substr(at));
}

std::string redactWords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && isSpace(text[i])) ++i;
    out.append(text.substr(start, i - start));
    start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    redactWord(text.substr(start, i - start), out);
  }
  return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string redactCredentials(std::string_view text, std::string_view location) {
  std::string out(text);
  // A password with spaces spans words: hide the location's as a whole first, in each
  // form a message may quote it (as written, without "file://", percent-decoded).
  std::string_view bare = location;
  while (!bare.empty() && isSpace(bare.front())) bare.remove_prefix(1);
  while (!bare.empty() && isSpace(bare.back())) bare.remove_suffix(1);
  const std::string_view written = bare;
  while (bare.starts_with("file://")) bare.remove_prefix(7);
  const std::string forms[] = {std::string(written), std::string(bare), percentDecoded(bare)};
  for (const std::string& form : forms) {
    if (std::find_if(form.begin(), form.end(), isSpace) == form.end()) continue;
    std::string hidden;
    redactWord(form, hidden);
    if (hidden != form) out = replaceAll(out, form, hidden);
  }
  return redactWords(out);
}

}  // namespace velarn::url
