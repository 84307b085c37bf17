#pragma once
// Template code blocks in the collected CSS: hidden from the CSS parser behind
// placeholders, and written back byte for byte wherever the CSS reaches the output.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_blocks.h"
#include "inliner/style_collection.h"

namespace velarn {

/// The code blocks that hideCssCodeBlocks replaced by placeholders in the collected
/// CSS, and the way back: every text that the CSS parser made out of that CSS
/// (declaration names and values, selectors, kept rules) holds the placeholders,
/// which restore() turns into the blocks' source bytes.
class CssCodeBlocks {
 public:
  /// No placeholder was written (the CSS held no code block, or no placeholder could
  /// be told apart from it): texts need no restoring.
  bool empty() const noexcept { return blocks_.empty(); }
  /// Whether `text` holds a placeholder.
  bool holdsPlaceholder(std::string_view text) const noexcept {
    return !blocks_.empty() && text.find(sentinel_) != std::string_view::npos;
  }
  /// The bytes every placeholder holds (a private-use character the CSS holds
  /// nowhere, neither written nor escaped); empty when there are no placeholders.
  std::string_view sentinel() const noexcept { return sentinel_; }
  /// Appends `text` to `out` with each placeholder replaced by its block, as written.
  void appendRestored(std::string& out, std::string_view text) const;
  /// `text` with each placeholder replaced by its block, as written.
  std::string restored(std::string_view text) const {
    std::string out;
    appendRestored(out, text);
    return out;
  }

 private:
  friend CssCodeBlocks hideCssCodeBlocks(CollectedCss& collected, std::span<const CodeDelimiters> kinds);

  std::string_view block(size_t number) const noexcept {
    return std::string_view(source_).substr(blocks_[number].begin, blocks_[number].end - blocks_[number].begin);
  }

  std::string sentinel_;
  // The collected CSS as it was.
  std::string source_;
  // Per placeholder number: its block in source_ (equal blocks share one number).
  // Ranges, not views: a short source_ moves its bytes when the object moves.
  std::vector<CodeSpan> blocks_;
};

/// Prepares the collected CSS of `collected` for parsing when it holds code blocks of
/// `kinds`; returns the blocks replaced by placeholders.
///
/// - A block that stands where a rule or a declaration would start (`{% if dark %}`
///   between rules, `{{#if x}}` before a declaration, `{{{css}}}` alone) is hidden
///   from the parser as a comment, so that the rules and declarations around and
///   inside it apply (and kept at-rules keep it where it stood). One there that
///   begins a name or a selector (`{{prop}}: red`, `{{sel}} {…}`) is part of it, as
///   below.
/// - Any other block (in a value, a selector, a name, an at-rule's prelude, a string)
///   becomes an identifier-like placeholder that reads as part of the text around it,
///   so that `width:{{w}}px`, `margin:0 {{m}}px` or `rgb({{r}},0,0)` are declarations
///   like any other. A template statement (`{% endif %}`, `{{/if}}`, `<% } %>`)
///   ending a value whose statements it does not close is the end of a conditional
///   around the declaration: it is left out of the value.
/// - A `style` element's source with blocks between its rules is split so that the
///   part from the first such block to the end of the last is kept, as written, in
///   place of its at-rules (keepAtRules).
///
/// When no placeholder can be told apart from the CSS, blocks that start items are
/// blanked and the others stay as written.
CssCodeBlocks hideCssCodeBlocks(CollectedCss& collected, std::span<const CodeDelimiters> kinds);

}  // namespace velarn
