#include "inliner/css_code_blocks.h"

#include <string_view>
#include <vector>

namespace velarn {
namespace {

constexpr bool isCssWhitespace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

struct Placed {
  CodeSpan span;
  // It stands where a rule or declaration would start.
  bool itemStart = false;
  // Outside every block of the stylesheet.
  bool topLevel = false;
};

// https://www.w3.org/TR/css-syntax-3/#tokenization
// Only as much of the tokenizer as tells where items start: comments and strings
// are stepped over whole (with the code blocks that begin inside them), braces
// counted, and the last significant character remembered.
std::vector<Placed> placeBlocks(std::string_view text, const std::vector<CodeSpan>& blocks) {
  std::vector<Placed> placed;
  placed.reserve(blocks.size());
  size_t b = 0;
  size_t depth = 0;
  char previous = 0;  // 0: the start of the text
  size_t i = 0;
  auto skipBlocksBefore = [&](size_t pos) {
    while (b < blocks.size() && blocks[b].begin < pos) ++b;
  };
  while (i < text.size()) {
    if (b < blocks.size() && blocks[b].begin == i) {
      bool start = previous == 0 || previous == '{' || previous == ';' || previous == '}';
      placed.push_back({blocks[b], start, depth == 0});
      // A block that starts an item leaves the item still to start.
      if (!start) previous = 'x';
      i = blocks[b++].end;
      continue;
    }
    char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      skipBlocksBefore(i);
      continue;
    }
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      i = j < text.size() ? j + 1 : text.size();
      skipBlocksBefore(i);
      previous = c;
      continue;
    }
    if (c == '\\') {
      i += 2;
      skipBlocksBefore(i);
      previous = 'x';
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth > 0) --depth;
    }
    if (!isCssWhitespace(c)) previous = c;
    ++i;
  }
  return placed;
}

}  // namespace

void hideCssCodeBlocks(CollectedCss& collected, std::span<const CodeDelimiters> kinds) {
  std::vector<CssSource> sources;
  sources.reserve(collected.sources.size());
  for (const CssSource& source : collected.sources) {
    if (source.origin != CssOrigin::StyleElement) {
      sources.push_back(source);
      continue;
    }
    std::string_view text = collected.sourceText(source);
    std::vector<CodeSpan> blocks = findCodeBlocks(text, kinds);
    if (blocks.empty()) {
      sources.push_back(source);
      continue;
    }
    std::vector<Placed> placed = placeBlocks(text, blocks);
    size_t first = text.size();
    size_t last = 0;
    for (const Placed& p : placed) {
      if (!p.itemStart || !p.topLevel) continue;
      if (first == text.size()) first = p.span.begin;
      last = p.span.end;
    }
    // A source under a media condition is kept whole inside its "@media" when at-rules
    // are kept; it is not split.
    if (first < last && source.media.empty()) {
      // Before, the part kept as written, after: each a stylesheet of its own, split
      // where no block is open.
      CssSource before = source;
      before.end = source.begin + first;
      CssSource kept = source;
      kept.begin = source.begin + first;
      kept.end = source.begin + last;
      kept.keepWritten = true;
      kept.writtenBegin = collected.written.size();
      collected.written.append(text.substr(first, last - first));
      kept.writtenEnd = collected.written.size();
      CssSource after = source;
      after.begin = source.begin + last;
      sources.push_back(before);
      sources.push_back(kept);
      sources.push_back(after);
    } else {
      sources.push_back(source);
    }
    for (const Placed& p : placed) {
      if (!p.itemStart) continue;
      for (size_t k = p.span.begin; k < p.span.end; ++k) collected.text[source.begin + k] = ' ';
    }
  }
  collected.sources = std::move(sources);
}

}  // namespace velarn
