#include "inliner/css_code_blocks.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"

namespace velarn {
namespace {

constexpr bool isCssWhitespace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// https://www.w3.org/TR/css-syntax-3/#ident-code-point (and the backslash of an escape)
constexpr bool continuesName(char c) noexcept {
  return isAsciiAlnum(c) || c == '-' || c == '_' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether `block` is a template statement or comment, which writes no text of its
// own: Jinja-style tags and comments, Handlebars sections, inverted sections, ends,
// "else" and comments, Go template actions, EJS/ERB scriptlets and comments,
// FreeMarker directives and comments. Expressions that write text (`{{x}}`,
// `{{{x}}}`, `<%= x %>`, `${x}`, `<@macro/>`) and blocks of other delimiters are not.
bool isStatement(std::string_view block) noexcept {
  if (block.starts_with("{%") || block.starts_with("{#")) return true;
  if (block.starts_with("<#") || block.starts_with("</#") || block.starts_with("</@")) return true;
  if (block.starts_with("<%")) return block.size() < 3 || (block[2] != '=' && block[2] != '-');
  if (!block.starts_with("{{") || block.starts_with("{{{")) return false;
  size_t i = 2;
  if (i < block.size() && (block[i] == '~' || block[i] == '-')) ++i;
  while (i < block.size() && isCssWhitespace(block[i])) ++i;
  if (i == block.size()) return false;
  const char c = block[i];
  if (c == '#' || c == '/' || c == '^' || c == '!') return true;
  size_t end = i;
  while (end < block.size() && isAsciiAlpha(block[end])) ++end;
  const std::string_view word = block.substr(i, end - i);
  if (end < block.size() && (isAsciiAlnum(block[end]) || block[end] == '_' || block[end] == '.')) return false;
  return word == "else" || word == "if" || word == "end" || word == "range" || word == "with" ||
         word == "define" || word == "block" || word == "break" || word == "continue";
}

// What a block becomes in the text handed to the CSS parser.
enum class Role : uint8_t {
  Part,    // a placeholder that reads as part of the text around it
  Hidden,  // a comment: it starts an item that is none
  Blank,   // left out: a statement ending a value
};

struct Placed {
  CodeSpan span;
  Role role = Role::Part;
  // It stands where a rule or declaration would start, outside every block.
  bool topLevelItemStart = false;
};

// https://www.w3.org/TR/css-syntax-3/#tokenization
// Only as much of the tokenizer as tells where items and values start and end:
// comments and strings are stepped over whole (a block inside one is part of it and
// never ends it, as it is a placeholder there), braces counted, and the last
// significant character remembered.
std::vector<Placed> placeBlocks(std::string_view text, const std::vector<CodeSpan>& blocks) {
  std::vector<Placed> placed;
  placed.reserve(blocks.size());
  size_t b = 0;
  size_t depth = 0;
  char previous = 0;  // 0: the start of the text
  // The declaration value being read (after a ':' inside a block): its first block
  // in `placed`, and the end of its last text that is not a block.
  bool inValue = false;
  size_t valueFirst = 0;
  size_t valueTextEnd = 0;
  auto endValue = [&] {
    if (!inValue) return;
    inValue = false;
    // The statements that end the value, less those that close statements of the
    // value itself, end a conditional around the declaration.
    auto statement = [&](size_t k) {
      return isStatement(text.substr(placed[k].span.begin, placed[k].span.end - placed[k].span.begin));
    };
    size_t run = placed.size();
    while (run > valueFirst && placed[run - 1].span.begin >= valueTextEnd && statement(run - 1)) --run;
    size_t trailing = placed.size() - run;
    size_t before = 0;
    for (size_t k = valueFirst; k < run; ++k) before += statement(k) ? 1 : 0;
    for (size_t k = placed.size(); trailing > before; --trailing) placed[--k].role = Role::Blank;
  };
  // The blocks that begin before `to` (inside a comment, a string, an escape) are
  // parts of it; returns where the scan goes on (after the last of them).
  auto partsBefore = [&](size_t to) {
    while (b < blocks.size() && blocks[b].begin < to) {
      to = std::max(to, blocks[b].end);
      placed.push_back({blocks[b++], Role::Part, false});
    }
    return to;
  };
  // Where the comment or string that continues at `i` ends, blocks stepped over.
  auto skipBlock = [&](size_t& i) {
    if (b < blocks.size() && blocks[b].begin == i) {
      placed.push_back({blocks[b], Role::Part, false});
      i = blocks[b++].end;
      return true;
    }
    return false;
  };
  size_t i = 0;
  while (i < text.size()) {
    if (b < blocks.size() && blocks[b].begin == i) {
      const CodeSpan span = blocks[b++];
      const std::string_view block = text.substr(span.begin, span.end - span.begin);
      const bool itemStart = previous == 0 || previous == '{' || previous == ';' || previous == '}';
      Role role = Role::Part;
      if (itemStart) {
        // Part of the name or selector it begins (glued to it, or before the ':' or
        // '{' that follows one); otherwise it is no item.
        size_t j = span.end;
        bool glued = j < text.size() && continuesName(text[j]) && (b == blocks.size() || blocks[b].begin != j);
        while (j < text.size() && isCssWhitespace(text[j])) ++j;
        bool names = glued || (j < text.size() && (text[j] == ':' || text[j] == '{') &&
                               (b == blocks.size() || blocks[b].begin != j));
        role = !isStatement(block) && names ? Role::Part : Role::Hidden;
      }
      placed.push_back({span, role, itemStart && depth == 0});
      if (role == Role::Part) previous = 'x';
      i = span.end;
      continue;
    }
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i += 2;
      while (i < text.size() && !(text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/')) {
        if (!skipBlock(i)) ++i;
      }
      i = partsBefore(i < text.size() ? i + 2 : text.size());
      continue;
    }
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != c && text[j] != '\n') {
        if (skipBlock(j)) continue;
        j += text[j] == '\\' && j + 1 < text.size() && !(b < blocks.size() && blocks[b].begin == j + 1) ? 2 : 1;
      }
      i = partsBefore(j < text.size() ? j + 1 : text.size());
      previous = c;
      if (inValue) valueTextEnd = i;
      continue;
    }
    if (c == '\\') {
      // An escape: the next character is part of a name (a block there is one, too).
      i = partsBefore(i + (i + 1 < text.size() && !(b < blocks.size() && blocks[b].begin == i + 1) ? 2 : 1));
      previous = 'x';
      if (inValue) valueTextEnd = i;
      continue;
    }
    ++i;
    if (isCssWhitespace(c)) continue;
    if (c == '{') {
      ++depth;
      inValue = false;  // a nested rule's selector, not a value
    } else if (c == '}') {
      endValue();
      if (depth > 0) --depth;
    } else if (c == ';') {
      endValue();
    } else if (c == ':' && depth > 0 && !inValue) {
      inValue = true;
      valueFirst = placed.size();
      valueTextEnd = i;
    } else if (inValue) {
      valueTextEnd = i;
    }
    previous = c;
  }
  endValue();
  return placed;
}

// The private-use code points, in the order they are tried as the sentinel.
struct Range {
  uint32_t first;
  uint32_t last;
};
constexpr Range kPrivateUse[] = {{0xE000, 0xF8FF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD}};

// The number of a private-use code point among all of them, or -1.
int64_t privateUseIndex(uint32_t cp) noexcept {
  int64_t base = 0;
  for (const Range& r : kPrivateUse) {
    if (cp >= r.first && cp <= r.last) return base + (cp - r.first);
    base += r.last - r.first + 1;
  }
  return -1;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// A private-use character that `text` holds nowhere, as UTF-8 (written, or as a CSS
// escape that a parser may decode into a name): the first free one. Empty when
// every one of them occurs.
std::string freeSentinel(std::string_view text) {
  constexpr size_t kCount = (0xF8FF - 0xE000 + 1) + 2 * (0xFFFFD - 0xF0000 + 1);
  std::vector<bool> used(kCount, false);
  auto mark = [&](uint32_t cp) {
    if (int64_t k = privateUseIndex(cp); k >= 0) used[static_cast<size_t>(k)] = true;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\\') {
      uint32_t cp = 0;
      size_t j = i + 1;
      while (j < n && j < i + 7 && hexValue(static_cast<char>(p[j])) >= 0) cp = cp * 16 + hexValue(static_cast<char>(p[j++]));
      if (j > i + 1) mark(cp);
      continue;
    }
    if (p[i] >= 0xE0 && p[i] < 0xF0 && i + 2 < n) {
      mark(((p[i] & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu));
    } else if (p[i] >= 0xF0 && i + 3 < n) {
      mark(((p[i] & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu));
    }
  }
  std::string sentinel;
  size_t k = 0;
  for (const Range& r : kPrivateUse) {
    for (uint32_t cp = r.first; cp <= r.last; ++cp, ++k) {
      if (!used[k]) {
        appendUtf8(sentinel, cp);
        return sentinel;
      }
    }
  }
  return sentinel;
}

}  // namespace

void CssCodeBlocks::appendRestored(std::string& out, std::string_view text) const {
  if (!holdsPlaceholder(text)) {
    out.append(text);
    return;
  }
  size_t from = 0;
  for (;;) {
    size_t s = text.find(sentinel_, from);
    if (s == std::string_view::npos) break;
    size_t d = s + sentinel_.size();
    size_t number = 0;
    size_t e = d;
    while (e < text.size() && e - d < 10 && text[e] >= '0' && text[e] <= '9') number = number * 10 + (text[e++] - '0');
    const bool numbered = e > d && number < blocks_.size();
    if (numbered && text.substr(e, sentinel_.size()) == sentinel_) {
      // A placeholder that reads as part of its text: sentinel, number, sentinel.
      out.append(text.substr(from, s - from));
      out.append(block(number));
      from = e + sentinel_.size();
    } else if (numbered && s >= from + 2 && text.substr(s - 2, 2) == "/*" && text.substr(e, 2) == "*/") {
      // A hidden one: a comment holding sentinel and number.
      out.append(text.substr(from, s - 2 - from));
      out.append(block(number));
      from = e + 2;
    } else {
      out.append(text.substr(from, d - from));
      from = d;
    }
  }
  out.append(text.substr(from));
}

CssCodeBlocks hideCssCodeBlocks(CollectedCss& collected, std::span<const CodeDelimiters> kinds) {
  CssCodeBlocks result;
  std::vector<std::vector<CodeSpan>> found(collected.sources.size());
  bool any = false;
  for (size_t s = 0; s < collected.sources.size(); ++s) {
    found[s] = findCodeBlocks(collected.sourceText(collected.sources[s]), kinds);
    any = any || !found[s].empty();
  }
  if (!any) return result;
  result.sentinel_ = freeSentinel(collected.text);
  const bool placeholders = !result.sentinel_.empty();
  // The text is written anew: placeholders are longer or shorter than their blocks.
  result.source_ = std::move(collected.text);
  const std::string_view source = result.source_;
  std::string& text = collected.text;
  text.clear();
  text.reserve(source.size() + source.size() / 8);
  std::unordered_map<std::string_view, size_t> numbers;
  auto numberOf = [&](std::string_view block) {
    auto [it, added] = numbers.try_emplace(block, result.blocks_.size());
    if (added) {
      const auto begin = static_cast<size_t>(block.data() - source.data());
      result.blocks_.push_back({begin, begin + block.size()});
    }
    return it->second;
  };
  std::vector<CssSource> sources;
  sources.reserve(collected.sources.size());
  for (size_t s = 0; s < collected.sources.size(); ++s) {
    const CssSource& original = collected.sources[s];
    const std::string_view from = source.substr(original.begin, original.end - original.begin);
    CssSource written = original;
    written.begin = text.size();
    if (found[s].empty()) {
      text.append(from);
      written.end = text.size();
      sources.push_back(written);
      continue;
    }
    std::vector<Placed> placed = placeBlocks(from, found[s]);
    // The part kept as written: from the first block that starts a top-level item
    // to the end of the last (in the text as written, and in the new one).
    size_t first = from.size();
    size_t last = 0;
    size_t newFirst = 0;
    size_t newLast = 0;
    size_t copied = 0;
    for (const Placed& p : placed) {
      const std::string_view block = from.substr(p.span.begin, p.span.end - p.span.begin);
      text.append(from.substr(copied, p.span.begin - copied));
      if (p.topLevelItemStart && first == from.size()) {
        first = p.span.begin;
        newFirst = text.size();
      }
      if (p.role == Role::Blank) {
        text.push_back(' ');
      } else if (!placeholders) {
        // Nothing tells a placeholder apart from this CSS: blocks that start items are
        // blanked, the others stay.
        if (p.role == Role::Hidden) text.append(block.size(), ' ');
        else text.append(block);
      } else {
        const std::string number = std::to_string(numberOf(block));
        if (p.role == Role::Hidden) text.append("/*");
        text.append(result.sentinel_).append(number);
        text.append(p.role == Role::Hidden ? std::string_view("*/") : std::string_view(result.sentinel_));
      }
      if (p.topLevelItemStart) {
        last = p.span.end;
        newLast = text.size();
      }
      copied = p.span.end;
    }
    text.append(from.substr(copied));
    written.end = text.size();
    // A source under a media condition is kept whole inside its "@media" when at-rules
    // are kept; it is not split.
    if (first < last && original.media.empty()) {
      // Before, the part kept as written, after: each a stylesheet of its own, split
      // where no block is open.
      CssSource before = written;
      before.end = newFirst;
      CssSource kept = written;
      kept.begin = newFirst;
      kept.end = newLast;
      kept.keepWritten = true;
      kept.writtenBegin = collected.written.size();
      collected.written.append(from.substr(first, last - first));
      kept.writtenEnd = collected.written.size();
      CssSource after = written;
      after.begin = newLast;
      sources.push_back(before);
      sources.push_back(kept);
      sources.push_back(after);
    } else {
      sources.push_back(written);
    }
  }
  collected.sources = std::move(sources);
  if (!placeholders) result.blocks_.clear();
  return result;
}

}  // namespace velarn
