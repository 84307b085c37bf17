#include "html/serializer.h"

#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "base/short_copy.h"
#include "html/escape.h"

namespace velarn::html {
namespace {

using namespace std::string_view_literals;

// With a sink, staged output is handed over once it reaches this size.
constexpr size_t kFlushBytes = size_t{64} * 1024;

// One record per open element, plus the root record at the bottom of the stack.
struct ElemInfo {
  // The element is an HTML element whose text content is written unescaped.
  bool rawText = false;
  // The element is a void element or lies below one: no end tag, and elements below it
  // write no tags.
  bool ignoreChildren = false;
  // The element is an HTML `form` or lies inside one, with no `template` between.
  bool inForm = false;
  // Only the element's children are written (WrittenAs::Children): no end tag.
  bool unwrapped = false;
  // The element is an HTML element (or the root record: the document), so a start
  // tag read right inside it is handled by the HTML rules.
  bool htmlContent = true;
};

// https://html.spec.whatwg.org/multipage/parsing.html#serialising-html-fragments
// (the raw-text set; `noscript` only when the document was parsed with scripting on,
// which makes its content text).
bool isRawTextElement(Atom local, bool scripting) noexcept {
  return local == atoms::style || local == atoms::script || local == atoms::xmp || local == atoms::iframe ||
         local == atoms::noembed || local == atoms::noframes || local == atoms::plaintext ||
         (local == atoms::noscript && scripting);
}

// https://html.spec.whatwg.org/multipage/parsing.html#serializes-as-void
bool isVoidElement(Atom local) noexcept {
  return local == atoms::area || local == atoms::base || local == atoms::basefont || local == atoms::bgsound ||
         local == atoms::br || local == atoms::col || local == atoms::embed || local == atoms::frame ||
         local == atoms::hr || local == atoms::img || local == atoms::input || local == atoms::keygen ||
         local == atoms::link || local == atoms::meta || local == atoms::param || local == atoms::source ||
         local == atoms::track || local == atoms::wbr;
}

// Writes an identifier between double quotes, or between apostrophes when it holds a
// double quote (the tokenizer ends a quoted identifier only at its own quote, and at
// ">", so no identifier it read holds both quotes or a ">"). `open` leaves the closing
// quote out: the ">" that follows then cuts the identifier short, which is how the
// tokenizer's force-quirks flag is written back.
void appendDoctypeIdentifier(std::string& out, std::string_view id, bool open) {
  const char quote = id.find('"') == std::string_view::npos ? '"' : '\'';
  out.push_back(quote);
  out.append(id);
  if (!open) out.push_back(quote);
}

// https://html.spec.whatwg.org/multipage/parsing.html#doctype-state
// A doctype written so that reading it back gives the same name, the same identifiers
// (an absent one stays absent, an empty one stays empty) and so the same quirks mode:
// <!DOCTYPE name PUBLIC "pub" "sys">, <!DOCTYPE name PUBLIC "pub">,
// <!DOCTYPE name SYSTEM "sys"> or <!DOCTYPE name>.
void appendDoctype(std::string& out, const DoctypeData& d) {
  out.append("<!DOCTYPE "sv);
  out.append(d.name);
  // A forced quirks mode changes the mode only for the name "html": any other name,
  // or none, selects quirks mode by itself.
  const bool force = d.forceQuirks && d.name == "html";
  if (d.hasPublicId) {
    out.append(" PUBLIC "sv);
    appendDoctypeIdentifier(out, d.publicId, force && !d.hasSystemId);
    if (d.hasSystemId) {
      out.push_back(' ');
      appendDoctypeIdentifier(out, d.systemId, force);
    }
  } else if (d.hasSystemId) {
    out.append(" SYSTEM "sv);
    appendDoctypeIdentifier(out, d.systemId, force);
  } else if (force) {
    // https://html.spec.whatwg.org/multipage/parsing.html#after-doctype-public-keyword-state
    // ">" right after the keyword: missing-doctype-public-identifier, force-quirks on,
    // and no identifier.
    out.append(" PUBLIC"sv);
  }
  out.push_back('>');
}

void appendAttributePrefix(std::string& out, const QualifiedName& name) {
  if (name.ns.empty()) return;
  if (name.ns == atoms::ns_xml) {
    out.append("xml:"sv);
  } else if (name.ns == atoms::ns_xlink) {
    out.append("xlink:"sv);
  } else if (name.ns == atoms::ns_xmlns) {
    if (name.local != atoms::xmlns) out.append("xmlns:"sv);
  } else {
    out.append("unknown_namespace:"sv);
  }
}

// https://html.spec.whatwg.org/multipage/parsing.html#tree-construction-dispatcher
// Whether a start tag named `local`, read with `parent` as the adjusted current node,
// is handled by the HTML rules (and so inserted as an HTML element right there).
bool startTagReadsAsHtml(const Document& doc, const ElementData& parent, Atom local) {
  if (parent.name.ns == atoms::ns_html) return true;
  if (parent.name.ns == atoms::ns_mathml) {
    const Atom p = parent.name.local;
    if (p == atoms::mi || p == atoms::mo || p == atoms::mn || p == atoms::ms || p == atoms::mtext)
      return local != atoms::mglyph && local != atoms::malignmark;
    if (p == atoms::annotation_xml) {
      for (const Attribute& a : doc.attributes(parent)) {
        if (a.name.local == atoms::encoding && a.name.ns.empty() &&
            (equalsIgnoringAsciiCase(a.value, "text/html") || equalsIgnoringAsciiCase(a.value, "application/xhtml+xml")))
          return true;
      }
    }
    return false;
  }
  if (parent.name.ns == atoms::ns_svg) {
    const Atom p = parent.name.local;
    return p == atoms::foreignObject || p == atoms::desc || p == atoms::title;
  }
  return false;
}

bool isTagDelimiter(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '/' || c == '>';
}

// "<script" (or "</script" with `end`) and a delimiter at `i`.
bool scriptTagAt(std::string_view text, size_t i, bool end) noexcept {
  const std::string_view head = end ? "</script" : "<script";
  return i + head.size() < text.size() && startsWithIgnoringAsciiCase(text.substr(i), head) &&
         isTagDelimiter(text[i + head.size()]);
}

// https://html.spec.whatwg.org/multipage/parsing.html#script-data-state and the
// escaped states after it. True when the tokenizer, having read `text` as script
// data, recognizes a following "</script>" as the end tag: not when the text ends
// inside a "<!--<script" that no "</script" or "-->" closed.
bool scriptTextEndsOpen(std::string_view text) noexcept {
  enum class State { Data, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
  State s = State::Data;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (s) {
      case State::Data:
        if (text.substr(i, 4) == "<!--") {
          s = State::EscapedDashDash;
          i += 4;
          continue;
        }
        break;
      case State::Escaped:
      case State::EscapedDash:
      case State::EscapedDashDash:
        if (c == '<' && scriptTagAt(text, i, false)) {
          s = State::Double;
          i += 8;
          continue;
        }
        if (c == '-') s = s == State::Escaped ? State::EscapedDash : State::EscapedDashDash;
        else if (c == '>' && s == State::EscapedDashDash) s = State::Data;
        else s = State::Escaped;
        break;
      case State::Double:
      case State::DoubleDash:
      case State::DoubleDashDash:
        if (c == '<' && scriptTagAt(text, i, true)) {
          s = State::Escaped;
          i += 9;
          continue;
        }
        if (c == '-') s = s == State::Double ? State::DoubleDash : State::DoubleDashDash;
        else if (c == '>' && s == State::DoubleDashDash) s = State::Data;
        else s = State::Double;
        break;
    }
    ++i;
  }
  return s == State::Double || s == State::DoubleDash || s == State::DoubleDashDash;
}

// An empty `head` or `body` without attributes: what the tree builder makes by itself
// when the input ends, so a reader makes it again without markup.
bool isImpliedEmpty(const Document& doc, NodeId id) {
  const Node& n = doc.node(id);
  const ElementData* e = n.element();
  return e != nullptr && (e->name.isHtml(atoms::head) || e->name.isHtml(atoms::body)) && !n.firstChild &&
         !e->hasClass && doc.attributes(*e).empty();
}

// Something comes after `element` in tree order (other than what isImpliedEmpty).
bool followedByAnything(const Document& doc, NodeId element) {
  for (OptionalNodeId at = element; at; at = doc.node(*at).parent) {
    for (OptionalNodeId next = doc.node(*at).nextSibling; next; next = doc.node(*next).nextSibling) {
      if (!isImpliedEmpty(doc, *next)) return true;
    }
  }
  return false;
}

// A `script` whose text ends where "</script>" would not end it (the tree builder gives
// a script one Text child at most).
bool scriptEndsOpen(const Document& doc, const Node& n) {
  if (!n.firstChild) return false;
  const Node& t = doc.node(*n.firstChild);
  return t.isText() && scriptTextEndsOpen(doc.text(t));
}

bool leftOutEntirely(const Document& doc, const Node& n, const ElementData* e, NodeId element) {
  // See WrittenAs::Nothing.
  if (n.parent) {
    if (const ElementData* parent = doc.node(*n.parent).element()) {
      if (!startTagReadsAsHtml(doc, *parent, e->name.local)) return true;
    }
  }
  // Nothing could end these, so nothing may follow them.
  if (e->name.local == atoms::script && scriptEndsOpen(doc, n) && followedByAnything(doc, element)) return true;
  if (e->name.local == atoms::plaintext) {
    if (followedByAnything(doc, element)) return true;
    // Reconstructed formatting elements land inside it, and nothing but text can.
    for (NodeId child : doc.children(element))
      if (!doc.node(child).isText()) return true;
  }
  return false;
}

// writtenAs, with `inForm` telling whether an HTML `form` encloses the element with no
// `template` between (the serializer knows it from its stack).
WrittenAs writtenAsIn(const Document& doc, NodeId element, bool inForm) {
  const Node& n = doc.node(element);
  const ElementData* e = n.element();
  if (e == nullptr || e->name.ns != atoms::ns_html) return WrittenAs::Markup;
  if (leftOutEntirely(doc, n, e, element)) return WrittenAs::Nothing;
  if (e->name.local == atoms::form && inForm) return WrittenAs::Children;
  return WrittenAs::Markup;
}

}  // namespace

WrittenAs writtenAs(const Document& doc, NodeId element) {
  bool inForm = false;
  for (OptionalNodeId at = doc.node(element).parent; at; at = doc.node(*at).parent) {
    const ElementData* a = doc.node(*at).element();
    if (a == nullptr || a->name.ns != atoms::ns_html) continue;
    if (a->name.local == atoms::template_) break;
    if (a->name.local == atoms::form) {
      inForm = true;
      break;
    }
  }
  return writtenAsIn(doc, element, inForm);
}

namespace {

// The markup around each static name, laid out once per process: "<name" for a start
// tag, "</name>" for an end tag and " name=\"" for an attribute without prefix, one
// after the other per name, so that each is written with one append; and whether the
// name is that of a void or a raw-text element. Names that are not static (custom
// elements, unknown attributes) are written piece by piece, and are neither.
class TagTexts {
 public:
  TagTexts() {
    size_t total = 0;
    for (const AtomEntry& entry : atom_detail::kStatic) total += 3 * entry.text.size() + 7;
    bytes_.reserve(total);
    for (size_t i = 0; i < atom_detail::kStaticCount; ++i) {
      const std::string_view name = atom_detail::kStatic[i].text;
      offsets_[i] = static_cast<uint32_t>(bytes_.size());
      bytes_.push_back('<');
      bytes_.append(name);
      bytes_.append("</"sv);
      bytes_.append(name);
      bytes_.push_back('>');
      bytes_.push_back(' ');
      bytes_.append(name);
      bytes_.append("=\""sv);
      const Atom atom(&atom_detail::kStatic[i]);
      uint16_t f = kStatic;
      if (isVoidElement(atom)) f |= kVoid;
      if (isRawTextElement(atom, false)) f |= kRawText;
      if (atom == atoms::noscript) f |= kNoscript;
      if (atom == atoms::script) f |= kScript;
      if (atom == atoms::plaintext) f |= kPlaintext;
      if (atom == atoms::form) f |= kForm;
      if (atom == atoms::template_) f |= kTemplate;
      if (atom == atoms::pre || atom == atoms::textarea || atom == atoms::listing) f |= kLineFeed;
      if (atom == atoms::html) f |= kHtml;
      flags_[i] = f;
    }
  }
  static const TagTexts& get() {
    static const TagTexts texts;
    return texts;
  }
  // What the serializer must know of an element named `local`, whatever its
  // namespace: kStatic and the bits below, or 0 for a name that is not static.
  static constexpr uint16_t kStatic = 1;
  // As an HTML element: no end tag and no tags for its children (kVoid); text content
  // written unescaped (kRawText; kNoscript only when scripting is on).
  static constexpr uint16_t kVoid = 2, kRawText = 4, kNoscript = 8;
  // Names looked at one by one: `script`, `plaintext`, `form`, `template`; `pre`,
  // `textarea` and `listing` (a leading line feed); `html`.
  static constexpr uint16_t kScript = 16, kPlaintext = 32, kForm = 64, kTemplate = 128, kLineFeed = 256,
                            kHtml = 512;
  uint16_t flags(Atom local) const noexcept { return local.isStatic() ? flags_[index(local)] : 0; }
  // "<name" and " name=\"" of a static name.
  std::string_view startTagText(Atom name) const noexcept { return {at(name), name.text().size() + 1}; }
  std::string_view attributeStartText(Atom name) const noexcept {
    return {at(name) + 2 * name.text().size() + 4, name.text().size() + 3};
  }
  // Appends "<name".
  void startTag(std::string& out, Atom name) const {
    if (!name.isStatic()) {
      out.push_back('<');
      out.append(name.text());
      return;
    }
    out.append(at(name), name.text().size() + 1);
  }
  // Appends "</name>".
  void endTag(std::string& out, Atom name) const {
    if (!name.isStatic()) {
      out.append("</"sv);
      out.append(name.text());
      out.push_back('>');
      return;
    }
    out.append(at(name) + name.text().size() + 1, name.text().size() + 3);
  }
  // Appends " name=\"".
  void attributeStart(std::string& out, Atom name) const {
    if (!name.isStatic()) {
      out.push_back(' ');
      out.append(name.text());
      out.append("=\""sv);
      return;
    }
    out.append(at(name) + 2 * name.text().size() + 4, name.text().size() + 3);
  }

 private:
  static size_t index(Atom name) noexcept { return static_cast<size_t>(name.entry() - atom_detail::kStatic); }
  const char* at(Atom name) const noexcept { return bytes_.data() + offsets_[index(name)]; }
  std::string bytes_;
  uint32_t offsets_[atom_detail::kStaticCount];
  uint16_t flags_[atom_detail::kStaticCount];
};

class Serializer {
 public:
  Serializer(const Document& doc, StyleWriter* styles, const SerializeOptions& options, std::string& out,
             ByteSink* sink)
      : doc_(doc),
        styles_(styles),
        options_(options),
        out_(out),
        sink_(sink),
        tags_(TagTexts::get()),
        start_(out.size()) {
    stack_.reserve(8);
  }

  // Depth first over the child links, with the element stack as the only state: the
  // way back up follows parent links, so the native stack stays flat however deep the
  // document nests.
  Result<void> run(NodeId root) {
    stack_.push_back(ElemInfo{});  // the root record
    NodeId node = root;
    for (;;) {
      if (overLimit()) return tooLarge();
      Result<bool> opened = enter(node);
      if (!opened) return fail(std::move(opened).error());
      if (*opened) {
        if (OptionalNodeId first = doc_.node(node).firstChild) {
          node = *first;
          continue;
        }
        close(node);
      }
      // Move to the next sibling, closing every ancestor whose last child is done.
      for (;;) {
        if (node == root) return finish();
        const Node& n = doc_.node(node);
        if (n.nextSibling) {
          node = *n.nextSibling;
          break;
        }
        node = *n.parent;
        close(node);
      }
      if (sink_ != nullptr && out_.size() >= kFlushBytes) {
        if (overLimit()) return tooLarge();
        if (auto r = flush(); !r) return r;
      }
    }
  }

 private:
  // Writes what comes before a node's children. True when the node is open: its
  // children are written next and `close` follows them.
  Result<bool> enter(NodeId id) {
    const Node& n = doc_.node(id);
    switch (n.kind()) {
      case NodeKind::Document:
        return true;
      case NodeKind::Doctype:
        appendDoctype(out_, *n.doctype());
        return false;
      case NodeKind::Text: {
        VELARN_CHECK(!stack_.empty(), "no parent ElemInfo");
        std::string_view text = doc_.text(n);
        if (stack_.back().rawText) {
          out_.append(text);
        } else {
          // A reader drops a byte order mark at the very start of its input: one that
          // begins the output is written as a reference.
          if (out_.empty() && flushed_ == 0 && text.starts_with("\xEF\xBB\xBF")) {
            out_.append("&#65279;"sv);
            text.remove_prefix(3);
          }
          appendEscapedText(out_, text);
        }
        return false;
      }
      case NodeKind::Comment:
        out_.append("<!--"sv);
        out_.append(n.comment()->text);
        out_.append("-->"sv);
        return false;
      case NodeKind::ProcessingInstruction: {
        const auto& pi = *n.processingInstruction();
        out_.append("<?"sv);
        out_.append(pi.target);
        out_.push_back(' ');
        out_.append(pi.data);
        out_.push_back('>');
        return false;
      }
      case NodeKind::Element:
        return enterElement(id, *n.element());
      case NodeKind::CodeBlock:
        out_.append(n.codeBlock()->text);
        return false;
    }
    VELARN_UNREACHABLE();
  }

  Result<bool> enterElement(NodeId id, const ElementData& e) {
    const Atom local = e.name.local;
    // Perf: one table look-up answers every question below about the name.
    const uint16_t flags = tags_.flags(local);
    std::span<const Attribute> attributes = doc_.attributes(e);
    if ((flags & TagTexts::kHtml) && options_.fragment) return false;
    if (styles_ != nullptr && styles_->skipElement(id, e)) return false;
    // After a `plaintext` or an open `script` only implied empty elements follow; the
    // reader makes them again.
    if (plaintextWritten_) return false;
    const bool isHtml = e.name.ns == atoms::ns_html;
    // Perf: an HTML element inside HTML content is written as markup unless it is one
    // of the few that writtenAsIn looks into.
    const bool plain = isHtml && stack_.back().htmlContent &&
                       (flags & (TagTexts::kScript | TagTexts::kPlaintext | TagTexts::kForm)) == 0;
    const WrittenAs as = plain ? WrittenAs::Markup : writtenAsIn(doc_, id, stack_.back().inForm);
    if (as == WrittenAs::Nothing) return false;

    const bool rawText =
        isHtml && ((flags & TagTexts::kRawText) || (options_.scripting && (flags & TagTexts::kNoscript)));
    const bool parentInForm = stack_.back().inForm;
    const bool inForm = !isHtml ? parentInForm
                        : (flags & TagTexts::kTemplate) ? false
                                                         : parentInForm || (flags & TagTexts::kForm);
    if (as == WrittenAs::Children) {
      stack_.push_back(ElemInfo{false, stack_.back().ignoreChildren, inForm, true, true});
      return true;
    }

    if (stack_.back().ignoreChildren) {
      // Below a void element: no tags and no declarations, but the walk goes on.
      stack_.push_back(ElemInfo{rawText, true, inForm, false, isHtml});
      if (styles_ != nullptr) styles_->afterStartTag(id, e, out_);
      return true;
    }

    const bool hasStyles = styles_ != nullptr && styles_->takeStyles(id);

    // The attributes from `from` on (and the class unless `classWritten`) are written
    // one by one below.
    size_t from = 0;
    bool classWritten = false;
    if (!e.codeBlocks && (flags & TagTexts::kStatic)) from = writePlainStart(e, attributes, hasStyles, classWritten);
    else tags_.startTag(out_, local);
    if (e.codeBlocks) {
      if (auto r = writeSourceAttributes(attributes, hasStyles); !r) return Unexpected(std::move(r).error());
    } else if (e.hasClass && !classWritten) {
      tags_.attributeStart(out_, atoms::class_);
      appendEscapedAttribute(out_, e.classAttribute.value);
      out_.push_back('"');
    }
    bool stylesWritten = e.codeBlocks;
    for (const Attribute& a : e.codeBlocks ? std::span<const Attribute>() : attributes.subspan(from)) {
      if (a.name.ns.empty()) {
        tags_.attributeStart(out_, a.name.local);
      } else {
        out_.push_back(' ');
        appendAttributePrefix(out_, a.name);
        out_.append(a.name.local.text());
        out_.append("=\""sv);
      }
      if (a.name.local == atoms::style && hasStyles) {
        size_t start = out_.size();
        if (auto r = styles_->writeMergedStyle(a.value, out_); !r) return Unexpected(std::move(r).error());
        if (!styles_->escapesItself()) escapeTail(start);
        stylesWritten = true;
      } else {
        appendEscapedAttribute(out_, a.value);
      }
      out_.push_back('"');
    }
    if (hasStyles && !stylesWritten) {
      out_.append(" style=\""sv);
      size_t start = out_.size();
      styles_->writeStyles(out_);
      if (!styles_->escapesItself()) escapeTail(start);
      out_.push_back('"');
    }
    if (hasStyles && isHtml) {
      for (const auto& [name, value] : styles_->addedAttributes(local, attributes)) {
        out_.push_back(' ');
        out_.append(name);
        out_.append("=\""sv);
        appendEscapedAttribute(out_, value);
        out_.push_back('"');
      }
    }
    out_.push_back('>');
    // The tree builder drops a line feed right after these start tags, so a text that
    // begins with one keeps it only when another is written before it.
    if (isHtml && (flags & TagTexts::kLineFeed) && startsWithLineFeed(id)) out_.push_back('\n');

    stack_.push_back(ElemInfo{rawText, isHtml && (flags & TagTexts::kVoid), inForm, false, isHtml});
    // Nothing follows a written `plaintext`, or a `script` whose text a "</script>"
    // would not end (see WrittenAs), and no end tag could close them: the end tags from
    // here on are left to the reader.
    if (isHtml && ((flags & TagTexts::kPlaintext) ||
                   ((flags & TagTexts::kScript) && scriptEndsOpen(doc_, doc_.node(id)))))
      plaintextWritten_ = true;
    if (styles_ != nullptr) styles_->afterStartTag(id, e, out_);
    return true;
  }

  // Perf: writes "<name" (a static name), then the class and the attributes before
  // the first one that needs more than a copy (its value holds a byte to escape, its
  // name is prefixed or not static, or it is the `style` that receives declarations),
  // sized first and copied in one piece. Returns how many of `attributes` it wrote;
  // `classWritten` tells whether the class was.
  size_t writePlainStart(const ElementData& e, std::span<const Attribute> attributes, bool hasStyles,
                         bool& classWritten) {
    const std::string_view tag = tags_.startTagText(e.name.local);
    size_t need = tag.size();
    size_t count = 0;
    classWritten = false;
    std::string_view classValue;
    if (e.hasClass) {
      classValue = e.classAttribute.value;
      classWritten = findAttributeSpecial(classValue) == classValue.size();
      if (classWritten) need += tags_.attributeStartText(atoms::class_).size() + classValue.size() + 1;
    }
    if (classWritten || !e.hasClass) {
      for (const Attribute& a : attributes) {
        if (!a.name.ns.empty() || !a.name.local.isStatic() || (hasStyles && a.name.local == atoms::style) ||
            findAttributeSpecial(a.value) != a.value.size())
          break;
        need += tags_.attributeStartText(a.name.local).size() + a.value.size() + 1;
        ++count;
      }
    }
    const size_t at = out_.size();
    out_.resize(at + need);
    char* p = out_.data() + at;
    p = put(p, tag);
    if (classWritten) {
      p = put(p, tags_.attributeStartText(atoms::class_));
      p = put(p, classValue);
      *p++ = '"';
    }
    for (const Attribute& a : attributes.first(count)) {
      p = put(p, tags_.attributeStartText(a.name.local));
      p = put(p, a.value);
      *p++ = '"';
    }
    VELARN_CHECK(p == out_.data() + out_.size(), "start tag size");
    return count;
  }

  // Copies `text` to `p` (room for it is there); returns the end of the copy. Perf:
  // names and short values are copied inline, not through a library call.
  static char* put(char* p, std::string_view text) noexcept {
    const size_t n = text.size();
    const char* s = text.data();
    if (n > 16) {
      std::memcpy(p, s, n);
    } else {
      copyShort(p, s, n);
    }
    return p + n;
  }

  // The attributes of a start tag that held code blocks, from its source text (the
  // entries with an empty name that end the list), with the taken declarations merged
  // into its `style` value or added before a closing "/".
  Result<void> writeSourceAttributes(std::span<const Attribute> attributes, bool hasStyles) {
    size_t first = attributes.size();
    while (first > 0 && attributes[first - 1].name.local.empty()) --first;
    std::span<const Attribute> source = attributes.subspan(first);
    if (source.size() == 3) {
      std::string_view before = source[0].value;
      std::string_view value = source[1].value;
      out_.append(before);
      char last = before.empty() ? '\0' : before.back();
      char quote = last == '"' || last == '\'' ? last : '\0';
      if (!hasStyles) {
        out_.append(value);
      } else {
        if (quote == 0) out_.append(last == '=' ? "\"" : "=\"");
        if (auto r = writeSourceStyle(attributes.first(first), value, quote); !r) return r;
        if (quote == 0) out_.push_back('"');
      }
      out_.append(source[2].value);
      return {};
    }
    std::string_view text = source.empty() ? std::string_view() : source[0].value;
    size_t slash = text.size();
    if (hasStyles && !text.empty() && text.back() == '/') --slash;
    out_.append(text.substr(0, slash));
    if (hasStyles) {
      out_.append(" style=\""sv);
      size_t start = out_.size();
      styles_->writeStyles(out_);
      if (!styles_->escapesItself()) escapeTail(start);
      out_.push_back('"');
    }
    out_.append(text.substr(slash));
    return {};
  }
  Result<void> writeSourceStyle(std::span<const Attribute> attributes, std::string_view raw, char quote) {
    // A value that held no block was decoded like any other (and differs from its
    // source text when it held references); it is merged like any other.
    std::string_view decoded;
    for (const Attribute& a : attributes) {
      if (a.name.local == atoms::style) {
        decoded = a.value;
        break;
      }
    }
    if (decoded != raw) {
      size_t start = out_.size();
      if (auto r = styles_->writeMergedStyle(decoded, out_); !r) return r;
      if (!styles_->escapesItself()) escapeTail(start);
      if (quote == '\'') escapeApostrophes(start);
      return {};
    }
    return styles_->writeMergedSourceStyle(raw, quote, out_);
  }
  void escapeApostrophes(size_t start) {
    std::string_view tail(out_.data() + start, out_.size() - start);
    if (tail.find('\'') == std::string_view::npos) return;
    scratch_.assign(tail);
    out_.resize(start);
    for (char c : scratch_) {
      if (c == '\'') out_.append("&#39;"sv);
      else out_.push_back(c);
    }
  }

  bool startsWithLineFeed(NodeId element) const {
    OptionalNodeId first = doc_.node(element).firstChild;
    if (!first) return false;
    const Node& text = doc_.node(*first);
    return text.isText() && doc_.text(text).starts_with('\n');
  }

  // Writes what comes after an open node's children.
  void close(NodeId id) {
    const Node& n = doc_.node(id);
    if (!n.isElement()) return;
    VELARN_CHECK(stack_.size() > 1, "no ElemInfo");
    ElemInfo info = stack_.back();
    stack_.pop_back();
    if (info.ignoreChildren || info.unwrapped || plaintextWritten_) return;
    tags_.endTag(out_, n.element()->name.local);
  }

  // Style text from the StyleWriter is written unescaped; escape it as an attribute
  // value in place. Deliberately also for merged declarations: CSS text may hold "&",
  // a double quote (in an escaped property name) or U+00A0, and written raw these
  // would change the value a parser reads back, or end the attribute.
  void escapeTail(size_t start) {
    std::string_view tail(out_.data() + start, out_.size() - start);
    if (findAttributeSpecial(tail) == tail.size()) return;
    scratch_.assign(tail);
    out_.resize(start);
    appendEscapedAttribute(out_, scratch_);
  }

  Result<void> flush() {
    if (sink_ == nullptr || out_.empty()) return {};
    Result<void> r = sink_->write(out_);
    flushed_ += out_.size() - start_;
    out_.clear();
    start_ = 0;
    return r;
  }

  // The output passed the limit: nothing more reaches the sink.
  Result<void> tooLarge() {
    return Unexpected(InlineError::outputTooLarge(options_.maxOutputBytes));
  }

  Result<void> finish() {
    if (overLimit()) return tooLarge();
    return flush();
  }

  bool overLimit() const noexcept { return flushed_ + (out_.size() - start_) > options_.maxOutputBytes; }

  // A failure while writing: what was staged before it still reaches the sink, as it
  // would stay in a plain output buffer.
  Result<void> fail(InlineError error) {
    (void)flush();
    return Unexpected(std::move(error));
  }

  const Document& doc_;
  StyleWriter* styles_;
  const SerializeOptions& options_;
  std::string& out_;
  ByteSink* sink_;
  const TagTexts& tags_;
  // Bytes of `out_` before this serialization, and bytes handed to the sink.
  size_t start_;
  size_t flushed_ = 0;
  std::vector<ElemInfo> stack_;
  std::string scratch_;
  bool plaintextWritten_ = false;
};

}  // namespace

Result<void> StyleWriter::writeMergedSourceStyle(std::string_view existing, char quote, std::string& out) {
  std::string merged;
  if (auto r = writeMergedStyle(existing, merged); !r) return r;
  std::string escaped;
  appendEscapedAttribute(escaped, merged);
  for (char c : escaped) {
    if (c == '\'' && quote == '\'') out.append("&#39;"sv);
    else out.push_back(c);
  }
  return {};
}

Result<void> serializeDocument(const Document& doc, StyleWriter* styles, const SerializeOptions& options,
                               std::string& out, ByteSink* sink) {
  Serializer serializer(doc, styles, options, out, sink);
  return serializer.run(documentId);
}

}  // namespace velarn::html
