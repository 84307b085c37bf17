/*
 * Turns the declarations collected for an element into the text of its style attribute, merging
 * them with a style it already has. StyleMerger::takeStyles comes first: it loads current_ from
 * the element's map, adds fallbacks when asked and sorts by cascade order. One of the write
 * methods then lays current_ out, alone or through a DeclarationBuffer, which holds the existing
 * declarations until conflicts are settled. addedAttributes comes after that write, because
 * effectiveValue reads both current_ and the existing_ the write has set. When code blocks are
 * configured, output passes through blockScratch_ so that escaping can step around them.
 */
#include "inliner/style_merge.h"

#include "inliner/css_code_blocks.h"
#include "inliner/css_variables.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/hash.h"
#include "css/rule_parser.h"
#include "css/value_text.h"
#include "html/escape.h"

namespace velarn {
namespace {

std::string_view separator(bool minify) noexcept { return minify ? ":" : ": "; }

// Perf: below this many existing declarations a scan finds names fastest.
constexpr size_t kScanMax = 16;

}  // namespace

void writeDeclarationValue(std::string& out, std::string_view value) { css::appendSelfContainedValue(out, value); }

void writeDeclaration(std::string& out, std::string_view name, std::string_view value, bool minify) {
  css::appendIdentifier(out, name);
  out.append(separator(minify));
  writeDeclarationValue(out, value);
}

// Orders by specificity, then by source position, so the declaration that should win is written
// last. For (specificity 1, order 9) and (specificity 2, order 3) the second stays last although
// its order is lower. Sets of up to 20 are sorted in place by insertion, 21 or more by std::sort.
void sortInCascadeOrder(std::span<CollectedDeclaration> declarations) {
  auto before = [](const CollectedDeclaration& a, const CollectedDeclaration& b) {
    return a.specificity != b.specificity ? a.specificity < b.specificity : a.order < b.order;
  };
  // Perf: most elements get a handful of declarations; insertion sort is
  // allocation-free there. Larger sets take the library's sort.
  constexpr size_t kInsertionSortMax = 20;
  if (declarations.size() < 2) return;
  if (declarations.size() > kInsertionSortMax) {
    std::sort(declarations.begin(), declarations.end(), before);
    return;
  }
  for (size_t i = 1; i < declarations.size(); ++i) {
    CollectedDeclaration d = declarations[i];
    size_t j = i;
    for (; j > 0 && before(d, declarations[j - 1]); --j) declarations[j] = declarations[j - 1];
    declarations[j] = d;
  }
}

namespace {
void appendCollected(std::string& out, const CollectedDeclaration& d, bool minify) {
  // A declaration already laid out by StyleMerger::written is copied whole. An empty text means it
  // must be built here from name and value.
  if (!d.written.empty()) {
    out.append(d.written);
    return;
  }
  // A name restored from a placeholder holds template code, which identifier escaping would alter.
  if (d.nameAsWritten) out.append(d.name);
  else css::appendIdentifier(out, d.name);
  out.append(separator(minify));
  out.append(d.value);
}
}  // namespace

void writeDeclarations(std::string& out, std::span<const CollectedDeclaration> declarations, bool minify) {
  for (size_t i = 0; i < declarations.size(); ++i) {
    if (i > 0) out.push_back(';');
    appendCollected(out, declarations[i], minify);
  }
}

// Slot parsed_ of buffers_ holds the text to write and the same slot of existing_ holds what
// matching needs. Slots left from earlier merges are cleared and reused, so their storage is not
// allocated again. The name is recorded as passed, not as appendIdentifier writes it, because
// finishMerge compares it with the names of collected declarations.
void DeclarationBuffer::addExisting(std::string_view name, std::string_view value, bool minify) {
  if (parsed_ == buffers_.size()) buffers_.emplace_back();
  std::string& b = buffers_[parsed_];
  b.clear();
  b.reserve(name.size() + 2 + value.size());
  writeDeclaration(b, name, value, minify);
  if (parsed_ == existing_.size()) existing_.emplace_back();
  existing_[parsed_] = Existing{name, css::isImportant(value), false};
  ++parsed_;
}

// Like addExisting, but nothing in the value is rewritten. An empty name marks an entry that could
// not be split into name and value: its text is stored alone and it never counts as important.
void DeclarationBuffer::addAsWritten(std::string_view name, std::string_view value, bool minify) {
  if (parsed_ == buffers_.size()) buffers_.emplace_back();
  std::string& b = buffers_[parsed_];
  b.clear();
  if (!name.empty()) b.append(name).append(separator(minify));
  b.append(value);
  if (parsed_ == existing_.size()) existing_.emplace_back();
  existing_[parsed_] = Existing{name, !name.empty() && css::isImportant(value), false};
  ++parsed_;
}

template <class F>
void DeclarationBuffer::forEachExisting(std::string_view name, F&& f) {
  // Up to 16 entries are scanned directly. Above that byHash_ is searched, which finishMerge must
  // have built for the present entries first.
  if (parsed_ <= kScanMax) {
    for (size_t i = 0; i < parsed_; ++i) {
      if (existing_[i].name == name) f(i);
    }
    return;
  }
  const uint32_t h = hash32(name);
  // Index 0 is the smallest second member, so the search lands on the first pair with this hash.
  // Different names can share a hash, hence the name comparison in the loop.
  auto it = std::lower_bound(byHash_.begin(), byHash_.end(), std::pair<uint32_t, uint32_t>(h, 0));
  for (; it != byHash_.end() && it->first == h; ++it) {
    if (existing_[it->second].name == name) f(it->second);
  }
}

// Writes the surviving collected declarations first and the remaining existing ones after them.
// That order matters for related properties with different names: an existing "margin-top" still
// overrides a collected "margin" of equal importance because it stands later.
void DeclarationBuffer::finishMerge(std::span<const CollectedDeclaration> collected, bool minify, std::string& out) {
  if (parsed_ > kScanMax) {
    byHash_.clear();
    for (size_t i = 0; i < parsed_; ++i) byHash_.emplace_back(hash32(existing_[i].name), static_cast<uint32_t>(i));
    std::sort(byHash_.begin(), byHash_.end());
  }
  bool first = true;
  auto separate = [&] {
    if (!first) out.push_back(';');
    first = false;
  };
  for (const CollectedDeclaration& d : collected) {
    // Inline declarations beat stylesheet ones of equal importance; so a collected
    // declaration survives an existing one of its name only when it is important and
    // the existing one is not, and then the existing one goes.
    bool found = false;
    bool existingImportant = false;
    if (parsed_ > 0) {
      // All existing entries of the name are looked at before deciding, since a style may repeat a
      // property. With "color:red;color:blue" and an important collected color, both are dropped;
      // if either were important, the collected one would be skipped instead.
      forEachExisting(d.name, [&](size_t i) {
        found = true;
        existingImportant = existingImportant || existing_[i].important;
      });
    }
    if (found && (!d.important || existingImportant)) continue;
    if (found) forEachExisting(d.name, [&](size_t i) { existing_[i].dropped = true; });
    separate();
    appendCollected(out, d, minify);
  }
  for (size_t i = 0; i < parsed_; ++i) {
    if (existing_[i].dropped) continue;
    separate();
    out.append(buffers_[i]);
  }
}

// Parses the existing style into the buffer, then merges. A parse error returns before
// finishMerge, so nothing has been appended to `out` when this fails.
Result<void> mergeStyles(std::string& out, std::string_view existing, std::span<const CollectedDeclaration> collected,
                         DeclarationBuffer& buffer, bool minify) {
  buffer.beginMerge();
  css::DeclarationListIterator entries = css::parseDeclarationList(existing, buffer.names());
  while (auto entry = entries.next()) {
    if (!entry->has_value()) return Unexpected(entry->error().toInlineError());
    const css::Declaration& d = **entry;
    buffer.addExisting(d.name, d.value, minify);
  }
  buffer.finishMerge(collected, minify, out);
  return {};
}

// Lays out a declaration on first use and returns the cached result afterwards, so a rule matching
// many elements is serialized once. The text is copied into writtenText_ because scratch_ is
// overwritten by the next declaration.
const StyleMerger::Written& StyleMerger::written(uint32_t index) {
  Written& w = written_[index];
  if (!w.known) {
    std::string_view name = declarations_[index].name;
    std::string_view value = declarations_[index].value;
    w.name = name;
    if (cssBlocks_ != nullptr && cssBlocks_->holdsPlaceholder(name)) {
      w.name = writtenText_.copy(cssBlocks_->restored(name));
      w.nameAsWritten = true;
    }
    // The whole declaration is laid out once, "name: value", the value at its end.
    scratch_.clear();
    if (w.nameAsWritten) scratch_.append(w.name);
    else css::appendIdentifier(scratch_, w.name);
    scratch_.append(separator(minify_));
    const size_t valueAt = scratch_.size();
    if (cssBlocks_ != nullptr && cssBlocks_->holdsPlaceholder(value)) {
      // As written, its code blocks in place (see below).
      scratch_.append(trimAsciiWhitespace(cssBlocks_->restored(value)));
    } else if (!codeBlocks_.empty() && holdsCodeBlock(value, codeBlocks_)) {
      // As written: a code block means what its engine makes of it, so nothing in the
      // value is rewritten (its double quotes are escaped with the attribute).
      scratch_.append(trimAsciiWhitespace(value));
    } else {
      writeDeclarationValue(scratch_, value);
    }
    w.declaration = writtenText_.copy(scratch_);
    // The value is a view of the tail of the declaration: for "color: red" valueAt is 7 and the
    // text is "red"; minified, it is 6.
    w.text = w.declaration.substr(valueAt);
    w.known = true;
  }
  return w;
}

// Returns false, leaving current_ as it was, when no styles were collected for the element. On
// success the element's map is emptied, so its styles can be taken only once.
bool StyleMerger::takeStyles(html::NodeId element) {
  ElementStyleMap* map = styles_.find(element);
  if (map == nullptr) return false;
  current_.clear();
  existing_ = {};
  for (const auto& [property, entry] : *map) {
    const Written& w = written(entry.declaration);
    current_.push_back({w.name, w.text, entry.specificity(), orderOf(entry.declaration), entry.important(),
                        w.nameAsWritten, w.declaration});
  }
  // The entry is used once; release its storage now rather than at the end of the call.
  *map = ElementStyleMap();
  if (fallbacks_) {
    // The count is fixed before the loop because addFallbacks appends to current_; the appended
    // fallbacks must not be given fallbacks of their own.
    for (size_t i = 0, winners = current_.size(); i < winners; ++i) addFallbacks(i);
  }
  // Sorting comes after the fallbacks are added, so that each one moves ahead of its winner.
  sortInCascadeOrder(current_);
  return true;
}

// A fallback takes its own place in the cascade (its block's specificity, its own
// position), which is before its winner: written in that order, a browser still
// applies the winner, and a client that drops the winner's value reads what the
// author wrote for it.
void StyleMerger::addFallbacks(size_t i) {
  const uint32_t winner = current_[i].order;
  // The block holding the winner: the last rule starting at or before it (ranges
  // are in source order and do not overlap).
  auto rule = std::upper_bound(fallbackRules_.begin(), fallbackRules_.end(), winner,
                               [](uint32_t at, const css::Rule& r) { return at < r.start; });
  // With rules covering [0, 3) and [3, 7) and winner 5, the search ends past the second rule and
  // stepping back gives [3, 7), so declarations 3 and 4 are candidates. No rule starting at or
  // before the winner, or a winner outside the range found, means no fallbacks.
  if (rule == fallbackRules_.begin()) return;
  --rule;
  if (winner < rule->start || winner >= rule->end || winner >= declarations_.size()) return;
  const std::string_view name = declarations_[winner].name;
  const Specificity specificity = current_[i].specificity;
  const bool winnerImportant = current_[i].important;
  for (uint32_t at = rule->start; at < winner; ++at) {
    const css::Declaration& d = declarations_[at];
    if (d.name != name) continue;
    if (skipVarFallbacks_ && containsVar(d.value)) continue;
    // A fallback never outranks its winner: the fallbacks of a winner written without
    // its marker go without theirs.
    const Written& w = written(at);
    std::string_view value = w.text;
    bool important = css::isImportant(d.value);
    if (important && !winnerImportant) {
      value = css::withoutImportant(value);
      important = false;
    }
    // Once the marker is removed the cached declaration no longer fits, as it still contains the
    // marker. The empty text makes appendCollected build the declaration from name and value.
    current_.push_back({w.name, value, specificity, at, important, w.nameAsWritten,
                        value.size() == w.text.size() ? w.declaration : std::string_view()});
  }
}

// Estimates the bytes the collected styles add; escaping and fallbacks are not counted. One
// element with color and red gives 9 for the empty attribute plus 5 + 3 + 2, so 19. It has to be
// asked before takeStyles empties the maps.
size_t StyleMerger::addedBytes() const noexcept {
  size_t bytes = 0;
  for (const auto& [id, map] : styles_) {
    bytes += sizeof(" style=\"\"") - 1;
    for (const auto& [property, entry] : map) {
      const css::Declaration& d = declarations_[entry.declaration];
      bytes += d.name.size() + d.value.size() + 2;  // "name:value;"
    }
  }
  return bytes;
}

}  // namespace velarn

namespace velarn {

std::string_view StyleMerger::effectiveValue(std::string_view property) {
  std::string_view collected;
  bool haveCollected = false;
  // current_ is in cascade order, so the last match is the one that applies.
  for (const CollectedDeclaration& d : current_) {
    if (!equalsIgnoringAsciiCase(d.name, property)) continue;
    collected = d.value;
    haveCollected = true;
  }
  std::string_view inline_;
  bool haveInline = false;
  if (!existing_.empty()) {
    auto entries = css::parseDeclarationList(existing_, buffer_.names());
    while (auto entry = entries.next()) {
      if (!entry->has_value()) break;  // the merge has failed the call already
      if (!equalsIgnoringAsciiCase(entry->value().name, property)) continue;
      inline_ = entry->value().value;
      haveInline = true;
    }
  }
  // Same precedence as finishMerge: the inline value loses only when the collected one is
  // important and it is not. The marker is removed from the result either way.
  if (haveInline && (!haveCollected || css::isImportant(inline_) || !css::isImportant(collected))) {
    return css::withoutImportant(inline_);
  }
  return haveCollected ? css::withoutImportant(collected) : std::string_view();
}

std::span<const std::pair<std::string_view, std::string_view>> StyleMerger::addedAttributes(
    Atom local, std::span<const html::Attribute> attributes) {
  added_.clear();
  addedViews_.clear();
  if (!attributes_.any()) return {};
  presentationalAttributesFor(
      local, attributes, attributes_,
      [](void* self, std::string_view property) { return static_cast<StyleMerger*>(self)->effectiveValue(property); },
      this, added_);
  // The views are made once added_ has stopped growing. The returned span is valid until the next
  // call, which clears both lists.
  for (const auto& [name, value] : added_) addedViews_.emplace_back(name, value);
  return addedViews_;
}

// Merges a style value that contains code blocks, which the declaration parser cannot be given
// whole. The value is split into entries here; entries without a block are parsed as usual and the
// others are kept as written. Values without blocks go to the base class.
Result<void> StyleMerger::writeMergedSourceStyle(std::string_view existing, char quote, std::string& out) {
  existing_ = existing;
  if (codeBlocks_.empty()) return html::StyleWriter::writeMergedSourceStyle(existing, quote, out);
  std::vector<CodeSpan> blocks = findCodeBlocks(existing, codeBlocks_);
  if (blocks.empty()) return html::StyleWriter::writeMergedSourceStyle(existing, quote, out);
  buffer_.beginMerge();
  // The entries: up to each semicolon outside blocks, strings and brackets.
  auto addEntry = [&](std::string_view entry, bool holdsBlock, size_t firstBlock) {
    std::string_view text = trimAsciiWhitespace(entry);
    if (text.empty()) return;
    if (!holdsBlock) {
      {
        // The entry is parsed once only to check it. Adding while parsing could leave the first
        // declarations in the buffer before an error, and the text would then be added a second
        // time as written.
        css::DeclarationListIterator check = css::parseDeclarationList(text, buffer_.names());
        while (auto parsed = check.next()) {
          if (!parsed->has_value()) return buffer_.addAsWritten({}, text, minify_);
        }
      }
      css::DeclarationListIterator entries = css::parseDeclarationList(text, buffer_.names());
      while (auto parsed = entries.next()) buffer_.addExisting((**parsed).name, (**parsed).value, minify_);
      return;
    }
    size_t colon = entry.find(':');
    // The name can be read only if the colon stands before the first block; a missing colon is
    // npos and fails the test too. If {{x}} is a code block, "color: {{x}}" has its colon at 5 and
    // its block at 7, giving the name "color", which a collected declaration can then match.
    if (colon < firstBlock) {
      std::string_view name = trimAsciiWhitespace(entry.substr(0, colon));
      bool plainName = !name.empty();
      for (char c : name) plainName = plainName && (c == '-' || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c & 0x80));
      if (plainName) return buffer_.addAsWritten(name, trimAsciiWhitespace(entry.substr(colon + 1)), minify_);
    }
    // Without a readable name the entry is kept whole and takes no part in conflicts.
    buffer_.addAsWritten({}, text, minify_);
  };
  size_t start = 0;
  size_t b = 0;
  bool holdsBlock = false;
  size_t firstBlock = 0;
  int depth = 0;
  char inString = 0;
  for (size_t i = 0; i < existing.size();) {
    // A block is jumped over in one step, even inside a string, so semicolons, quotes and brackets
    // in it do not affect the splitting. firstBlock is relative to the entry's start, as addEntry
    // expects.
    if (b < blocks.size() && blocks[b].begin == i) {
      if (!holdsBlock) firstBlock = i - start;
      holdsBlock = true;
      i = blocks[b++].end;
      continue;
    }
    char c = existing[i];
    if (inString != 0) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == inString) inString = 0;
    } else if (c == '"' || c == '\'') {
      inString = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ';' && depth == 0) {
      addEntry(existing.substr(start, i - start), holdsBlock, firstBlock);
      start = i + 1;
      holdsBlock = false;
    }
    ++i;
  }
  // The last entry needs no closing semicolon.
  if (start < existing.size()) addEntry(existing.substr(start), holdsBlock, firstBlock);
  blockScratch_.clear();
  buffer_.finishMerge(current_, minify_, blockScratch_);
  appendEscapedKeepingBlocks(out, blockScratch_, quote);
  return {};
}

Result<void> StyleMerger::writeMergedStyle(std::string_view existing, std::string& out) {
  existing_ = existing;
  if (codeBlocks_.empty()) return mergeStyles(out, existing, current_, buffer_, minify_);
  blockScratch_.clear();
  // Merging into blockScratch_ keeps `out` untouched on failure and lets the escaping step see the
  // complete text.
  if (auto r = mergeStyles(blockScratch_, existing, current_, buffer_, minify_); !r) return r;
  appendEscapedKeepingBlocks(out, blockScratch_, '"');
  return {};
}

void StyleMerger::writeStyles(std::string& out) {
  if (codeBlocks_.empty()) return writeDeclarations(out, current_, minify_);
  blockScratch_.clear();
  writeDeclarations(blockScratch_, current_, minify_);
  appendEscapedKeepingBlocks(out, blockScratch_, '"');
}

// Finds the blocks again in the finished text, because merging has moved them. Text between blocks
// is escaped and the blocks are copied unchanged, since escaping would alter the template code.
void StyleMerger::appendEscapedKeepingBlocks(std::string& out, std::string_view text, char quote) const {
  if (quote != '\'' && !holdsCodeBlock(text, codeBlocks_)) return html::appendEscapedAttribute(out, text);
  // Escaped as an attribute value in `quote`, the code blocks aside.
  std::vector<CodeSpan> kept = findCodeBlocks(text, codeBlocks_);
  size_t from = 0;
  std::string escaped;
  auto escape = [&](std::string_view part) {
    escaped.clear();
    html::appendEscapedAttribute(escaped, part);
    for (char c : escaped) {
      // In a single-quoted attribute an apostrophe would end the value, so 'Arial' becomes
      // &#39;Arial&#39;.
      if (c == '\'' && quote == '\'') out.append("&#39;");
      else out.push_back(c);
    }
  };
  for (const CodeSpan& k : kept) {
    escape(text.substr(from, k.begin - from));
    out.append(text.substr(k.begin, k.end - k.begin));
    from = k.end;
  }
  // Escapes what follows the last block, or the whole text when there is none.
  escape(text.substr(from));
}

}  // namespace velarn
