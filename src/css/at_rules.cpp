#include "css/at_rules.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/ascii.h"

namespace velarn::css {
namespace {

// The one table of at-rules kept as text, in lower case.
//
// Deliberately included beyond the current standards:
// - "-moz-document": Gecko still reads it (with an empty url-prefix()) and mail is
//   written for Thunderbird and Firefox webmail with it. The unprefixed "document"
//   was never shipped by any browser, so it is not here.
// - "-ms-viewport", "-o-viewport", "viewport": the responsive set-up of older
//   Windows and Opera mail clients.
// - "-webkit-keyframes", "-moz-keyframes", "-o-keyframes": the prefixed keyframes
//   that older engines read.
// Not here: "charset" (only meaningful as the first bytes of a stylesheet, where the
// reader skips it) and names no engine reads ("custom-media", "custom-selector").
constexpr std::array<std::string_view, 26> kKnown = {
    "-moz-document",
    "-moz-keyframes",
    "-ms-viewport",
    "-o-keyframes",
    "-o-viewport",
    "-webkit-keyframes",
    "color-profile",
    "container",
    "counter-style",
    "font-face",
    "font-feature-values",
    "font-palette-values",
    "function",
    "import",
    "keyframes",
    "layer",
    "media",
    "namespace",
    "page",
    "position-try",
    "property",
    "scope",
    "starting-style",
    "supports",
    "view-transition",
    "viewport",
};

}  // namespace

bool isKnownAtRule(std::string_view name) noexcept {
  // The longest name in the table has 19 characters.
  char lower[24];
  if (name.size() > sizeof lower) return false;
  for (size_t i = 0; i < name.size(); ++i) lower[i] = toLowerAscii(name[i]);
  std::string_view key(lower, name.size());
  return std::find(kKnown.begin(), kKnown.end(), key) != kKnown.end();
}

bool atRuleTakesBlock(std::string_view name) noexcept {
  return !equalsIgnoringAsciiCase(name, "import") && !equalsIgnoringAsciiCase(name, "namespace");
}

bool isValidAtRuleStatement(std::string_view name, std::string_view prelude) noexcept {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  auto isNameByte = [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_' ||
           u >= 0x80;
  };
  auto skipSpace = [&](size_t i) {
    while (i < prelude.size() && isSpace(prelude[i])) ++i;
    return i;
  };
  // https://drafts.csswg.org/css-cascade-5/#layer-empty: @layer <layer-name>#;
  if (equalsIgnoringAsciiCase(name, "layer")) {
    bool sawName = false;
    for (char c : prelude) {
      if (isNameByte(c)) sawName = true;
      else if (c != '.' && c != ',' && !isSpace(c)) return false;
    }
    return sawName;
  }
  size_t i = skipSpace(0);
  // https://drafts.csswg.org/css-namespaces/#syntax: @namespace <prefix>? [<string> | <url>];
  if (equalsIgnoringAsciiCase(name, "namespace")) {
    size_t prefix = i;
    while (i < prelude.size() && isNameByte(prelude[i])) ++i;
    if (i > prefix && !equalsIgnoringAsciiCase(prelude.substr(prefix, i - prefix), "url")) i = skipSpace(i);
    else i = prefix;
  } else if (!equalsIgnoringAsciiCase(name, "import")) {
    return false;
  }
  // https://drafts.csswg.org/css-cascade-5/#at-import: @import [<url> | <string>] …;
  std::string_view rest = prelude.substr(i);
  return rest.starts_with('"') || rest.starts_with('\'') ||
         (rest.size() >= 4 && equalsIgnoringAsciiCase(rest.substr(0, 4), "url("));
}

}  // namespace velarn::css
