/*
 * Builds and edits the node tree of an HTML document, with nodes, element records, attributes and
 * text held in storage shared by the whole document. The create functions store their strings and
 * records first, then push a node that has no links yet and return its index as the id. Linking is
 * a separate step: append and insertBefore detach a node that already has links, then attach it,
 * and reparentChildren repeats append. An element's attributes are a run inside one common array,
 * found by begin, count and capacity, so adding to one element may relocate its run.
 */
#include "html/document.h"

#include <algorithm>

#include "base/ascii.h"

namespace velarn::html {

// https://html.spec.whatwg.org/multipage/links.html#linkTypes
// "Link types are always ASCII case-insensitive"; rel is a set of space-separated
// tokens.
bool isStylesheetRel(std::string_view rel) noexcept {
  // https://infra.spec.whatwg.org/#ascii-whitespace
  auto isAsciiWhitespace = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
  // Held back until the loop ends, because a later "alternate" still overrules it: "stylesheet
  // alternate" gives false just as "alternate stylesheet" does.
  bool stylesheet = false;
  size_t i = 0;
  while (i < rel.size()) {
    while (i < rel.size() && isAsciiWhitespace(rel[i])) ++i;
    size_t start = i;
    while (i < rel.size() && !isAsciiWhitespace(rel[i])) ++i;
    // Trailing white space yields an empty token here, which matches neither word.
    std::string_view token = rel.substr(start, i - start);
    if (equalsIgnoringAsciiCase(token, "alternate")) return false;
    if (equalsIgnoringAsciiCase(token, "stylesheet")) stylesheet = true;
  }
  return stylesheet;
}
namespace {

// Reserving is only a hint; clamp it so that a huge preallocateNodeCapacity cannot
// ask for gigabytes up front.
constexpr size_t kMaxReservedNodes = size_t{1} << 20;

}  // namespace

// Precomputes what class matching needs. The result views `value` without copying it, so the
// caller passes text that outlives the result, as createElement does with its kept copy.
ClassAttribute ClassAttribute::fromValue(std::string_view value) noexcept {
  ClassAttribute c;
  c.value = value;
  forEachName(value, [&](std::string_view name) {
    // Sizes can be equal only if the name fills the value: "btn" is single, while " btn" (4 bytes
    // against 3) goes into the mask.
    if (name.size() == value.size()) {
      c.single = true;  // one name, no separator anywhere
      return;
    }
    // Bit 0 is set along with the bit of each name, so the mask is nonzero once a name has entered
    // it. A hash of 130 sets bit 130 % 64 = 2, giving mask 5. Different names can share a bit, so
    // a set bit shows only that a name may be present.
    c.classMask |= 1ull | (1ull << (hash32(name) % 64));
  });
  return c;
}

Document Document::withCapacity(size_t capacity) {
  Document doc;
  doc.arena_ = std::make_unique<TextArena>();
  doc.atoms_ = std::make_unique<AtomTable>();
  size_t reserve = std::min(capacity, kMaxReservedNodes);
  // Two more than the hint, for the placeholder at index 0 and the document node at index 1.
  doc.nodes_.reserve(reserve + 2);
  doc.elements_.reserve(reserve);
  doc.nodes_.push_back(Node());  // placeholder, never linked
  doc.nodes_.push_back(Node());  // the document node
  return doc;
}

// The id is the index of the node just pushed; the check keeps that index within 32 bits.
NodeId Document::pushNodeGrowing(const Node& node) {
  VELARN_CHECK(nodes_.size() < UINT32_MAX, "too many nodes");
  nodes_.push_back(node);
  return NodeId(static_cast<uint32_t>(nodes_.size() - 1));
}

const ElementData& Document::element(NodeId id) const {
  const ElementData* e = node(id).element();
  VELARN_CHECK(e != nullptr, "Not an element");
  return *e;
}

ElementData& Document::element(NodeId id) {
  ElementData* e = node(id).element();
  VELARN_CHECK(e != nullptr, "Not an element");
  return *e;
}

NodeId Document::createElement(const QualifiedName& name, AttributeList attributes,
                               const TagSource& source) {
  // The 3 covers the unnamed source pieces that may be stored after the attributes.
  VELARN_CHECK(attributes_.size() + attributes.size() + 3 < UINT32_MAX, "too many attributes");
  // Perf: the record is filled where it stays.
  ElementData& data = *elementRecords_.emplace();
  data.name = name;
  data.attrBegin = static_cast<uint32_t>(attributes_.size());
  if (!source.attributes.empty()) {
    // Written back from the source, so every attribute keeps its place.
    data.codeBlocks = true;
    for (const Attribute& a : attributes) {
      attributes_.push_back({a.name, keep(a.value)});
      // The first `class` is the one cached; it also stays in the list here, unlike in the
      // ordinary layout below.
      if (a.name.local == atoms::class_ && !data.hasClass) {
        data.hasClass = true;
        data.classAttribute = ClassAttribute::fromValue(attributes_.back().value);
      }
    }
    std::string_view text = source.attributes;
    // Offsets that are out of order or past the end fall back to one piece. Otherwise the text is
    // cut around the style value: offsets 8 and 12 in 20 bytes give pieces of 8, 4 and 8 bytes,
    // which join back to the source.
    if (source.hasStyleValue && source.styleValueBegin <= source.styleValueEnd && source.styleValueEnd <= text.size()) {
      attributes_.push_back({QualifiedName{}, keep(text.substr(0, source.styleValueBegin))});
      attributes_.push_back(
          {QualifiedName{}, keep(text.substr(source.styleValueBegin, source.styleValueEnd - source.styleValueBegin))});
      attributes_.push_back({QualifiedName{}, keep(text.substr(source.styleValueEnd))});
    } else {
      attributes_.push_back({QualifiedName{}, keep(text)});
    }
    data.attrCount = data.attrCapacity = static_cast<uint32_t>(attributes_.size() - data.attrBegin);
    return pushNode(Node(NodeKind::Element, &data));
  }
  const size_t count = attributes.size();
  size_t classIndex = count;
  for (size_t i = 0; i < count; ++i) {
    if (attributes[i].name.local == atoms::class_) {
      classIndex = i;
      break;
    }
  }
  // Written once, in place: the last attribute takes the place where `class` stood.
  const size_t kept = classIndex < count ? count - 1 : count;
  for (size_t i = 0; i < kept; ++i) {
    // With id, class, href, `kept` is 2: slot 0 takes id and slot 1 takes href. If `class` is
    // last, the loop ends before reaching it.
    const Attribute a = attributes[i == classIndex ? count - 1 : i];
    attributes_.push_back({a.name, keep(a.value)});
  }
  if (classIndex < count) {
    data.hasClass = true;
    // The value is kept here instead of in the stored list.
    data.classAttribute = ClassAttribute::fromValue(keep(attributes[classIndex].value));
  }
  data.attrCount = data.attrCapacity = static_cast<uint32_t>(attributes_.size() - data.attrBegin);
  return pushNode(Node(NodeKind::Element, &data));
}

NodeId Document::createCodeBlock(std::string_view text) {
  return pushNode(NodeKind::CodeBlock, codeBlockRecords_, CodeBlockData{keep(text)});
}

NodeId Document::createText(std::string_view text) {
  // Text inside the borrowed input needs no copy: the node holds just an offset and a length.
  if (!text.empty() && inBorrowed(text)) {
    const size_t offset = static_cast<size_t>(text.data() - borrowed_.data());
    if (offset <= UINT32_MAX && text.size() <= UINT32_MAX)
      return pushNode(Node::borrowedText(static_cast<uint32_t>(offset), static_cast<uint32_t>(text.size())));
    // Beyond 32-bit offsets: a record that views the input. It has no room to grow
    // (capacity 0), so an append moves it into the arena and never writes into the input.
    return pushNode(NodeKind::Text, textRecords_,
                    TextData{GrowableText{const_cast<char*>(text.data()), text.size(), 0}});
  }
  return pushNode(NodeKind::Text, textRecords_, TextData{arena_->copyGrowable(text)});
}

void Document::appendText(NodeId textNode, std::string_view text) {
  Node& n = node(textNode);
  if (n.isBorrowedText()) {
    if (text.empty()) return;
    // The first append moves the text into the arena, with room to grow.
    GrowableText moved{const_cast<char*>(this->text(n).data()), n.borrowedLength(), 0};
    arena_->append(moved, text);
    n.setTextRecord(textRecords_.push(TextData{moved}));
    return;
  }
  TextData* t = n.textRecord();
  VELARN_CHECK(t != nullptr, "Not a text node");
  arena_->append(t->text, text);
}

NodeId Document::createComment(std::string_view text) {
  return pushNode(NodeKind::Comment, commentRecords_, CommentData{keep(text)});
}

NodeId Document::createDoctype(std::string_view name) { return createDoctype(DoctypeData{.name = name}); }

NodeId Document::createDoctype(const DoctypeData& doctype) {
  DoctypeData kept = doctype;
  kept.name = keep(doctype.name);
  // An absent identifier is stored as an empty view; the copied flag still tells it from one that
  // is present but empty.
  kept.publicId = doctype.hasPublicId ? keep(doctype.publicId) : std::string_view();
  kept.systemId = doctype.hasSystemId ? keep(doctype.systemId) : std::string_view();
  return pushNode(NodeKind::Doctype, doctypeRecords_, kept);
}

NodeId Document::createProcessingInstruction(std::string_view target, std::string_view data) {
  return pushNode(NodeKind::ProcessingInstruction, instructionRecords_,
                  ProcessingInstructionData{keep(target), keep(data)});
}

std::span<const Attribute> Document::attributes(NodeId element) const { return attributes(this->element(element)); }

void Document::appendAttribute(NodeId element, const Attribute& attribute) {
  ElementData& e = this->element(element);
  // Copied before the array changes, since `attribute` may refer to an entry of that same array.
  Attribute copy{attribute.name, keep(attribute.value)};
  bool atEnd = e.attrBegin + e.attrCapacity == attributes_.size();
  if (e.attrCount == e.attrCapacity && !atEnd) {
    // Move the list to the end with room to grow: doubling keeps repeated additions
    // to one element linear overall.
    uint32_t capacity = std::max<uint32_t>(4, e.attrCapacity * 2);
    VELARN_CHECK(attributes_.size() + capacity < UINT32_MAX, "too many attributes");
    uint32_t begin = static_cast<uint32_t>(attributes_.size());
    // With 3 of 3 slots used and 10 entries stored, the run moves to index 10 with capacity 6, the
    // array grows to 16, and the new attribute lands at 13. The old slots stay behind unused.
    for (uint32_t i = 0; i < e.attrCount; ++i) attributes_.push_back(attributes_[e.attrBegin + i]);
    attributes_.resize(begin + capacity);
    e.attrBegin = begin;
    e.attrCapacity = capacity;
  }
  if (e.attrCount == e.attrCapacity) {
    // At the end of the storage: grow in place.
    VELARN_CHECK(attributes_.size() < UINT32_MAX - 1, "too many attributes");
    attributes_.push_back(copy);
    ++e.attrCapacity;
    ++e.attrCount;
    return;
  }
  attributes_[e.attrBegin + e.attrCount] = copy;
  ++e.attrCount;
}

// The first attribute without a namespace wins; `out` is left untouched when false is returned.
bool Document::attributeValue(NodeId element, Atom local, std::string_view& out) const {
  for (const Attribute& a : attributes(element)) {
    if (a.name.local == local && a.name.ns.empty()) {
      out = a.value;
      return true;
    }
  }
  return false;
}

// https://dom.spec.whatwg.org/#concept-node-remove, reduced to the arena's links.
void Document::detach(NodeId id) {
  Node& n = node(id);
  // Saved before the links are cleared, as the neighbours are joined from these copies. The node
  // keeps its own children.
  OptionalNodeId parent = n.parent, next = n.nextSibling, previous = n.previousSibling;
  n.parent = n.nextSibling = n.previousSibling = OptionalNodeId();
  if (next) {
    node(*next).previousSibling = previous;
  } else if (parent) {
    // Without a next sibling the node was the last child, so its previous sibling, or none, takes
    // that role.
    node(*parent).lastChild = previous;
  }
  if (previous) {
    node(*previous).nextSibling = next;
  } else if (parent) {
    node(*parent).firstChild = next;
  }
}

void Document::append(NodeId parent, NodeId child) {
  Node& c = node(child);
  // Perf: a node fresh from the parser has no links to undo.
  if (c.parent || c.previousSibling || c.nextSibling) detach(child);
  // `lastChild` must be read after the detach: if `child` was already last, it would otherwise be
  // linked to itself.
  Node& p = node(parent);
  c.parent = parent;
  if (p.lastChild) {
    c.previousSibling = p.lastChild;
    node(*p.lastChild).nextSibling = child;
  } else {
    p.firstChild = child;
  }
  p.lastChild = child;
}

// `sibling` may lack a parent; then just the sibling links are set. The two ids must differ.
void Document::insertBefore(NodeId sibling, NodeId id) {
  Node& n = node(id);
  if (n.parent || n.previousSibling || n.nextSibling) detach(id);
  Node& s = node(sibling);
  n.parent = s.parent;
  n.nextSibling = sibling;
  if (s.previousSibling) {
    n.previousSibling = s.previousSibling;
    node(*s.previousSibling).nextSibling = id;
  } else if (s.parent) {
    node(*s.parent).firstChild = id;
  }
  // Set last, because the branches above still need the old previous sibling.
  s.previousSibling = id;
}

void Document::reparentChildren(NodeId id, NodeId newParent) {
  OptionalNodeId child = node(id).firstChild;
  while (child) {
    // Read before append, which clears the child's sibling links. Children keep their order and
    // follow those `newParent` already has; `newParent` must be a different node outside the moved
    // subtrees.
    OptionalNodeId next = node(*child).nextSibling;
    append(newParent, *child);
    child = next;
  }
}

}  // namespace velarn::html
