#include "base/code_blocks.h"

#include <array>

namespace velarn {
namespace {

constexpr size_t kNone = std::string_view::npos;

const std::array<CodeDelimiters, 3> kHandlebars = {{
    // Comments may hold "}}"; raw blocks end at three braces.
    {"{{!--", "--}}"},
    {"{{{", "}}}"},
    {"{{", "}}"},
}};
const std::array<CodeDelimiters, 3> kJinja = {{
    {"{{", "}}"},
    {"{%", "%}"},
    {"{#", "#}"},
}};
const std::array<CodeDelimiters, 1> kEjs = {{
    {"<%", "%>"},
}};
const std::array<CodeDelimiters, 6> kFreemarker = {{
    {"<#--", "-->"},
    {"<#", ">"},
    {"</#", ">"},
    {"<@", ">"},
    {"</@", ">"},
    {"${", "}"},
}};

}  // namespace

std::span<const CodeDelimiters> codeBlockPreset(std::string_view name) {
  if (name == "handlebars") return kHandlebars;
  if (name == "jinja") return kJinja;
  if (name == "ejs") return kEjs;
  if (name == "freemarker") return kFreemarker;
  return {};
}

bool holdsCodeBlock(std::string_view text, std::span<const CodeDelimiters> kinds) noexcept {
  for (const CodeDelimiters& kind : kinds) {
    if (kind.start.empty() || kind.end.empty()) continue;
    size_t s = text.find(kind.start);
    if (s != kNone && text.find(kind.end, s + kind.start.size()) != kNone) return true;
  }
  return false;
}

std::vector<CodeSpan> findCodeBlocks(std::string_view text, std::span<const CodeDelimiters> kinds) {
  std::vector<CodeSpan> blocks;
  // Perf: most texts hold none; that answer costs no allocation.
  if (!holdsCodeBlock(text, kinds)) return blocks;
  // Per kind: the next start at or after the scan position (kNone once the kind can
  // open no more blocks) and the last end found. Every search begins at or after the
  // previous one of the same kind, so each kind reads the text about once.
  std::vector<size_t> nextStart(kinds.size());
  std::vector<size_t> lastEnd(kinds.size(), kNone);
  for (size_t k = 0; k < kinds.size(); ++k) nextStart[k] = kinds[k].start.empty() ? kNone : text.find(kinds[k].start);
  size_t pos = 0;
  for (;;) {
    size_t best = kinds.size();
    for (size_t k = 0; k < kinds.size(); ++k) {
      if (nextStart[k] == kNone) continue;
      if (best == kinds.size() || nextStart[k] < nextStart[best] ||
          (nextStart[k] == nextStart[best] && kinds[k].start.size() > kinds[best].start.size()))
        best = k;
    }
    if (best == kinds.size()) break;
    const CodeDelimiters& kind = kinds[best];
    size_t s = nextStart[best];
    size_t from = s + kind.start.size();
    if (lastEnd[best] == kNone || lastEnd[best] < from) lastEnd[best] = kind.end.empty() ? kNone : text.find(kind.end, from);
    if (lastEnd[best] == kNone) {
      // No end follows this start, nor any later one: the kind is done, and this
      // start is ordinary text.
      nextStart[best] = kNone;
      continue;
    }
    pos = lastEnd[best] + kind.end.size();
    blocks.push_back({s, pos});
    for (size_t k = 0; k < kinds.size(); ++k) {
      if (nextStart[k] != kNone && nextStart[k] < pos) nextStart[k] = text.find(kinds[k].start, pos);
    }
  }
  return blocks;
}

}  // namespace velarn
