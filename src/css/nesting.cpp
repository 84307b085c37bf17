#include "css/nesting.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "css/byte_classes.h"
#include "css/text_walk.h"

namespace velarn::css {
namespace {

// The pieces of a selector list (forEachSelectorPiece), trimmed.
std::vector<std::string_view> selectorPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  forEachSelectorPiece(text, [&](std::string_view piece) { pieces.push_back(trimAsciiWhitespace(piece)); });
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

// The specificity (ids, classes, types) of `selector`, one complex selector, counted
// on its text as Selectors defines it, for the selectors this can be done for
// without a parser: those without parentheses (no functional pseudo-class, whose
// arguments would count), pseudo-elements, namespaces or anything unusual. None for
// the others.
std::optional<std::array<size_t, 3>> plainSpecificity(std::string_view selector) {
  std::array<size_t, 3> counts{0, 0, 0};
  size_t i = 0;
  // Steps over a name (escapes included); returns whether there was one.
  auto name = [&]() {
    const size_t start = i;
    while (i < selector.size()) {
      if (selector[i] == '\\') {
        if (i + 1 >= selector.size() || selector[i + 1] == '\n') return false;
        i += 2;
      } else if (bytes::isNameAny(selector[i])) {
        ++i;
      } else {
        break;
      }
    }
    return i > start;
  };
  while (i < selector.size()) {
    const char c = selector[i];
    if (bytes::isSpace(c) || c == '>' || c == '+' || c == '~') {
      ++i;
    } else if (c == '#' || c == '.') {
      ++i;
      if (!name()) return std::nullopt;
      ++counts[c == '#' ? 0 : 1];
    } else if (c == ':') {
      ++i;
      if (i < selector.size() && selector[i] == ':') return std::nullopt;  // a pseudo-element
      const size_t start = i;
      if (!name()) return std::nullopt;
      std::string lower(selector.substr(start, i - start));
      for (char& l : lower) l = toLowerAscii(l);
      if (lower == "before" || lower == "after" || lower == "first-line" || lower == "first-letter") {
        return std::nullopt;
      }
      ++counts[1];
    } else if (c == '[') {
      // An attribute selector: to its "]", over strings and escapes.
      ++i;
      while (i < selector.size() && selector[i] != ']') {
        const char a = selector[i];
        if (a == '\\') {
          i += 2;
        } else if (a == '"' || a == '\'') {
          ++i;
          while (i < selector.size() && selector[i] != a) {
            if (selector[i] == '\n') return std::nullopt;
            i += selector[i] == '\\' ? 2 : 1;
          }
          ++i;
        } else if (a == '[' || a == '(' || a == ')') {
          return std::nullopt;
        } else {
          ++i;
        }
      }
      if (i >= selector.size()) return std::nullopt;
      ++i;
      ++counts[1];
    } else if (c == '*') {
      ++i;
    } else if (bytes::isNameStartAny(c) || c == '\\' || (c == '-' && i + 1 < selector.size())) {
      if (!name()) return std::nullopt;
      ++counts[2];
    } else {
      return std::nullopt;  // "|", "(", "&", comments and whatever else
    }
  }
  return counts;
}

}  // namespace

// https://drafts.csswg.org/css-nesting-1/#nest-selector
// https://drafts.csswg.org/css-nesting-1/#syntax (relative selectors)
bool composeNestedSelector(std::string_view parent, std::string_view nested, std::string& out, size_t limit) {
  parent = trimAsciiWhitespace(parent);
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
  // A compound that starts with a type selector must come first in its compound.
  auto startsWithType = [](std::string_view p) {
    return !p.empty() &&
           (bytes::isNameStartAny(p[0]) || p[0] == '*' || p[0] == '|' || p[0] == '-' || p[0] == '\\');
  };
  // Several parent selectors of one specificity: ":is(.a, .b):hover" means what
  // ".a:hover, .b:hover" means (the same elements, each with the specificity of the
  // list, which all of them have), and the latter is what old clients read. Written
  // so for a piece with at most one "&" where each parent selector can stand in
  // place (as for a single parent), and only for parents whose specificity is
  // plain to count (see plainSpecificity); otherwise ":is()" stays.
  bool expand = false;
  if (parents.size() > 1) {
    const std::optional<std::array<size_t, 3>> first = plainSpecificity(parents[0]);
    expand = first.has_value() && std::all_of(parents.begin() + 1, parents.end(), [&](std::string_view p) {
               return plainSpecificity(p) == first;
             });
    // Each piece is then written once per parent selector, at most
    // copies * (n * (nested.size() + 2) + parent.size()) bytes: keep within the bound.
    const size_t n = parents.size();
    const size_t perPiece = nested.size() + 2;
    const size_t room = limit / copies;
    if (expand && (n > room / perPiece || n * perPiece > room - std::min(room, parent.size()))) expand = false;
  }
  std::vector<uint8_t> compounds(parents.size());
  for (size_t p = 0; p < parents.size(); ++p) compounds[p] = isCompound(parents[p]);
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
      if (single || expand) {
        for (size_t p = 0; p < parents.size(); ++p) {
          if (p > 0) out += ", ";
          out += parents[p];
          out += ' ';
          out += piece;
        }
        continue;
      }
      writeWrapped();
      out += ' ';
      out += piece;
      continue;
    }
    // Where writing parent selector `p` in place of the "&" at `k` means the same.
    auto inPlace = [&](size_t p, size_t k, bool typeFollows) {
      const size_t at = ampersands[k];
      const char before = at == 0 ? ' ' : piece[at - 1];
      const bool compoundStart = at == 0 || bytes::isSpace(before) || before == '>' || before == '+' ||
                                 before == '~' || before == '(' || before == ',';
      // In place, the parent is exact where it opens the piece (what stands to its
      // left in `parent` is then to the left of everything) or where it is one
      // compound joining another compound's simple selectors.
      return !typeFollows && (compoundStart || !startsWithType(parents[p])) &&
             ((at == 0 && depths[k] == 0) || compounds[p]);
    };
    auto typeAfter = [&](size_t k) {
      size_t typeEnd = ampersands[k] + 1;
      while (typeEnd < piece.size() &&
             (bytes::isNameAny(piece[typeEnd]) || piece[typeEnd] == '*' || piece[typeEnd] == '|')) {
        ++typeEnd;
      }
      return typeEnd;
    };
    if (expand && ampersands.size() == 1 && typeAfter(0) == ampersands[0] + 1) {
      bool all = true;
      for (size_t p = 0; p < parents.size() && all; ++p) all = inPlace(p, 0, false);
      if (all) {
        for (size_t p = 0; p < parents.size(); ++p) {
          if (p > 0) out += ", ";
          out += piece.substr(0, ampersands[0]);
          out += parents[p];
          out += piece.substr(ampersands[0] + 1);
        }
        continue;
      }
    }
    size_t copied = 0;
    for (size_t k = 0; k < ampersands.size(); ++k) {
      const size_t at = ampersands[k];
      out += piece.substr(copied, at - copied);
      copied = at + 1;
      // "&div": the nesting selector may precede a type selector, which plain
      // selector syntax wants first in its compound: write the type first.
      const size_t typeEnd = typeAfter(k);
      const bool typeFollows = typeEnd > copied;
      if (typeFollows) {
        out += piece.substr(copied, typeEnd - copied);
        copied = typeEnd;
      }
      if (single && inPlace(0, k, typeFollows)) out += parents[0];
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
