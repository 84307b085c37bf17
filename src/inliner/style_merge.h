#pragma once
// Writing inlined declarations into `style` attributes: the two declaration writers,
// and the merge of collected declarations with an element's existing `style` text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/text_arena.h"
#include "html/serializer.h"
#include "inliner/presentational_attributes.h"
#include "inliner/rule_application.h"

namespace velarn {

/// Appends `value` trimmed of white space (Unicode White_Space) at both ends, with
/// every double quote replaced by an apostrophe; nothing else is changed.
void writeDeclarationValue(std::string& out, std::string_view value);

/// Appends `name`, ":" (minify) or ": ", and `value` through writeDeclarationValue.
void writeDeclaration(std::string& out, std::string_view name, std::string_view value, bool minify);

/// One collected declaration of an element: the winning value of one property.
struct CollectedDeclaration {
  std::string_view name;
  std::string_view value;
  uint32_t specificity = 0;
};

/// Sorts by ascending specificity (unsigned). Equal specificities keep their order.
void sortBySpecificity(std::span<CollectedDeclaration> declarations);

/// Appends the declarations through writeDeclaration, separated by ";" (the `style`
/// value of an element that has no `style` attribute). Values are written as they
/// are, a trailing "!important" included.
void writeDeclarations(std::string& out, std::span<const CollectedDeclaration> declarations, bool minify);

/// The text buffers of mergeStyles, one per declaration of the element being merged.
/// Kept from element to element so that their storage is reused: a merge allocates
/// only when an element has more, or longer, declarations than any before it.
class DeclarationBuffer {
 public:
  DeclarationBuffer() { buffers_.reserve(8); }

  /// Starts a merge: no existing declarations yet.
  void beginMerge() noexcept {
    parsed_ = 0;
    used_ = 0;
  }
  /// Adds the next existing declaration of the element, normalised.
  void addExisting(std::string_view name, std::string_view value, bool minify);
  /// Merges `collected` into the existing declarations added since beginMerge and
  /// appends the result to `out`: the added declarations first, then the existing
  /// ones, separated by ";" (no space).
  void finishMerge(std::span<const CollectedDeclaration> collected, bool minify, std::string& out);

  /// How many text buffers exist (they are never freed while the buffer lives).
  size_t bufferCount() const noexcept { return buffers_.size(); }
  /// Storage for property names written with CSS escapes while parsing existing
  /// `style` texts.
  TextArena& names() noexcept { return names_; }

 private:
  std::string& slot(size_t index, size_t reserve);
  // Index of the first used buffer that starts with `name` and the separator, or
  // used_ when there is none.
  size_t find(std::string_view name, bool minify) const noexcept;

  std::vector<std::string> buffers_;
  TextArena names_;
  // Per existing declaration: it carries its own "!important".
  std::vector<bool> existingImportant_;
  size_t parsed_ = 0;
  size_t used_ = 0;
};

/// Appends to `out` the merge of `existing` (the text of a `style` attribute) with the
/// collected declarations. Fails with a Parse error (nothing appended) when
/// `existing` holds an entry that is not a declaration.
///
/// A collected declaration is written unless the element already declares the same
/// property (byte-exact name); an important collected one ("!important") replaces the
/// existing value instead, and is written without its marker. Deliberately, an
/// existing declaration that is itself "!important" is kept as written: an inline
/// important declaration beats every stylesheet declaration in a browser.
Result<void> mergeStyles(std::string& out, std::string_view existing, std::span<const CollectedDeclaration> collected,
                         DeclarationBuffer& buffer, bool minify);

/// The StyleWriter that the core routine hands to the serializer: owns the call's
/// DocumentStyleMap and writes each element's declarations, sorted by ascending
/// specificity, into its `style` attribute (merged with an existing one).
class StyleMerger final : public html::StyleWriter {
 public:
  /// `declarations` is the list the entries of `styles` index.
  StyleMerger(DocumentStyleMap styles, std::span<const css::Declaration> declarations, bool minify)
      : styles_(std::move(styles)), declarations_(declarations), minify_(minify) {}

  /// About how many bytes the style attributes written from `styles_` add to the
  /// output (names, values and separators; existing inline styles not counted),
  /// so that the output can be sized once.
  size_t addedBytes() const noexcept;

  /// Mirrors the written declarations in presentational attributes (see
  /// presentationalAttributesFor).
  void setPresentationalAttributes(const PresentationalAttributes& which) noexcept { attributes_ = which; }

  bool takeStyles(html::NodeId element) override;
  Result<void> writeMergedStyle(std::string_view existing, std::string& out) override {
    existing_ = existing;
    return mergeStyles(out, existing, current_, buffer_, minify_);
  }
  void writeStyles(std::string& out) override { writeDeclarations(out, current_, minify_); }
  std::span<const std::pair<std::string_view, std::string_view>> addedAttributes(
      Atom local, std::span<const html::Attribute> attributes) override;

  /// The value `property` (ASCII case-insensitive) has in the `style` attribute
  /// written for the element taken last, as a browser reads it (an existing
  /// inline declaration beats a collected one unless only the collected one is
  /// important), without "!important"; empty when neither declares it.
  std::string_view effectiveValue(std::string_view property);

 private:
  DocumentStyleMap styles_;
  std::span<const css::Declaration> declarations_;
  // The declarations of the element being written, sorted; reused across elements.
  std::vector<CollectedDeclaration> current_;
  DeclarationBuffer buffer_;
  bool minify_;
  PresentationalAttributes attributes_;
  // The existing `style` text of the element taken last (empty when none).
  std::string_view existing_;
  std::vector<std::pair<std::string_view, std::string>> added_;
  std::vector<std::pair<std::string_view, std::string_view>> addedViews_;
};

}  // namespace velarn
