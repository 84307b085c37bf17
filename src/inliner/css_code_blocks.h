#pragma once
// Template code blocks in the CSS of `style` elements.

#include <span>

#include "base/code_blocks.h"
#include "inliner/style_collection.h"

namespace velarn {

/// Prepares the `style` element sources of `collected` that hold code blocks of
/// `kinds` for parsing. A block that stands where a rule or a declaration would
/// start (`{% if dark %}` between rules, `{{#if x}}` before a declaration) is hidden
/// from the CSS parser (its bytes become spaces), so that the rules and declarations
/// around and inside it apply; a block elsewhere (in a value, a selector, a string)
/// stays, and a declaration whose value holds one is inlined with it. A source with
/// blocks between its rules is split so that the part from the first such block to
/// the end of the last is kept, as written, in place of its at-rules (keepAtRules).
void hideCssCodeBlocks(CollectedCss& collected, std::span<const CodeDelimiters> kinds);

}  // namespace velarn
