#include "css/nesting.h"

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "css/byte_classes.h"

namespace velarn::css {
namespace {


std::string_view trimSpace(std::string_view s) noexcept {
  while (!s.empty() && bytes::isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && bytes::isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Walks a selector text, calling `f(index, depth)` for every byte that is
// outside quoted strings, comments, escapes and attribute brackets; `depth`
// counts the parentheses open around it. Strings, comments and escapes are
// stepped over whole (an unterminated one runs to the end).
template <class F>
void forEachPlainByte(std::string_view text, F&& f) {
  size_t depth = 0;
  size_t brackets = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      ++i;
      while (i < text.size() && text[i] != c && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
      continue;
    }
    if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
    } else if (brackets == 0) {
      if (c == ')' && depth > 0) --depth;
      f(i, depth);
      if (c == '(') ++depth;
    }
    ++i;
  }
}

// The comma-separated pieces of a selector list (commas inside parentheses,
// brackets, strings and escapes do not separate), trimmed.
std::vector<std::string_view> selectorPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  forEachPlainByte(text, [&](size_t i, size_t depth) {
    if (depth == 0 && text[i] == ',') {
      pieces.push_back(trimSpace(text.substr(start, i - start)));
      start = i + 1;
    }
  });
  pieces.push_back(trimSpace(text.substr(std::min(start, text.size()))));
  return pieces;
}

// Whether `selector` (one complex selector) is a single compound selector: no
// combinator and no white space outside parentheses. Comments count as white
// space, which only ever makes the answer "no" (the safe one).
bool isCompound(std::string_view selector) {
  bool compound = true;
  forEachPlainByte(selector, [&](size_t i, size_t depth) {
    const char c = selector[i];
    if (depth == 0 && (bytes::isSpace(c) || c == '>' || c == '+' || c == '~')) compound = false;
  });
  return compound && selector.find("/*") == std::string_view::npos;
}

// Whether `selector` names a pseudo-element, which "&" cannot stand for (a rule
// nested in `a::before` matches nothing).
bool hasPseudoElement(std::string_view selector) {
  if (selector.find("::") != std::string_view::npos) return true;
  static constexpr std::string_view kLegacy[] = {":before", ":after", ":first-line", ":first-letter"};
  std::string lower(selector);
  for (char& c : lower) c = toLowerAscii(c);
  for (std::string_view legacy : kLegacy) {
    if (lower.find(legacy) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// https://drafts.csswg.org/css-nesting-1/#nest-selector
// https://drafts.csswg.org/css-nesting-1/#syntax (relative selectors)
bool composeNestedSelector(std::string_view parent, std::string_view nested, std::string& out, size_t limit) {
  parent = trimSpace(parent);
  // An upper bound of the result: every piece and every "&" may copy the parent
  // wrapped in ":is()", and each separator adds two bytes.
  size_t copies = 1;
  for (char c : nested) copies += c == '&' || c == ',';
  const size_t perCopy = parent.size() + 6;
  if (copies > (limit - std::min(limit, nested.size())) / perCopy) return false;
  const std::vector<std::string_view> parents = selectorPieces(parent);
  // "&" written as the parent itself is exact only for one complex selector
  // (several would each keep their own specificity instead of the largest one)
  // that names no pseudo-element.
  const bool single = parents.size() == 1 && !hasPseudoElement(parents[0]);
  const std::string_view only = single ? parents[0] : std::string_view();
  const bool compound = single && isCompound(only);
  // A compound that starts with a type selector must come first in its compound.
  const bool startsWithType =
      !only.empty() && (bytes::isNameStartAny(only[0]) || only[0] == '*' || only[0] == '|' || only[0] == '-' ||
                        only[0] == '\\');
  auto writeWrapped = [&]() {
    out += ":is(";
    out += parent;
    out += ')';
  };

  bool first = true;
  for (std::string_view piece : selectorPieces(nested)) {
    if (!first) out += ", ";
    first = false;
    std::vector<size_t> ampersands;
    std::vector<size_t> depths;
    forEachPlainByte(piece, [&](size_t i, size_t depth) {
      if (piece[i] == '&') {
        ampersands.push_back(i);
        depths.push_back(depth);
      }
    });
    if (ampersands.empty()) {
      // A relative selector: the parent, then the piece (a leading combinator
      // stays the combinator, otherwise white space is the descendant one).
      if (single) out += only;
      else writeWrapped();
      out += ' ';
      out += piece;
      continue;
    }
    size_t copied = 0;
    for (size_t k = 0; k < ampersands.size(); ++k) {
      const size_t at = ampersands[k];
      out += piece.substr(copied, at - copied);
      copied = at + 1;
      // "&div": the nesting selector may precede a type selector, which plain
      // selector syntax wants first in its compound: write the type first.
      size_t typeEnd = copied;
      while (typeEnd < piece.size() && (bytes::isNameAny(piece[typeEnd]) || piece[typeEnd] == '*' ||
                                        piece[typeEnd] == '|')) {
        ++typeEnd;
      }
      const bool typeFollows = typeEnd > copied;
      if (typeFollows) {
        out += piece.substr(copied, typeEnd - copied);
        copied = typeEnd;
      }
      const char before = at == 0 ? ' ' : piece[at - 1];
      const bool compoundStart = at == 0 || bytes::isSpace(before) || before == '>' || before == '+' ||
                                 before == '~' || before == '(' || before == ',';
      // In place, the parent is exact where it opens the piece (what stands to its
      // left in `parent` is then to the left of everything) or where it is one
      // compound joining another compound's simple selectors.
      const bool direct = single && !typeFollows && (compoundStart || !startsWithType) &&
                          ((at == 0 && depths[k] == 0) || compound);
      if (direct) out += only;
      else writeWrapped();
    }
    out += piece.substr(copied);
  }
  return true;
}

bool isNestableGroupRule(std::string_view name) noexcept {
  static constexpr std::string_view kNames[] = {"media", "supports", "container", "layer", "starting-style"};
  for (std::string_view known : kNames) {
    if (known.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = toLowerAscii(name[i]) == known[i];
    if (same) return true;
  }
  return false;
}

}  // namespace velarn::css
