#pragma once
// Writes a Document back out as HTML: attribute values in double quotes, no end tags
// for void elements, raw text inside script-like elements, `class` as the first
// attribute, and each element's collected declarations in its `style` attribute.
//
// The serializer knows nothing of CSS or of what its caller leaves out: it asks a
// StyleWriter whether to write each element, for the text of every `style` attribute
// it writes for an element that received declarations, and for any markup to add
// after an element's start tag.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "html/document.h"

namespace velarn::html {

/// Steers the serializer element by element: which elements to leave out and what to
/// write into their `style` attributes. For each element the serializer meets it calls
/// `skipElement` first; for each element it writes it calls `takeStyles` once, before
/// any of the element's attributes, and when that returns true, `writeMergedStyle` for
/// each `style` attribute of the element, or `writeStyles` once when the element has
/// none; then, after the start tag, `afterStartTag`.
class StyleWriter {
 public:
  virtual ~StyleWriter() = default;
  /// True when `element` and everything inside it are left out of the output.
  virtual bool skipElement(NodeId /*element*/, const ElementData& /*data*/) { return false; }
  /// Takes the collected declarations of `element` (each element's are taken at most
  /// once); true when the element has them, even an empty set.
  virtual bool takeStyles(NodeId element) = 0;
  /// Appends to `out` the merge of the taken declarations with the existing `style`
  /// attribute text `existing`, unescaped (the serializer escapes it as an attribute
  /// value). Fails with a Parse error when `existing` is not a declaration list; what
  /// was appended before the failure may stay in `out`.
  virtual Result<void> writeMergedStyle(std::string_view existing, std::string& out) = 0;
  /// Appends to `out` the taken declarations, for an element without `style`
  /// attribute, unescaped.
  virtual void writeStyles(std::string& out) = 0;
  /// Attributes (name, unescaped value) to write after the own attributes of the
  /// element whose declarations were taken last, once its `style` is written;
  /// `local` is its local name (HTML namespace) and `attributes` those it has. The
  /// texts stay valid until the next call. None by default.
  virtual std::span<const std::pair<std::string_view, std::string_view>> addedAttributes(
      Atom local, std::span<const Attribute> attributes) {
    (void)local;
    (void)attributes;
    return {};
  }
  /// May append markup to `out` right after the start tag of `element`, before its
  /// children (also for an element below a void element, whose tags are not
  /// written). The markup is written as given: the writer escapes it.
  virtual void afterStartTag(NodeId /*element*/, const ElementData& /*data*/, std::string& /*out*/) {}
  /// Appends to `out` the merge of the taken declarations with the `style` value of a
  /// start tag that held code blocks, `existing` as written in the source (between
  /// `quote`s, or unquoted when `quote` is 0), already escaped for an attribute value
  /// in that quote. The default decodes nothing and keeps no block: it merges and
  /// escapes as for any element.
  virtual Result<void> writeMergedSourceStyle(std::string_view existing, char quote, std::string& out);
  /// True when writeMergedStyle and writeStyles append text that is already escaped
  /// for a double-quoted attribute value (the serializer then leaves it as it is).
  virtual bool escapesItself() const noexcept { return false; }
};

/// Receives the serialized bytes in chunks when the output goes to a sink that may
/// fail; a failed write ends the serialization with that error (an Io error).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
};

struct SerializeOptions {
  /// The document came from fragment parsing: `html` elements and everything inside
  /// them are not written.
  bool fragment = false;
  /// The most bytes the serialization may produce; past it, it fails (see
  /// serializeDocument).
  size_t maxOutputBytes = SIZE_MAX;
  /// The scripting flag the document was parsed with: when on (as parseDocument and
  /// parseFragment parse), `noscript` content is text and is written raw; when off it
  /// is markup and its text is escaped like any other.
  bool scripting = true;
};

/// How serializeDocument writes an element that no markup would give back as it is.
enum class WrittenAs : uint8_t {
  /// Its tags and everything inside it, as usual.
  Markup,
  /// Only what is inside it: an HTML `form` inside another with no `template` between
  /// (the tree builder ignores a form start tag while a form is open, so its content
  /// is read into the enclosing one).
  Children,
  /// Nothing at all, not what is inside it either:
  /// - an HTML element whose parent is a foreign element where the tree builder would
  ///   make a start tag of that name a foreign element, or move it out of the foreign
  ///   content (only table foster parenting puts HTML elements there, such as an HTML
  ///   `mglyph` inside MathML `mtext`);
  /// - a `plaintext` element that anything follows in tree order, or that holds
  ///   anything but text (its start tag turns the rest of the input into its text);
  /// - a `script` element whose text ends inside an unclosed "<!--<script" (a following
  ///   "</script>" would not end it) and that anything follows in tree order; when
  ///   nothing follows (the input ended inside it, as the tree builder leaves it), it
  ///   is written and no end tags after it.
  Nothing,
};

/// How serializeDocument writes `element` (an element node), see WrittenAs. Walks up
/// the ancestors; the serializer itself knows them from its stack.
WrittenAs writtenAs(const Document& doc, NodeId element);

/// Serializes `doc` from its document node and appends the HTML to `out`.
///
/// With `sink` null, `out` is the final output buffer and everything is appended to
/// it. With a sink, `out` is a staging buffer: whenever it holds a chunk's worth of
/// bytes it is handed to `sink` and cleared, and at the end the rest is handed over
/// (so `out` is empty on success). `styles` may be null (every element is written and
/// none receives declarations).
///
/// Fails with the StyleWriter's Parse error (bytes staged before it are still handed
/// to the sink) or with the sink's error at its first failed write. Fails with a
/// TooLarge error as soon as the output passes `options.maxOutputBytes` (checked
/// after each node, so `out` may hold the bytes of that one node beyond the limit;
/// nothing more is handed to the sink).
Result<void> serializeDocument(const Document& doc, StyleWriter* styles, const SerializeOptions& options,
                               std::string& out, ByteSink* sink = nullptr);

}  // namespace velarn::html
