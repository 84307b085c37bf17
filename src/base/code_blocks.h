#pragma once
// Code blocks of template languages ("{{name}}", "{% for x in y %}", "<%= r %>"): spans
// of a text that a parser keeps opaque, byte for byte, wherever they stand.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velarn {

/// One kind of code block: it starts at `start` and ends after the first `end` that
/// follows. Both are non-empty.
struct CodeDelimiters {
  std::string start;
  std::string end;
  friend bool operator==(const CodeDelimiters&, const CodeDelimiters&) = default;
};

/// A code block: the half-open byte range [begin, end) of the text, delimiters included.
struct CodeSpan {
  size_t begin = 0;
  size_t end = 0;
  friend bool operator==(const CodeSpan&, const CodeSpan&) = default;
};

/// The code blocks of `text`, in order and never overlapping. Scanning from the start,
/// the earliest start delimiter opens a block (of several at the same position, the
/// longest), which ends after the first end delimiter of its kind that follows it; the
/// scan goes on after the block. A start delimiter without an end delimiter after it
/// is ordinary text, so a block is never more than the text holds, and blocks do not
/// nest. Linear in the size of the text for each kind of block.
std::vector<CodeSpan> findCodeBlocks(std::string_view text, std::span<const CodeDelimiters> kinds);

/// Whether `text` holds at least one code block of `kinds` (findCodeBlocks would find
/// one); allocates nothing.
bool holdsCodeBlock(std::string_view text, std::span<const CodeDelimiters> kinds) noexcept;

/// The kinds of blocks of a template language by name: "handlebars" (also Mustache),
/// "jinja" (also Liquid, Django, Twig, Nunjucks, Go templates), "ejs" (also ERB, ASP),
/// "freemarker". Empty for any other name.
std::span<const CodeDelimiters> codeBlockPreset(std::string_view name);

}  // namespace velarn
