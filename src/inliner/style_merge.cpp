#include "inliner/style_merge.h"

#include <algorithm>

#include "css/rule_parser.h"

namespace velarn {
namespace {

// Length of the White_Space code point that starts `s`, or 0.
size_t whiteSpacePrefix(std::string_view s) noexcept {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;                          // U+1680
  if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;                          // U+3000
  if (c != 0xE2) return 0;
  if (b(1) == 0x80) {
    unsigned char t = b(2);
    return (t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF ? 3 : 0;  // U+2000..200A, 2028, 2029, 202F
  }
  return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;                                         // U+205F
}

// Length of the White_Space code point that ends `s`, or 0.
size_t whiteSpaceSuffix(std::string_view s) noexcept {
  if (s.empty()) return 0;
  unsigned char last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return last == ' ' || (last >= 0x09 && last <= 0x0D) ? 1 : 0;
  if (s.size() >= 2 && whiteSpacePrefix(s.substr(s.size() - 2)) == 2) return 2;
  if (s.size() >= 3 && whiteSpacePrefix(s.substr(s.size() - 3)) == 3) return 3;
  return 0;
}

std::string_view trimEnd(std::string_view s) noexcept {
  while (size_t n = whiteSpaceSuffix(s)) s.remove_suffix(n);
  return s;
}

std::string_view trim(std::string_view s) noexcept {
  while (size_t n = whiteSpacePrefix(s)) s.remove_prefix(n);
  return trimEnd(s);
}

constexpr std::string_view kImportant = "!important";

std::string_view separator(bool minify) noexcept { return minify ? ":" : ": "; }

// Whether an existing inline declaration is important the way CSS reads it: "!",
// optional white space, then "important" in any ASCII letter case.
bool isImportantInline(std::string_view value) noexcept {
  constexpr std::string_view kWord = "important";
  value = trimEnd(value);
  if (value.size() < kWord.size() + 1) return false;
  std::string_view word = value.substr(value.size() - kWord.size());
  for (size_t i = 0; i < kWord.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  value.remove_suffix(kWord.size());
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\n' ||
                            value.back() == '\r' || value.back() == '\f')) {
    value.remove_suffix(1);
  }
  return !value.empty() && value.back() == '!';
}

}  // namespace

void writeDeclarationValue(std::string& out, std::string_view value) {
  value = trim(value);
  size_t at = out.size();
  out.append(value);
  while ((at = out.find('"', at)) != std::string::npos) out[at++] = '\'';
}

void writeDeclaration(std::string& out, std::string_view name, std::string_view value, bool minify) {
  out.append(name);
  out.append(separator(minify));
  writeDeclarationValue(out, value);
}

void sortBySpecificity(std::span<CollectedDeclaration> declarations) {
  // Perf: most elements get a handful of declarations; insertion sort is stable and
  // allocation-free there. Larger sets take the library's stable sort.
  constexpr size_t kInsertionSortMax = 20;
  if (declarations.size() < 2) return;
  if (declarations.size() > kInsertionSortMax) {
    std::stable_sort(declarations.begin(), declarations.end(),
                     [](const CollectedDeclaration& a, const CollectedDeclaration& b) {
                       return a.specificity < b.specificity;
                     });
    return;
  }
  for (size_t i = 1; i < declarations.size(); ++i) {
    CollectedDeclaration d = declarations[i];
    size_t j = i;
    for (; j > 0 && declarations[j - 1].specificity > d.specificity; --j) declarations[j] = declarations[j - 1];
    declarations[j] = d;
  }
}

void writeDeclarations(std::string& out, std::span<const CollectedDeclaration> declarations, bool minify) {
  for (size_t i = 0; i < declarations.size(); ++i) {
    if (i > 0) out.push_back(';');
    writeDeclaration(out, declarations[i].name, declarations[i].value, minify);
  }
}

std::string& DeclarationBuffer::slot(size_t index, size_t reserve) {
  if (index < buffers_.size()) {
    std::string& b = buffers_[index];
    b.clear();
    b.reserve(reserve);
    return b;
  }
  std::string& b = buffers_.emplace_back();
  b.reserve(reserve);
  return b;
}

void DeclarationBuffer::addExisting(std::string_view name, std::string_view value, bool minify) {
  std::string& b = slot(parsed_, name.size() + 2 + value.size());
  writeDeclaration(b, name, value, minify);
  if (existingImportant_.size() <= parsed_) existingImportant_.resize(parsed_ + 1);
  existingImportant_[parsed_] = isImportantInline(value);
  ++parsed_;
  used_ = parsed_;
}

size_t DeclarationBuffer::find(std::string_view name, bool minify) const noexcept {
  std::string_view sep = separator(minify);
  for (size_t i = 0; i < used_; ++i) {
    std::string_view text = buffers_[i];
    if (text.size() >= name.size() + sep.size() && text.starts_with(name) &&
        text.substr(name.size(), sep.size()) == sep) {
      return i;
    }
  }
  return used_;
}

void DeclarationBuffer::finishMerge(std::span<const CollectedDeclaration> collected, bool minify, std::string& out) {
  for (const CollectedDeclaration& d : collected) {
    std::string_view value = trimEnd(d.value);
    const bool important = value.ends_with(kImportant);
    std::string_view stripped = important ? value.substr(0, value.size() - kImportant.size()) : value;
    size_t found = find(d.name, minify);
    if (found < used_) {
      // The existing declaration wins unless the collected one is important and the
      // existing one is not.
      if (!important || (found < parsed_ && existingImportant_[found])) continue;
      std::string& b = buffers_[found];
      b.resize(d.name.size() + separator(minify).size());
      writeDeclarationValue(b, stripped);
      continue;
    }
    std::string& b = slot(used_, value.size() + d.name.size() + 2);
    writeDeclaration(b, d.name, stripped, minify);
    ++used_;
  }
  bool first = true;
  auto emit = [&](size_t i) {
    if (!first) out.push_back(';');
    first = false;
    out.append(buffers_[i]);
  };
  for (size_t i = parsed_; i < used_; ++i) emit(i);
  for (size_t i = 0; i < parsed_; ++i) emit(i);
}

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

bool StyleMerger::takeStyles(html::NodeId element) {
  ElementStyleMap* map = styles_.find(element);
  if (map == nullptr) return false;
  current_.clear();
  existing_ = {};
  for (const auto& [property, entry] : *map) {
    const css::Declaration& d = declarations_[entry.declaration];
    current_.push_back({d.name, d.value, entry.specificity});
  }
  // The entry is used once; release its storage now rather than at the end of the call.
  *map = ElementStyleMap();
  sortBySpecificity(current_);
  return true;
}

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
namespace {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// `value` without a trailing "!important" (as CSS reads it) and trimmed.
std::string_view withoutImportant(std::string_view value) noexcept {
  value = trim(value);
  if (isImportantInline(value)) value = trim(value.substr(0, value.rfind('!')));
  return value;
}

}  // namespace

std::string_view StyleMerger::effectiveValue(std::string_view property) {
  std::string_view collected;
  bool haveCollected = false;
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
  if (haveInline && (!haveCollected || isImportantInline(inline_) || !isImportantInline(collected))) {
    return withoutImportant(inline_);
  }
  return haveCollected ? withoutImportant(collected) : std::string_view();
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
  for (const auto& [name, value] : added_) addedViews_.emplace_back(name, value);
  return addedViews_;
}

}  // namespace velarn
