#pragma once
// Writing inlined declarations into `style` attributes: the two declaration writers,
// and the merge of collected declarations with an element's existing `style` text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_blocks.h"
#include "base/error.h"
#include "base/result.h"
#include "base/text_arena.h"
#include "html/serializer.h"
#include "inliner/presentational_attributes.h"
#include "inliner/rule_application.h"

namespace velarn {

class CssCodeBlocks;

/// Appends `value` (a raw declaration value) as it is written into a `style`
/// attribute: self-contained and free of double quotes, meaning what it meant in
/// its source (see css::appendSelfContainedValue). A "!important" marker stays.
void writeDeclarationValue(std::string& out, std::string_view value);

/// Appends `name` (serialized as a CSS identifier), ":" (minify) or ": ", and
/// `value` through writeDeclarationValue.
void writeDeclaration(std::string& out, std::string_view name, std::string_view value, bool minify);

/// One collected declaration of an element: the winning declaration of one property.
struct CollectedDeclaration {
  std::string_view name;
  /// The value as writeDeclarationValue writes it ("!important" included).
  std::string_view value;
  uint32_t specificity = 0;
  /// The winning declaration's position in cascade order (its index in the call's
  /// declaration list, which is in source order).
  uint32_t order = 0;
  /// The value carries "!important" (as CSS reads it).
  bool important = false;
  /// The name holds template code blocks: written as it stands, not as an identifier.
  bool nameAsWritten = false;
  /// The whole declaration as it is written (name, separator, value), when it is
  /// known beforehand; empty: written from `name` and `value`.
  std::string_view written;
};

/// Sorts into cascade order: by ascending specificity, then by ascending `order`.
///
/// Written in this order, a `style` attribute cascades as the sheet did: a browser
/// lets, among declarations of equal importance, the later one win, and every
/// winner now stands after every winner it beat, shorthands and longhands alike.
/// For any property P, the original winner among all declarations that set P is
/// also the winner of its own name, so it is written; every other written
/// declaration that sets P ranks below it in the cascade, so it is either less
/// important (markers are written) or of equal importance and written before it.
void sortInCascadeOrder(std::span<CollectedDeclaration> declarations);

/// Appends the declarations (name, separator, value as already written), separated
/// by ";" (the `style` value of an element that has no `style` attribute).
void writeDeclarations(std::string& out, std::span<const CollectedDeclaration> declarations, bool minify);

/// The text buffers of mergeStyles, one per existing declaration of the element being
/// merged. Kept from element to element so that their storage is reused: a merge
/// allocates only when an element has more, or longer, declarations than any before it.
class DeclarationBuffer {
 public:
  DeclarationBuffer() { buffers_.reserve(8); }

  /// Starts a merge: no existing declarations yet.
  void beginMerge() noexcept { parsed_ = 0; }
  /// Adds the next existing declaration of the element, normalised. `name` must stay
  /// valid until finishMerge.
  void addExisting(std::string_view name, std::string_view value, bool minify);
  /// Adds the next existing entry as written: `value` after the name and separator,
  /// or alone (never matched by a collected declaration) when `name` is empty.
  void addAsWritten(std::string_view name, std::string_view value, bool minify);
  /// Merges `collected` (in cascade order, values already written) into the existing
  /// declarations added since beginMerge and appends the result to `out`, separated by
  /// ";" (no space): the collected declarations that survive, in their order, then the
  /// existing ones that survive, in source order.
  void finishMerge(std::span<const CollectedDeclaration> collected, bool minify, std::string& out);

  /// How many text buffers exist (they are never freed while the buffer lives).
  size_t bufferCount() const noexcept { return buffers_.size(); }
  /// Storage for property names written with CSS escapes while parsing existing
  /// `style` texts.
  TextArena& names() noexcept { return names_; }

 private:
  struct Existing {
    std::string_view name;
    bool important = false;
    bool dropped = false;
  };
  // Calls f(index) for each existing declaration named `name`.
  template <class F>
  void forEachExisting(std::string_view name, F&& f);

  std::vector<std::string> buffers_;
  std::vector<Existing> existing_;
  // Perf: (name hash, index) of the existing declarations, sorted, when there are
  // many of them; lookups are then logarithmic instead of a scan.
  std::vector<std::pair<uint32_t, uint32_t>> byHash_;
  TextArena names_;
  size_t parsed_ = 0;
};

/// Appends to `out` the merge of `existing` (the text of a `style` attribute) with the
/// collected declarations (in cascade order, values already written). Fails with a
/// Parse error (nothing appended) when `existing` holds an entry that is not a
/// declaration.
///
/// The result cascades as the element's declarations did before inlining, where an
/// inline declaration beats every stylesheet declaration of equal importance, and
/// an important one beats every unimportant one: the collected declarations come
/// first, in cascade order, then the existing ones, and every important declaration
/// keeps its marker. Of two declarations of the same name (byte-exact) only the
/// stronger is written: a collected declaration gives way to an existing one of that
/// name unless it is important and none of them is; otherwise the existing ones go.
/// Existing declarations are all kept as written otherwise (repeats included).
Result<void> mergeStyles(std::string& out, std::string_view existing, std::span<const CollectedDeclaration> collected,
                         DeclarationBuffer& buffer, bool minify);

/// The StyleWriter that the core routine hands to the serializer: owns the call's
/// DocumentStyleMap and writes each element's declarations, in cascade order, into
/// its `style` attribute (merged with an existing one).
class StyleMerger final : public html::StyleWriter {
 public:
  /// `declarations` is the list the entries of `styles` index.
  /// With `codeBlocks`, code blocks in the values written stay as they are: a value
  /// holding one is written as it stands in its source, and nothing inside a block is
  /// escaped (writeMergedSourceStyle keeps them in `style` values of tags that held
  /// blocks too). With `cssBlocks`, the names and values of `declarations` hold its
  /// placeholders, written as the blocks they stand for.
  StyleMerger(DocumentStyleMap styles, std::span<const css::Declaration> declarations, bool minify,
              std::span<const CodeDelimiters> codeBlocks = {}, const CssCodeBlocks* cssBlocks = nullptr)
      : styles_(std::move(styles)),
        declarations_(declarations),
        written_(declarations.size()),
        minify_(minify),
        codeBlocks_(codeBlocks),
        cssBlocks_(cssBlocks) {}

  /// About how many bytes the style attributes written from `styles_` add to the
  /// output (names, values and separators; existing inline styles not counted),
  /// so that the output can be sized once.
  size_t addedBytes() const noexcept;

  /// Mirrors the written declarations in presentational attributes (see
  /// presentationalAttributesFor).
  void setPresentationalAttributes(const PresentationalAttributes& which) noexcept { attributes_ = which; }
  /// Declarations from `firstAdded` on stand in for others (values written out for
  /// one element): declaration firstAdded + i takes the cascade position of
  /// declaration origins[i].
  void setDeclarationOrigins(uint32_t firstAdded, std::span<const uint32_t> origins) noexcept {
    firstAdded_ = firstAdded;
    origins_ = origins;
  }
  /// keepFallbacks: each winner is written after the earlier declarations of its
  /// name in its own block (of `rules`, whose ranges index the declaration list),
  /// in their order, so that a client that does not understand the winner's value
  /// still reads the one the author wrote before it. With `skipVar`, fallbacks
  /// holding var() are left out (their references are not substituted).
  void setFallbacks(std::span<const css::Rule> rules, bool skipVar) noexcept {
    fallbackRules_ = rules;
    fallbacks_ = true;
    skipVarFallbacks_ = skipVar;
  }

  bool takeStyles(html::NodeId element) override;
  Result<void> writeMergedStyle(std::string_view existing, std::string& out) override;
  void writeStyles(std::string& out) override;
  /// The entries of `existing` (split at semicolons outside code blocks, strings and
  /// brackets) that hold a code block are kept as written: after their property name
  /// when one stands before the first block, else whole; the others are read as
  /// usual. Code blocks pass unescaped; nothing fails.
  Result<void> writeMergedSourceStyle(std::string_view existing, char quote, std::string& out) override;
  /// With code blocks, the output comes escaped, the blocks aside.
  bool escapesItself() const noexcept override { return !codeBlocks_.empty(); }
  std::span<const std::pair<std::string_view, std::string_view>> addedAttributes(
      Atom local, std::span<const html::Attribute> attributes) override;

  /// The value `property` (ASCII case-insensitive) has in the `style` attribute
  /// written for the element taken last, as a browser reads it (an existing
  /// inline declaration beats a collected one unless only the collected one is
  /// important), without "!important"; empty when neither declares it.
  std::string_view effectiveValue(std::string_view property);

 private:
  // Per declaration: its written name and value, once known (`known` tells an empty
  // one apart).
  struct Written {
    std::string_view name;
    std::string_view text;
    // Name, separator and `text` (which is its end).
    std::string_view declaration;
    bool nameAsWritten = false;
    bool known = false;
  };
  // Declaration `index`'s name and its value as writeDeclarationValue writes it,
  // worked out once.
  const Written& written(uint32_t index);
  std::string_view writtenValue(uint32_t index) { return written(index).text; }
  // Appends `text` escaped as an attribute value in `quote`, its code blocks as they are.
  void appendEscapedKeepingBlocks(std::string& out, std::string_view text, char quote) const;
  // The cascade position of declaration `index` (see setDeclarationOrigins).
  uint32_t orderOf(uint32_t index) const noexcept {
    return index >= firstAdded_ && index - firstAdded_ < origins_.size() ? origins_[index - firstAdded_] : index;
  }
  // Adds to current_ the fallbacks of the winner current_[i].
  void addFallbacks(size_t i);

  DocumentStyleMap styles_;
  std::span<const css::Declaration> declarations_;
  std::vector<Written> written_;
  TextArena writtenText_;
  std::string scratch_;
  // The declarations of the element being written, sorted; reused across elements.
  std::vector<CollectedDeclaration> current_;
  DeclarationBuffer buffer_;
  bool minify_;
  std::span<const CodeDelimiters> codeBlocks_;
  const CssCodeBlocks* cssBlocks_;
  std::string blockScratch_;
  PresentationalAttributes attributes_;
  // The existing `style` text of the element taken last (empty when none).
  std::string_view existing_;
  std::vector<std::pair<std::string_view, std::string>> added_;
  std::vector<std::pair<std::string_view, std::string_view>> addedViews_;
  uint32_t firstAdded_ = UINT32_MAX;
  std::span<const uint32_t> origins_;
  std::span<const css::Rule> fallbackRules_;
  bool fallbacks_ = false;
  bool skipVarFallbacks_ = false;
};

}  // namespace velarn
