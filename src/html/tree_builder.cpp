/*
 * Turns the tokens of one HTML document or fragment into calls on a TreeSink. buildTree makes a
 * Builder whose run loop pulls tokens and hands them to dispatch, which chooses between the
 * handler of the current insertion mode and the rules for foreign content; a handler may change
 * the mode and process the same token again. The handlers share the stack of open elements, the
 * list of active formatting elements and the mode. The stack is mirrored in position lists per
 * name and in a table per node, and these must change together with it. Control also flows back to
 * the tokenizer, whose state and foreign flag depend on the tree so far, so a token is dealt with
 * completely before the next one is fetched.
 */
#include "html/tree_builder.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"
#include "base/text_arena.h"
#include "html/tag_sets.h"
#include "html/tokenizer.h"

namespace velarn::html {
namespace {

using namespace tags;

// Selects the handler in process(). Text and InTableText are temporary: the code that enters them
// first saves the mode to return to in originalMode_.
enum class InsertionMode : uint8_t {
  Initial,
  BeforeHtml,
  BeforeHead,
  InHead,
  InHeadNoscript,
  AfterHead,
  InBody,
  Text,
  InTable,
  InTableText,
  InCaption,
  InColumnGroup,
  InTableBody,
  InRow,
  InCell,
  InTemplate,
  AfterBody,
  InFrameset,
  AfterFrameset,
  AfterAfterBody,
  AfterAfterFrameset,
};

// The values serve as bit numbers in OpenElement::ends and as indexes into OpenElement::bound, so
// they must stay 0 to 3, below kBoundSpecial. makeHtmlEnds also relies on the first three being
// bits 0 to 2.
enum class Scope : uint8_t { Default, ListItem, Button, Table };

// Kinds of "nearest entry below" that each stack entry records: the four scopes,
// then special elements, the elements that stop the `li`/`dd`/`dt` search, and HTML
// elements (the end of a run of foreign elements).
constexpr int kBoundSpecial = 4;
constexpr int kBoundListWalk = 5;
constexpr int kBoundHtml = 6;
// The masks in OpenElement::ends and kHtmlEnds are one byte wide, so there is room for eight kinds
// at most.
constexpr int kBoundKinds = 7;

// An entry of the stack of open elements. It carries the facts about its element that the rules
// ask for, so they need not query the sink. describe() fills in everything but the bounds, which
// computeBounds sets once the entry has an index.
struct OpenElement {
  NodeId node;
  Atom local;
  Atom ns;
  /// The name as tokenized (lower case); differs from `local` for adjusted SVG names.
  Atom lowered;
  // Start tags and characters directly inside such an element follow the HTML rules although the
  // element itself is foreign; see useHtmlRules.
  bool htmlIntegrationPoint = false;
  // Like the HTML integration point, except that the start tags mglyph and malignmark still follow
  // the foreign rules.
  bool mathmlTextIntegrationPoint = false;
  /// Bit k set: this element is a boundary of kind k (see kBound*).
  uint8_t ends = 0;
  // bound[k] is the index of the nearest entry at or below this one whose bit k is set, or 0 if
  // there is none. With html, body, table and tr at 0 to 3, the table scope bound of tr is 2.
  std::array<uint32_t, kBoundKinds> bound{};

  bool isHtml(Atom name) const noexcept { return ns == atoms::ns_html && local == name; }
  bool isHtml() const noexcept { return ns == atoms::ns_html; }
};

/// An entry of the list of active formatting elements; a marker has no node.
struct FormattingEntry {
  // Replaced when the element is made again from its start tag, so the entry refers to the newest
  // copy.
  OptionalNodeId node;
  Atom local;
  /// The start tag's attributes: in source order in `savedAttributes_`, sorted by
  /// name at the same place in `sortedAttributes_`.
  uint32_t attrBegin = 0;
  // Entries hold an offset and a count rather than pointers, because both attribute vectors grow
  // and may move their storage.
  uint32_t attrCount = 0;
  // Hash of the name, the sorted attributes and the number of markers before the entry. Different
  // start tags may collide, so sameFormatting has the last word.
  uint64_t signature = 0;
  /// The shortest markup that writes an element made from the start tag: its start
  /// and end tags with the attributes (names and unescaped values, quoted).
  uint64_t markupBytes = 0;
  bool isMarker() const noexcept { return !node; }
};

// Tests single bytes, so a space character outside ASCII, such as a no-break space, counts as
// ordinary text.
constexpr bool isWhitespace(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Indexed by the unsigned byte value. A char must be cast to unsigned char first, since a byte
// above 0x7F may be negative as a plain char.
constexpr std::array<bool, 256> kWhitespace = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = isWhitespace(static_cast<char>(c));
  return t;
}();

// Perf: the white space between tags (indentation, mostly) is most of the character
// tokens of a template; it is scanned sixteen bytes at a time.
size_t whitespacePrefix(std::string_view s) noexcept {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                cr = _mm_set1_epi8('\r'), ff = _mm_set1_epi8('\f');
  // Loads whole blocks of 16 only, so it does not read past the end; the scalar loop below
  // finishes the remaining 0 to 15 bytes.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                                 _mm_cmpeq_epi8(v, ff)));
    // The mask has one bit per byte, set for white space. Inverted and cut to 16 bits, its lowest
    // set bit marks the first other byte: for a line feed, two spaces and then a letter, the low
    // bits are 0111, inverted 1000, and the count of trailing zeros is 3.
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
    // The test for zero is required, as __builtin_ctz is undefined for 0. Zero means that the
    // whole block was white space.
    if (other != 0) return i + static_cast<size_t>(__builtin_ctz(other));
  }
#endif
  while (i < n && kWhitespace[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

// Also true for an empty string, where both sides are 0.
bool allWhitespace(std::string_view s) noexcept { return whitespacePrefix(s) == s.size(); }

// Folds both sides, so the prefix may be given in any case, unlike the entries of
// kQuirksPublicPrefixes. The length test keeps a string shorter than the prefix from matching.
bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && equalsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

// A pointer difference within the static atom array, so it has a meaning only for static atoms.
// Callers test isStatic() first.
size_t staticIndex(Atom a) noexcept { return static_cast<size_t>(a.entry() - atom_detail::kStatic); }

// --- name adjustments in foreign content ------------------------------------------

struct Rename {
  // Indexes into the static names rather than atoms, which lets the lookup tables be computed at
  // compile time.
  atom_detail::StaticIndex from, to;
};

using atom_detail::StaticIndex;
namespace ad = atom_detail;

// From the lower-case name that the tokenizer delivers to the mixed-case SVG spelling.
// insertForeign applies it to SVG elements only and keeps the lower-case name in the stack entry,
// so that end tags still find the element.
constexpr Rename kSvgTagRenames[] = {
    {ad::altglyph, ad::altGlyph},
    {ad::altglyphdef, ad::altGlyphDef},
    {ad::altglyphitem, ad::altGlyphItem},
    {ad::animatecolor, ad::animateColor},
    {ad::animatemotion, ad::animateMotion},
    {ad::animatetransform, ad::animateTransform},
    {ad::clippath, ad::clipPath},
    {ad::feblend, ad::feBlend},
    {ad::fecolormatrix, ad::feColorMatrix},
    {ad::fecomponenttransfer, ad::feComponentTransfer},
    {ad::fecomposite, ad::feComposite},
    {ad::feconvolvematrix, ad::feConvolveMatrix},
    {ad::fediffuselighting, ad::feDiffuseLighting},
    {ad::fedisplacementmap, ad::feDisplacementMap},
    {ad::fedistantlight, ad::feDistantLight},
    {ad::fedropshadow, ad::feDropShadow},
    {ad::feflood, ad::feFlood},
    {ad::fefunca, ad::feFuncA},
    {ad::fefuncb, ad::feFuncB},
    {ad::fefuncg, ad::feFuncG},
    {ad::fefuncr, ad::feFuncR},
    {ad::fegaussianblur, ad::feGaussianBlur},
    {ad::feimage, ad::feImage},
    {ad::femerge, ad::feMerge},
    {ad::femergenode, ad::feMergeNode},
    {ad::femorphology, ad::feMorphology},
    {ad::feoffset, ad::feOffset},
    {ad::fepointlight, ad::fePointLight},
    {ad::fespecularlighting, ad::feSpecularLighting},
    {ad::fespotlight, ad::feSpotLight},
    {ad::fetile, ad::feTile},
    {ad::feturbulence, ad::feTurbulence},
    {ad::foreignobject, ad::foreignObject},
    {ad::glyphref, ad::glyphRef},
    {ad::lineargradient, ad::linearGradient},
    {ad::radialgradient, ad::radialGradient},
    {ad::textpath, ad::textPath},
};

// Applied by foreignAttributes to the attributes of SVG elements. A name that is not listed stays
// as written.
constexpr Rename kSvgAttributeRenames[] = {
    {ad::attributename, ad::attributeName},
    {ad::attributetype, ad::attributeType},
    {ad::basefrequency, ad::baseFrequency},
    {ad::baseprofile, ad::baseProfile},
    {ad::calcmode, ad::calcMode},
    {ad::clippathunits, ad::clipPathUnits},
    {ad::diffuseconstant, ad::diffuseConstant},
    {ad::edgemode, ad::edgeMode},
    {ad::filterunits, ad::filterUnits},
    {ad::glyphref, ad::glyphRef},
    {ad::gradienttransform, ad::gradientTransform},
    {ad::gradientunits, ad::gradientUnits},
    {ad::kernelmatrix, ad::kernelMatrix},
    {ad::kernelunitlength, ad::kernelUnitLength},
    {ad::keypoints, ad::keyPoints},
    {ad::keysplines, ad::keySplines},
    {ad::keytimes, ad::keyTimes},
    {ad::lengthadjust, ad::lengthAdjust},
    {ad::limitingconeangle, ad::limitingConeAngle},
    {ad::markerheight, ad::markerHeight},
    {ad::markerunits, ad::markerUnits},
    {ad::markerwidth, ad::markerWidth},
    {ad::maskcontentunits, ad::maskContentUnits},
    {ad::maskunits, ad::maskUnits},
    {ad::numoctaves, ad::numOctaves},
    {ad::pathlength, ad::pathLength},
    {ad::patterncontentunits, ad::patternContentUnits},
    {ad::patterntransform, ad::patternTransform},
    {ad::patternunits, ad::patternUnits},
    {ad::pointsatx, ad::pointsAtX},
    {ad::pointsaty, ad::pointsAtY},
    {ad::pointsatz, ad::pointsAtZ},
    {ad::preservealpha, ad::preserveAlpha},
    {ad::preserveaspectratio, ad::preserveAspectRatio},
    {ad::primitiveunits, ad::primitiveUnits},
    {ad::refx, ad::refX},
    {ad::refy, ad::refY},
    {ad::repeatcount, ad::repeatCount},
    {ad::repeatdur, ad::repeatDur},
    {ad::requiredextensions, ad::requiredExtensions},
    {ad::requiredfeatures, ad::requiredFeatures},
    {ad::specularconstant, ad::specularConstant},
    {ad::specularexponent, ad::specularExponent},
    {ad::spreadmethod, ad::spreadMethod},
    {ad::startoffset, ad::startOffset},
    {ad::stddeviation, ad::stdDeviation},
    {ad::stitchtiles, ad::stitchTiles},
    {ad::surfacescale, ad::surfaceScale},
    {ad::systemlanguage, ad::systemLanguage},
    {ad::tablevalues, ad::tableValues},
    {ad::targetx, ad::targetX},
    {ad::targety, ad::targetY},
    {ad::textlength, ad::textLength},
    {ad::viewbox, ad::viewBox},
    {ad::viewtarget, ad::viewTarget},
    {ad::xchannelselector, ad::xChannelSelector},
    {ad::ychannelselector, ad::yChannelSelector},
    {ad::zoomandpan, ad::zoomAndPan},
};

// Spreads the pairs into an array indexed by the old name, so that a rename costs one lookup
// instead of a search. The value 0 means that the name is not renamed, so static name 0 cannot be
// the target of a rename.
template <size_t N>
constexpr std::array<uint16_t, ad::kStaticCount> makeRenameTable(const Rename (&renames)[N]) {
  std::array<uint16_t, ad::kStaticCount> t{};
  for (const Rename& r : renames) t[r.from] = static_cast<uint16_t>(r.to);
  return t;
}

constexpr auto kSvgTagTable = makeRenameTable(kSvgTagRenames);
constexpr auto kSvgAttributeTable = makeRenameTable(kSvgAttributeRenames);

// A name outside the static set cannot be in the table and comes back unchanged. For viewbox the
// table holds the index of viewBox; for a static name without a rename it holds 0 and the name is
// returned as it is.
Atom renamed(const std::array<uint16_t, ad::kStaticCount>& table, Atom name) noexcept {
  if (!name.isStatic()) return name;
  uint16_t to = table[staticIndex(name)];
  return to == 0 ? name : Atom(&ad::kStatic[to]);
}

// Pairs an attribute name as tokenized with the prefix, namespace and local name that it gets on a
// foreign element.
struct ForeignAttribute {
  Atom written;
  QualifiedName name;
};

// Used for MathML and SVG alike. A plain xmlns gets the namespace but no prefix, while in
// xmlns_xlink the word xlink is the local name and xmlns the prefix.
const ForeignAttribute kForeignAttributes[] = {
    {atoms::xlink_actuate, {atoms::xlink, atoms::ns_xlink, atoms::actuate}},
    {atoms::xlink_arcrole, {atoms::xlink, atoms::ns_xlink, atoms::arcrole}},
    {atoms::xlink_href, {atoms::xlink, atoms::ns_xlink, atoms::href}},
    {atoms::xlink_role, {atoms::xlink, atoms::ns_xlink, atoms::role}},
    {atoms::xlink_show, {atoms::xlink, atoms::ns_xlink, atoms::show}},
    {atoms::xlink_title, {atoms::xlink, atoms::ns_xlink, atoms::title}},
    {atoms::xlink_type, {atoms::xlink, atoms::ns_xlink, atoms::type}},
    {atoms::xml_lang, {atoms::xml, atoms::ns_xml, atoms::lang}},
    {atoms::xml_space, {atoms::xml, atoms::ns_xml, atoms::space}},
    {atoms::xmlns, {Atom(), atoms::ns_xmlns, atoms::xmlns}},
    {atoms::xmlns_xlink, {atoms::xmlns, atoms::ns_xmlns, atoms::xlink}},
};

// --- doctype quirks ------------------------------------------------------------------

constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

// https://html.spec.whatwg.org/multipage/parsing.html#the-initial-insertion-mode
// The quirks mode that a DOCTYPE token selects.
QuirksMode doctypeQuirks(const DoctypeData& t) {
  // A flagged token or another name selects quirks before the identifiers are looked at. The
  // comparison is exact, so the name must arrive in lower case.
  if (t.forceQuirks || t.name != "html") return QuirksMode::Quirks;
  std::string_view pub = t.publicId;
  std::string_view sys = t.systemId;
  if (t.hasPublicId) {
    // These three must match as a whole, in contrast to the prefixes below.
    if (equalsIgnoringAsciiCase(pub, "-//W3O//DTD W3 HTML Strict 3.0//EN//") ||
        equalsIgnoringAsciiCase(pub, "-/W3C/DTD HTML 4.0 Transitional/EN") || equalsIgnoringAsciiCase(pub, "HTML"))
      return QuirksMode::Quirks;
    // Perf: the identifier is lower-cased once (as far as the longest prefix
    // reaches) and each prefix compared byte for byte.
    constexpr size_t kLongest = [] {
      // Computed from the table at compile time, so the buffer below grows by itself when a longer
      // prefix is added.
      size_t longest = 0;
      for (std::string_view prefix : kQuirksPublicPrefixes) longest = std::max(longest, prefix.size());
      return longest;
    }();
    // Filled up to n only and not terminated; the view made from it carries the length.
    char lower[kLongest];
    const size_t n = std::min(pub.size(), kLongest);
    // Only the identifier is folded here, so the entries of the prefix table have to be in lower
    // case.
    for (size_t i = 0; i < n; ++i) lower[i] = toLowerAscii(pub[i]);
    const std::string_view head(lower, n);
    for (std::string_view prefix : kQuirksPublicPrefixes)
      if (head.starts_with(prefix)) return QuirksMode::Quirks;
  }
  if (t.hasSystemId && equalsIgnoringAsciiCase(sys, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd"))
    return QuirksMode::Quirks;
  // Reached when no quirks prefix matched. An HTML 4.01 Frameset or Transitional identifier gives
  // Quirks without a system identifier and LimitedQuirks with one; the two XHTML 1.0 identifiers
  // give LimitedQuirks in both cases.
  if (t.hasPublicId) {
    bool html401 = startsWithIgnoreCase(pub, "-//W3C//DTD HTML 4.01 Frameset//") ||
                   startsWithIgnoreCase(pub, "-//W3C//DTD HTML 4.01 Transitional//");
    if (html401 && !t.hasSystemId) return QuirksMode::Quirks;
    if (startsWithIgnoreCase(pub, "-//W3C//DTD XHTML 1.0 Frameset//") ||
        startsWithIgnoreCase(pub, "-//W3C//DTD XHTML 1.0 Transitional//"))
      return QuirksMode::LimitedQuirks;
    if (html401) return QuirksMode::LimitedQuirks;
  }
  return QuirksMode::NoQuirks;
}

// Makes a tag token without attributes for the builder to feed to itself, as bodyEndTag does when
// it treats a br end tag as a start tag.
Token makeTag(TokenType type, Atom name) {
  Token t;
  t.type = type;
  t.tagName = name;
  return t;
}

// The boundary kinds (bit k = kind k, see kBound*) of each HTML element name.
constexpr std::array<uint8_t, ad::kStaticCount> makeHtmlEnds() {
  std::array<uint8_t, ad::kStaticCount> t{};
  for (size_t i = 0; i < ad::kStaticCount; ++i) {
    uint16_t f = tags::detail::kTable[i];
    // Set for all HTML names, so that bound[kBoundHtml] leads straight to the nearest HTML entry
    // below a run of foreign elements.
    uint8_t mask = 1u << kBoundHtml;
    if (f & kScopeBoundary) mask |= 0b0111;  // default, list item and button scope
    // With this, an li end tag inside a nested ul that has no li open does not reach the li around
    // that ul.
    if (i == ad::ol || i == ad::ul) mask |= 1u << int(Scope::ListItem);
    if (i == ad::button) mask |= 1u << int(Scope::Button);
    // Table scope has its own short list and does not take part in the general boundary flag
    // above, so it looks through cells and captions.
    if (i == ad::html || i == ad::table || i == ad::template_) mask |= 1u << int(Scope::Table);
    if (f & kSpecial) {
      mask |= 1u << kBoundSpecial;
      // These three are special, but the search for an li, dd or dt to close looks through them.
      // An li start tag inside a div inside an li therefore closes the outer li, div included.
      if (i != ad::address && i != ad::div && i != ad::p) mask |= 1u << kBoundListWalk;
    }
    t[i] = mask;
  }
  return t;
}
constexpr auto kHtmlEnds = makeHtmlEnds();

// --- the builder ----------------------------------------------------------------------

class Builder {
 public:
  // The input is kept as a view and the sink as a reference, so both must outlive the builder.
  Builder(std::string_view input, AtomTable& atoms, TreeSink& sink, const TreeBuilderSettings& settings)
      : tokenizer_(input, atoms),
        sink_(sink),
        scripting_(settings.scripting),
        reopenBudget_(settings.maxReopenedBytes),
        input_(input) {
    // Must be set before setUpFragment, which appends the root element to it.
    document_ = sink_.documentNode();
    // The tokenizer wants the blocks before its first token and keeps the span, so the settings'
    // storage must last for the whole build.
    if (!settings.codeBlocks.empty()) tokenizer_.setCodeBlocks(settings.codeBlocks);
    if (settings.contextElement) setUpFragment(*settings.contextElement, settings.contextName);
  }

  void run() {
    for (;;) {
      const Token& next = tokenizer_.next();
      // Set by pre, listing and textarea start tags to drop one newline that follows directly. The
      // flag falls with whatever token comes next, so a newline after a further tag inside the pre
      // is kept.
      if (skipNewline_) {
        skipNewline_ = false;
        // front() relies on character tokens holding at least one byte.
        if (next.type == TokenType::Character && next.data.front() == '\n') {
          if (next.data.size() == 1) continue;
          // The tokenizer hands out a const token, so the newline is cut off a copy.
          Token rest = next;
          rest.data.remove_prefix(1);
          dispatch(rest);
          continue;
        }
      }
      dispatch(next);
      // stopped_ is set by handlers of the end-of-file token. reopenLimitReached_ ends the loop
      // earlier and leaves the tree as built so far; the elements still open are popped below in
      // both cases.
      if (next.type == TokenType::EndOfFile || stopped_ || reopenLimitReached_) break;
    }
    // https://html.spec.whatwg.org/multipage/parsing.html#stop-parsing
    // "Pop all the nodes off the stack of open elements."
    while (!stack_.empty()) pop();
  }

  bool reopenLimitReached() const noexcept { return reopenLimitReached_; }

 private:
  // --- set-up ----------------------------------------------------------------------

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-html-fragments
  void setUpFragment(NodeId context, const QualifiedName& name) {
    // The context element does not go on the stack. context_ stands in for the root html element,
    // at index 0, in adjustedCurrent and resetInsertionMode.
    fragment_ = true;
    context_ = describe(context, name.local, name.ns, {});
    // Puts the tokenizer into the state that the context's own start tag would have led to. Only
    // HTML contexts count: the content of an SVG title or style is tokenized as ordinary markup.
    if (name.ns == atoms::ns_html) {
      Atom n = name.local;
      if (n == atoms::title || n == atoms::textarea) tokenizer_.setState(TokenizerState::RCDATA);
      else if (n == atoms::style || n == atoms::xmp || n == atoms::iframe || n == atoms::noembed ||
               n == atoms::noframes || (n == atoms::noscript && scripting_))
        tokenizer_.setState(TokenizerState::RAWTEXT);
      else if (n == atoms::script) tokenizer_.setState(TokenizerState::ScriptData);
      else if (n == atoms::plaintext) tokenizer_.setState(TokenizerState::PLAINTEXT);
    }
    // The root is made without a token, so a fragment skips the Initial and BeforeHtml modes and
    // starts with one element open.
    NodeId root = sink_.createElement(QualifiedName::html(atoms::html), {}, {});
    sink_.appendChild(document_, NodeOrText::ofNode(root));
    push(describe(root, atoms::html, atoms::ns_html, {}));
    // Has to come before resetInsertionMode, which reads the top of templateModes_ when the
    // context is a template.
    if (context_.isHtml(atoms::template_)) templateModes_.push_back(InsertionMode::InTemplate);
    resetInsertionMode();
    // With a foreign context the tokenizer must know before the first token, or a CDATA section at
    // the very start would not be recognised.
    updateForeign();
  }

  // Builds a stack entry without pushing it. The lower-case name defaults to the local name, which
  // is right where no case was adjusted. Attributes matter only for a MathML annotation-xml
  // element, so callers that make HTML elements pass none.
  OpenElement describe(NodeId node, Atom local, Atom ns, AttributeList attributes,
                       Atom lowered = Atom()) const {
    OpenElement e{node, local, ns, lowered.empty() ? local : lowered};
    if (ns == atoms::ns_mathml) {
      uint16_t f = flags(local);
      // annotation-xml is left out because its encoding attribute decides what it is, just below.
      e.mathmlTextIntegrationPoint = (f & kMathSpecial) && local != atoms::annotation_xml;
      if (local == atoms::annotation_xml) {
        for (const Attribute& a : attributes) {
          // The whole value has to match, in any case: a value with a charset parameter after
          // text/html makes no integration point.
          if (a.name.local == atoms::encoding && a.name.ns.empty() &&
              (equalsIgnoringAsciiCase(a.value, "text/html") || equalsIgnoringAsciiCase(a.value, "application/xhtml+xml")))
            e.htmlIntegrationPoint = true;
        }
      }
    } else if (ns == atoms::ns_svg) {
      e.htmlIntegrationPoint = is(local, kSvgSpecial);
    }
    e.ends = endsMask(e);
    return e;
  }

  // --- the stack of open elements ------------------------------------------------------
  //
  // Every entry knows, for each kind of scope, the index of the nearest entry at or
  // below it that ends that scope, and the builder keeps the stack indexes of the open
  // HTML elements per name. Scope tests and the searches of "any other end tag", `li`
  // and "reset the insertion mode" are then a comparison of two indexes instead of a
  // walk down a stack that may be a million entries deep.

  static constexpr uint32_t kNotOnStack = UINT32_MAX;

  // Returns the ascending stack indexes of the open HTML elements of this name and creates the
  // list on first use. Static names take an array lookup, others a hash lookup by atom entry.
  std::vector<uint32_t>& positionsOf(Atom local) {
    if (local.isStatic()) {
      uint16_t& slot = staticSlots_[staticIndex(local)];
      // Slots hold the list number plus one, so the zero-filled array says that no list exists
      // yet. The first name used gets slot value 1 and list 0.
      if (slot == 0) {
        staticPositions_.emplace_back();  // never reallocates: reserved for every name
        slot = static_cast<uint16_t>(staticPositions_.size());
      }
      return staticPositions_[slot - 1];
    }
    return dynamicPositions_[local.entry()];
  }
  // The read-only lookup creates nothing. A name that was not opened so far gives nullptr and a
  // name whose elements are closed again gives an empty list, so callers test for both.
  const std::vector<uint32_t>* findPositions(Atom local) const {
    if (local.isStatic()) {
      const uint16_t slot = staticSlots_[staticIndex(local)];
      return slot == 0 ? nullptr : &staticPositions_[slot - 1];
    }
    auto it = dynamicPositions_.find(local.entry());
    return it == dynamicPositions_.end() ? nullptr : &it->second;
  }
  /// The index of the topmost open HTML element named `local`, or -1.
  int64_t topmost(Atom local) const {
    // The lists ascend, so the last value is the topmost element. The -1 loses against a real
    // index in std::max, which resetInsertionMode and the heading search make use of.
    const std::vector<uint32_t>* p = findPositions(local);
    return p == nullptr || p->empty() ? -1 : static_cast<int64_t>(p->back());
  }
  /// The lower-case name under which a foreign element is found by end tags.
  std::vector<uint32_t>& foreignPositionsOf(Atom lowered) { return foreignPositions_[lowered.entry()]; }
  // Decides in one place which list an entry is recorded in: HTML elements by local name, MathML
  // and SVG elements together by lower-case name. A foreignObject is thus filed under
  // foreignobject. What records a position and what removes it must both go through here.
  std::vector<uint32_t>& positionsFor(const OpenElement& e) {
    return e.isHtml() ? positionsOf(e.local) : foreignPositionsOf(e.lowered);
  }

  // Records where a node is on the stack, or kNotOnStack, in a table indexed by node id. This
  // makes the question whether a node is open a single read.
  void setStackPos(NodeId id, uint32_t pos) {
    size_t i = id.value();
    if (i >= stackPos_.size()) [[unlikely]]
      growStackPos(i);
    stackPos_[i] = pos;
  }
  // Perf: out of line, so that setStackPos stays small enough to inline.
  [[gnu::noinline]] void growStackPos(size_t i) {
    // At least doubles, so that rising ids do not cause a copy each time: id 100 with 64 slots
    // gives 128 slots. New slots say that their node is not open.
    stackPos_.resize(std::max<size_t>(i + 1, stackPos_.size() * 2), kNotOnStack);
  }
  // An id beyond the table belongs to a node that was not pushed, so it counts as not open.
  uint32_t stackPos(NodeId id) const {
    size_t i = id.value();
    return i < stackPos_.size() ? stackPos_[i] : kNotOnStack;
  }
  bool isOnStack(NodeId id) const { return stackPos(id) != kNotOnStack; }
  /// The index of `node` in the stack; the stack size when it is not open.
  size_t stackIndex(NodeId node) const {
    uint32_t p = stackPos(node);
    return p == kNotOnStack ? stack_.size() : p;
  }

  // HTML elements take their mask from the precomputed table; an HTML name outside the static set,
  // such as a custom element, ends nothing but a run of foreign elements. A foreign element that
  // is not special ends nothing at all.
  static uint8_t endsMask(const OpenElement& e) {
    uint16_t f = flags(e.local);
    auto bit = [](int kind) { return static_cast<uint8_t>(1u << kind); };
    if (e.ns == atoms::ns_html) return e.local.isStatic() ? kHtmlEnds[staticIndex(e.local)] : bit(kBoundHtml);
    bool special = (e.ns == atoms::ns_mathml && (f & kMathSpecial)) || (e.ns == atoms::ns_svg && (f & kSvgSpecial));
    if (!special) return 0;
    // Table scope is left out, so it looks through foreign elements, and so is kBoundHtml, which
    // has to lead to the nearest HTML entry.
    return bit(int(Scope::Default)) | bit(int(Scope::ListItem)) | bit(int(Scope::Button)) | bit(kBoundSpecial) |
           bit(kBoundListWalk);
  }
  // Works from the entry below, whose bounds must already be right. Several entries therefore have
  // to be recomputed from the bottom up.
  void computeBounds(size_t index) {
    OpenElement& e = stack_[index];
    static constexpr std::array<uint32_t, kBoundKinds> kNone{};
    const std::array<uint32_t, kBoundKinds>& below = index > 0 ? stack_[index - 1].bound : kNone;
    uint32_t self = static_cast<uint32_t>(index);
    // An entry is its own nearest boundary for the kinds it ends and inherits the rest. With a p
    // at 2 and a b at 3, the b is not special and takes 2 as its special bound from the p.
    for (int k = 0; k < kBoundKinds; ++k) e.bound[k] = (e.ends >> k) & 1 ? self : below[k];
  }
  /// Moves the recorded index of the entry now at `index` from `from` to `index`.
  void renumber(size_t index, uint32_t from) {
    OpenElement& e = stack_[index];
    std::vector<uint32_t>& positions = positionsFor(e);
    // Overwriting in place keeps the list sorted, because the entry moves down by one and the
    // index it takes has been freed before. moveUpInStack sees to that order.
    positions[slotOf(positions, from)] = static_cast<uint32_t>(index);
    setStackPos(e.node, static_cast<uint32_t>(index));
  }
  /// The slot of `value` in sorted `positions`.
  static size_t slotOf(const std::vector<uint32_t>& positions, uint32_t value) {
    auto it = std::lower_bound(positions.begin(), positions.end(), value);
    // A miss means that the position lists and the stack have come apart.
    VELARN_CHECK(it != positions.end() && *it == value, "no parent ElemInfo");
    return static_cast<size_t>(it - positions.begin());
  }
  // Has to run while the list still holds the old index, so it precedes the renumbering of the
  // neighbours.
  void erasePosition(const OpenElement& e, uint32_t value) {
    std::vector<uint32_t>& positions = positionsFor(e);
    positions.erase(positions.begin() + static_cast<ptrdiff_t>(slotOf(positions, value)));
  }
  // Keeps the ascending order that topmost and slotOf depend on.
  void insertPosition(const OpenElement& e, uint32_t value) {
    std::vector<uint32_t>& positions = positionsFor(e);
    positions.insert(std::lower_bound(positions.begin(), positions.end(), value), value);
  }
  /// Recomputes the bounds from `index` up, stopping where they no longer change.
  void updateBoundsFrom(size_t index) {
    for (size_t i = index; i < stack_.size(); ++i) {
      std::array<uint32_t, kBoundKinds> old = stack_[i].bound;
      computeBounds(i);
      // An entry's bounds depend only on its own mask and the entry below, so once they come out
      // unchanged nothing above can change. The first entry is exempt: it may have just been put
      // there with bounds from its old place, and comparing with those says nothing about the
      // entries above.
      if (i > index && stack_[i].bound == old) break;
    }
  }

  // Updates the stack, the bounds, the node's position and the list of its name together. The node
  // must not be open already, as the table holds one position per node.
  void push(const OpenElement& e) {
    uint32_t index = static_cast<uint32_t>(stack_.size());
    stack_.push_back(e);
    computeBounds(index);
    setStackPos(e.node, index);
    // The new index is the highest on the stack, so appending keeps the list sorted.
    positionsFor(e).push_back(index);
  }
  void pop() {
    VELARN_CHECK(!stack_.empty(), "no parent ElemInfo");
    const OpenElement& top = stack_.back();
    // The top entry has the highest index, so its record is the last one of its list and needs no
    // search.
    positionsFor(top).pop_back();
    // Node and option test are taken now, because the reference to the top entry dies with
    // pop_back.
    const NodeId node = top.node;
    const bool option = top.isHtml(atoms::option);
    stack_.pop_back();
    setStackPos(node, kNotOnStack);
    sink_.pop(node);
    // https://html.spec.whatwg.org/multipage/form-elements.html#the-option-element
    // "When an option element is popped off the stack of open elements of an HTML
    // parser, … run maybe clone an option into selectedcontent given the option."
    if (option) sink_.maybeCloneOptionIntoSelectedContent(node);
  }
  // Closes one element in the middle of the stack while those above it stay open and move down by
  // one. Used for a form, a superseded a element and the head that afterHead reopens for one
  // token.
  void removeFromStack(size_t index) {
    std::vector<uint32_t> one{static_cast<uint32_t>(index)};
    removeManyFromStack(one);
  }
  /// Removes the entries at the (ascending) indexes in one pass over the stack above
  /// the lowest of them.
  void removeManyFromStack(const std::vector<uint32_t>& indexes) {
    if (indexes.empty()) return;
    size_t lowest = indexes.front();
    // The recorded positions at or above `lowest` are the tail of each name's list:
    // drop them from the top down, compact the stack, and record them again.
    for (size_t i = stack_.size(); i-- > lowest;) positionsFor(stack_[i]).pop_back();
    // Entries are moved down over the gaps in one pass. With six entries and the indexes 2 and 4,
    // entries 3 and 5 end up at 2 and 3 and the size becomes 4.
    size_t write = lowest;
    size_t next = 0;
    for (size_t read = lowest; read < stack_.size(); ++read) {
      // A single cursor is enough because the indexes ascend; an unsorted list would leave entries
      // behind.
      if (next < indexes.size() && indexes[next] == read) {
        ++next;
        setStackPos(stack_[read].node, kNotOnStack);
        sink_.pop(stack_[read].node);
        continue;
      }
      if (write != read) stack_[write] = stack_[read];
      ++write;
    }
    stack_.erase(stack_.begin() + static_cast<ptrdiff_t>(write), stack_.end());
    // Upwards, so that the lists ascend again and each entry's bounds are computed from a finished
    // entry below.
    for (size_t i = lowest; i < stack_.size(); ++i) {
      positionsFor(stack_[i]).push_back(static_cast<uint32_t>(i));
      setStackPos(stack_[i].node, static_cast<uint32_t>(i));
      computeBounds(i);
    }
  }
  /// Moves the entry at `from` up to `to` (from < to); the entries between move down
  /// one place and the ones above `to` keep their indexes.
  void moveUpInStack(size_t from, size_t to) {
    // Copied because the shift overwrites its slot. Moving index 2 to 4 in a stack of A, B, C, D,
    // E puts D at 2, E at 3 and C at 4.
    OpenElement moving = stack_[from];
    // Comes before the shift: if the next entry has the same name, it is about to take this index,
    // and the list would hold it twice.
    erasePosition(moving, static_cast<uint32_t>(from));
    for (size_t i = from; i < to; ++i) {
      stack_[i] = stack_[i + 1];
      renumber(i, static_cast<uint32_t>(i + 1));
    }
    stack_[to] = moving;
    insertPosition(moving, static_cast<uint32_t>(to));
    setStackPos(moving.node, static_cast<uint32_t>(to));
    // Bounds follow once the entries are all in place, again from the bottom up. updateBoundsFrom
    // then handles the moved entry and whatever above it is affected.
    for (size_t i = from; i < to; ++i) computeBounds(i);
    updateBoundsFrom(to);
  }
  /// Puts `fresh` (same name) in the place of the entry at `index`.
  void replaceInStack(size_t index, NodeId fresh) {
    // Since the name is the same, the mask, the bounds and the position lists stay valid; only the
    // node and its recorded position change.
    NodeId old = stack_[index].node;
    stack_[index].node = fresh;
    setStackPos(old, kNotOnStack);
    setStackPos(fresh, static_cast<uint32_t>(index));
    // The old node leaves the stack here, so the sink is told as for an ordinary pop.
    sink_.pop(old);
  }

  // Needs a non-empty stack. The reference is good until the next push or pop.
  const OpenElement& current() const {
    VELARN_CHECK(!stack_.empty(), "no parent ElemInfo");
    return stack_.back();
  }
  // With nothing but the root open in a fragment, the context element answers instead, which is
  // how content parsed for an svg context gets the foreign rules from the start.
  const OpenElement& adjustedCurrent() const {
    if (fragment_ && stack_.size() == 1) return context_;
    return current();
  }
  // Answers false for an empty stack, where current() must not be called.
  bool currentIs(Atom name) const { return !stack_.empty() && current().isHtml(name); }
  // With an empty stack the searches by name give -1, so the 0 returned here does not pass for an
  // element in scope.
  uint32_t topBound(int kind) const { return stack_.empty() ? 0 : stack_.back().bound[kind]; }

  /// Pops entries until the stack has `size` entries.
  void popTo(size_t size) {
    while (stack_.size() > size) pop();
  }
  // Closes the topmost element of that name and what is above it: with a p at 3 in a stack of six,
  // the entries 5, 4 and 3 go. Does nothing if no such element is open, and does not look at
  // scopes, which callers check.
  void popUntil(Atom name) {
    int64_t top = topmost(name);
    if (top >= 0) popTo(static_cast<size_t>(top));
  }
  // The level does not matter, so an h2 end tag closes an open h1.
  int64_t topmostHeading() const {
    int64_t top = -1;
    for (Atom h : {atoms::h1, atoms::h2, atoms::h3, atoms::h4, atoms::h5, atoms::h6}) top = std::max(top, topmost(h));
    return top;
  }
  void popUntilHeading() {
    int64_t top = topmostHeading();
    if (top >= 0) popTo(static_cast<size_t>(top));
  }
  bool hasTemplateOnStack() const { return topmost(atoms::template_) >= 0; }

  // For searches going up the stack, as the adoption agency needs; the recorded bounds answer only
  // for the nearest special element going down.
  static bool isSpecialElement(const OpenElement& e) {
    uint16_t f = flags(e.local);
    if (e.ns == atoms::ns_html) return f & kSpecial;
    if (e.ns == atoms::ns_mathml) return f & kMathSpecial;
    if (e.ns == atoms::ns_svg) return f & kSvgSpecial;
    return false;
  }
  // https://html.spec.whatwg.org/multipage/parsing.html#has-an-element-in-scope
  bool inScope(Atom name, Scope scope = Scope::Default) const {
    // In scope means that no boundary of that scope is above the topmost element of the name. With
    // html, body, p and button at 0 to 3, p is at 2 and the button scope bound is 3, so p is out
    // of button scope, while the button does not hide it in default scope.
    int64_t top = topmost(name);
    // Equality counts as in scope, because the element looked for may itself be a boundary, as a
    // button is in button scope.
    return top >= 0 && top >= topBound(static_cast<int>(scope));
  }
  bool headingInScope() const {
    int64_t top = topmostHeading();
    return top >= 0 && top >= topBound(static_cast<int>(Scope::Default));
  }
  // The same test for one particular node, where an element of the same name would not do: the
  // form pointer and the formatting element of the adoption agency.
  bool nodeInScope(NodeId node) const {
    uint32_t p = stackPos(node);
    return p != kNotOnStack && p >= topBound(static_cast<int>(Scope::Default));
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#generate-implied-end-tags
  void generateImpliedEndTags(Atom except = Atom()) {
    // Stops at the first element of another kind, even if closable ones are open below it. The
    // default argument, an empty name, spares nothing.
    while (!stack_.empty() && current().isHtml() && is(current().local, kImpliedEnd) && current().local != except)
      pop();
  }
  void generateImpliedEndTagsThoroughly() {
    while (!stack_.empty() && current().isHtml() && is(current().local, kImpliedEndThorough)) pop();
  }
  // Expects an open p: closePIfInButtonScope has checked for one, and bodyEndTag makes one first
  // if needed. Elements still open above the p are an error but are closed with it.
  void closePElement() {
    generateImpliedEndTags(atoms::p);
    if (!currentIs(atoms::p)) error("unexpected-end-tag");
    popUntil(atoms::p);
  }
  void closePIfInButtonScope() {
    if (inScope(atoms::p, Scope::Button)) closePElement();
  }
  // Pops down to the nearest HTML element with one of the names, which itself stays open. The
  // three lists used below include html, the bottom entry, so the loop finds an end.
  void clearStackBackTo(std::initializer_list<Atom> names) {
    for (;;) {
      const OpenElement& e = current();
      if (e.isHtml() && std::find(names.begin(), names.end(), e.local) != names.end()) return;
      pop();
    }
  }
  void clearToTableContext() { clearStackBackTo({atoms::table, atoms::template_, atoms::html}); }
  void clearToTableBodyContext() {
    clearStackBackTo({atoms::tbody, atoms::tfoot, atoms::thead, atoms::template_, atoms::html});
  }
  void clearToTableRowContext() { clearStackBackTo({atoms::tr, atoms::template_, atoms::html}); }

  // https://html.spec.whatwg.org/multipage/parsing.html#reset-the-insertion-mode-appropriately
  // Only the names below decide the mode, so the walk starts at the topmost of them.
  void resetInsertionMode() {
    // The list below must contain each name that the loop tests for, or the walk could start
    // beneath the element that decides.
    int64_t top = -1;
    for (Atom n : {atoms::td, atoms::th, atoms::tr, atoms::tbody, atoms::thead, atoms::tfoot, atoms::caption,
                   atoms::colgroup, atoms::table, atoms::template_, atoms::head, atoms::body, atoms::frameset,
                   atoms::html})
      top = std::max(top, topmost(n));
    for (int64_t i = top; i >= 0; --i) {
      bool last = i == 0;
      // In a fragment the bottom entry is the root html element, and the context is judged in its
      // place: a tr context gives InRow.
      const OpenElement& node = last && fragment_ ? context_ : stack_[static_cast<size_t>(i)];
      // Foreign elements decide nothing. They are stepped over, and a foreign context falls
      // through to InBody.
      if (!node.isHtml()) {
        if (last) break;
        continue;
      }
      Atom n = node.local;
      // A cell that is merely the context of a fragment is not on the stack and could not be
      // closed, so a td context ends up in InBody. The same goes for head below.
      if ((n == atoms::td || n == atoms::th) && !last) return setMode(InsertionMode::InCell);
      if (n == atoms::tr) return setMode(InsertionMode::InRow);
      if (n == atoms::tbody || n == atoms::thead || n == atoms::tfoot) return setMode(InsertionMode::InTableBody);
      if (n == atoms::caption) return setMode(InsertionMode::InCaption);
      if (n == atoms::colgroup) return setMode(InsertionMode::InColumnGroup);
      if (n == atoms::table) return setMode(InsertionMode::InTable);
      // The mode recorded for the innermost open template, which inTemplate keeps up to date with
      // the template's content.
      if (n == atoms::template_) return setMode(templateModes_.empty() ? InsertionMode::InBody : templateModes_.back());
      if (n == atoms::head && !last) return setMode(InsertionMode::InHead);
      if (n == atoms::body) return setMode(InsertionMode::InBody);
      if (n == atoms::frameset) return setMode(InsertionMode::InFrameset);
      // For the html element the mode depends on whether a head has been made yet.
      if (n == atoms::html) return setMode(head_ ? InsertionMode::AfterHead : InsertionMode::BeforeHead);
      if (last) break;
    }
    // Reached when none of the names is open or when the context decides nothing.
    setMode(InsertionMode::InBody);
  }
  void setMode(InsertionMode m) { mode_ = m; }

  // --- the list of active formatting elements -----------------------------------------

  // https://html.spec.whatwg.org/multipage/parsing.html#push-onto-the-list-of-active-formatting-elements
  void pushFormatting(NodeId node, const Token& t) {
    uint32_t begin = static_cast<uint32_t>(savedAttributes_.size());
    // Values are copied into the arena because the entry may be used again long after the
    // tokenizer has moved on from this token.
    for (const TokenAttribute& a : t.attributes) savedAttributes_.push_back({a.name, arena_.copy(a.value)});
    // Elements made again take the attributes in source order; entries are compared
    // with them sorted by name (the order of names in memory is not the same from one
    // call to the next, so it must never reach the tree).
    sortedAttributes_.insert(sortedAttributes_.end(), savedAttributes_.begin() + begin, savedAttributes_.end());
    // Sorts only the part just appended; the older entries keep their places.
    std::sort(sortedAttributes_.begin() + begin, sortedAttributes_.end(),
              [](const TokenAttribute& x, const TokenAttribute& y) {
                // std::less gives a total order for pointers into different objects, which the
                // built-in operator does not promise.
                return std::less<const AtomEntry*>()(x.name.entry(), y.name.entry());
              });
    // One offset serves both vectors, because they are filled here alone and by the same amount.
    // Neither is shortened when an entry leaves the list.
    FormattingEntry entry{node, t.tagName, begin, static_cast<uint32_t>(t.attributes.size())};
    // "<name" ">" "</name" ">", and ' name="value"' per attribute.
    entry.markupBytes = 2 * t.tagName.text().size() + 5;
    for (const TokenAttribute& a : t.attributes) entry.markupBytes += a.name.text().size() + a.value.size() + 4;
    // The signature (name, attributes, marker depth) counts equal entries after the
    // last marker, so the list is searched only when Noah's Ark applies.
    uint64_t signature = 0x9E3779B97F4A7C15ull * (markers_ + 1) ^ t.tagName.hash();
    // Goes through the sorted attributes, so two tags that differ only in attribute order get the
    // same signature.
    for (uint32_t i = 0; i < entry.attrCount; ++i) {
      const TokenAttribute& a = sortedAttributes_[begin + i];
      signature = (signature ^ a.name.hash()) * 0x100000001B3ull;
      signature = (signature ^ hash32(a.value)) * 0x100000001B3ull;
    }
    entry.signature = signature;
    // The number of listed entries with this signature. A signature seen for the first time starts
    // at 0.
    uint32_t& count = formattingCounts_[signature];
    // Three entries under one signature need not be equal, as hashes may collide, so the search
    // below confirms them before anything is removed.
    if (count >= 3) {
      // Noah's Ark: at most three equal entries after the last marker.
      int equal = 0;
      size_t earliest = formatting_.size();
      for (size_t i = formatting_.size(); i-- > 0;) {
        const FormattingEntry& e = formatting_[i];
        if (e.isMarker()) break;
        if (e.signature == signature && sameFormatting(e, entry)) {
          ++equal;
          earliest = i;
          // All entries counted under this signature have been seen, so there is no need to go on
          // to the marker.
          if (static_cast<uint32_t>(equal) == count) break;
        }
      }
      // The earliest of the equal entries goes. Erasing it lowers the same count from 3 to 2, and
      // the push below brings it back to 3.
      if (equal >= 3) eraseFormatting(earliest);
    }
    formatting_.push_back(entry);
    ++count;  // map entries are never erased, so the reference is still valid
  }
  // Keeps markers_ and formattingCounts_ in step with the list, so entries are to be removed
  // through here. The adoption agency is the exception: it swaps an entry for one with the same
  // signature.
  void eraseFormatting(size_t i) {
    const FormattingEntry& e = formatting_[i];
    if (e.isMarker()) {
      --markers_;
    } else {
      // Perf: a count that drops to zero stays in the map, sparing the next element
      // with that signature an allocation.
      auto it = formattingCounts_.find(e.signature);
      if (it != formattingCounts_.end() && it->second > 0) --it->second;
    }
    formatting_.erase(formatting_.begin() + static_cast<ptrdiff_t>(i));
  }
  // Compares the sorted attributes, so their order in the source does not matter. The nodes are
  // not compared.
  bool sameFormatting(const FormattingEntry& a, const FormattingEntry& b) const {
    if (a.local != b.local || a.attrCount != b.attrCount) return false;
    for (uint32_t i = 0; i < a.attrCount; ++i) {
      const TokenAttribute& x = sortedAttributes_[a.attrBegin + i];
      const TokenAttribute& y = sortedAttributes_[b.attrBegin + i];
      if (x.name != y.name || x.value != y.value) return false;
    }
    return true;
  }
  // Shields what follows from the entries before it: they are not reopened past the marker, and
  // since markers_ enters the signature, three b elements outside a cell do not count against
  // those inside.
  void pushMarker() {
    formatting_.push_back(FormattingEntry{});
    ++markers_;
  }
  // Removes the marker as well. Without any marker it empties the list, which is what end tags at
  // the outermost level amount to.
  void clearFormattingToMarker() {
    while (!formatting_.empty()) {
      bool marker = formatting_.back().isMarker();
      eraseFormatting(formatting_.size() - 1);
      if (marker) break;
    }
  }
  // Searches from the end, where the recent entries are. Markers have no node and do not match;
  // the list size means not found.
  size_t formattingIndex(NodeId node) const {
    for (size_t i = formatting_.size(); i-- > 0;)
      if (formatting_[i].node == node) return i;
    return formatting_.size();
  }
  void removeFormatting(NodeId node) {
    size_t i = formattingIndex(node);
    if (i < formatting_.size()) eraseFormatting(i);
  }
  /// The last `name` element after the last marker, or the list size.
  size_t formattingAfterMarker(Atom name) const {
    for (size_t i = formatting_.size(); i-- > 0;) {
      if (formatting_[i].isMarker()) break;
      if (formatting_[i].local == name) return i;
    }
    return formatting_.size();
  }
  /// Creates a new element from a formatting entry's saved start tag, charged to the
  /// budget of reopened markup: once that is spent, the build stops after the current
  /// token (see TreeBuilderSettings::maxReopenedBytes).
  NodeId recreate(const FormattingEntry& e) {
    // The element is made even if the budget is spent, since the adoption agency is in the middle
    // of rearranging the tree and needs a node to go on with. The flag makes run stop after this
    // token.
    if (!chargeReopened(e)) reopenLimitReached_ = true;
    return sink_.createElement(QualifiedName::html(e.local),
                               std::span<const TokenAttribute>(savedAttributes_.data() + e.attrBegin, e.attrCount), {});
  }

  /// Takes `e`'s markup from the budget of reopened markup; false (and nothing taken)
  /// when the budget does not hold it.
  bool chargeReopened(const FormattingEntry& e) noexcept {
    // Compared before subtracting, because the budget is unsigned and would wrap. A budget of 20
    // pays for one entry of 17 bytes and refuses the second with 3 left.
    if (e.markupBytes > reopenBudget_) return false;
    reopenBudget_ -= e.markupBytes;
    return true;
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#reconstruct-the-active-formatting-elements
  // Past the budget of reopened markup nothing is reconstructed any more: the list can
  // be as long as the input, and reconstructing it for every block of text makes a
  // tree that grows with the square of the input.
  // Perf: the list is mostly empty, or its last entry open; that test is inlined.
  void reconstructFormatting() {
    if (formatting_.empty() || reopenLimitReached_) return;
    const FormattingEntry& last = formatting_.back();
    // If the last entry is open, or a marker, then nothing after it is closed and there is nothing
    // to reopen.
    if (last.isMarker() || isOnStack(*last.node)) return;
    reopenFormatting();
  }
  [[gnu::noinline]] void reopenFormatting() {
    // Expects a list whose last entry is a closed element, as reconstructFormatting has made sure.
    size_t i = formatting_.size() - 1;
    // Steps back to the earliest closed entry after the last marker or open element. For a marker,
    // an open a, a closed b and a closed i, it starts at 3 and stops at 2.
    while (i > 0) {
      const FormattingEntry& prev = formatting_[i - 1];
      if (prev.isMarker() || isOnStack(*prev.node)) break;
      --i;
    }
    // Forwards from there, so the new elements nest in the order of their start tags: the i goes
    // inside the b.
    for (; i < formatting_.size(); ++i) {
      FormattingEntry& e = formatting_[i];
      // Tested before anything is made, so an entry that does not fit is left closed. What was
      // reopened before it stays.
      if (e.markupBytes > reopenBudget_) {
        reopenLimitReached_ = true;
        return;
      }
      NodeId node = recreate(e);
      // Inserted before the push, while its parent is still the current node.
      insertNode(node);
      push(describe(node, e.local, atoms::ns_html, {}));
      // The entry now refers to an open element, so the next call finds nothing to do.
      e.node = node;
    }
  }

  // --- insertion --------------------------------------------------------------------------

  struct Place {
    // Read only when fosterTable is unset.
    NodeId parent;
    OptionalNodeId fosterTable;  // set: insert through appendBasedOnParent
    // Set whenever fosterTable is, since insertAt reads both: the contents node of the entry right
    // below the table on the stack.
    OptionalNodeId fosterPrevious;
  };

  // Children of an HTML template belong to its separate contents node, not to the template
  // element.
  NodeId contentsOf(const OpenElement& e) { return e.isHtml(atoms::template_) ? sink_.templateContents(e.node) : e.node; }

  // https://html.spec.whatwg.org/multipage/parsing.html#appropriate-place-for-inserting-a-node
  // Perf: without foster parenting the place is inside the target, and that case is
  // small enough to be inlined into every insertion.
  Place appropriatePlace(const OpenElement& target) {
    if (!fosterParenting_) [[likely]]
      return {contentsOf(target), {}, {}};
    return placeWhileFostering(target);
  }
  [[gnu::noinline]] Place placeWhileFostering(const OpenElement& target) {
    // Only text and elements that would land directly in one of these table parts are moved out.
    // Inside a b that was itself moved out, insertion goes on normally.
    if (target.isHtml() &&
        (target.local == atoms::table || target.local == atoms::tbody || target.local == atoms::tfoot ||
         target.local == atoms::thead || target.local == atoms::tr)) {
      int64_t table = topmost(atoms::table);
      int64_t templ = topmost(atoms::template_);
      // A template opened inside the innermost table, or without any table, holds the node itself,
      // and nothing needs to move out of a table.
      if (templ >= 0 && templ > table) return {sink_.templateContents(stack_[static_cast<size_t>(templ)].node), {}, {}};
      // No table is open, which happens when a fragment is parsed in the context of a table part.
      // The root element takes the node.
      if (table < 0) return {stack_[0].node, {}, {}};
      // The place needs the entry below the table, so the table cannot be the bottom of the stack.
      VELARN_CHECK(table > 0, "no parent ElemInfo");
      size_t t = static_cast<size_t>(table);
      return {stack_[t].node, stack_[t].node, contentsOf(stack_[t - 1])};
    }
    return {contentsOf(target), {}, {}};
  }
  void insertAt(const Place& place, NodeOrText what) {
    if (place.fosterTable) sink_.appendBasedOnParent(*place.fosterTable, *place.fosterPrevious, what);
    else sink_.appendChild(place.parent, what);
  }
  void insertNode(NodeId node) { insertAt(appropriatePlace(current()), NodeOrText::ofNode(node)); }
  void insertText(std::string_view text) {
    if (text.empty()) return;
    Place place = appropriatePlace(current());
    // A document node cannot hold text, so text meant for it is dropped.
    if (!place.fosterTable && place.parent == document_) return;
    insertAt(place, NodeOrText::ofText(text));
  }
  // A code block goes wherever a comment would: where it was written, never
  // foster-parented, and changing no insertion mode.
  NodeId commentOrBlock(const Token& t) {
    return t.type == TokenType::CodeBlock ? sink_.createCodeBlock(t.data) : sink_.createComment(t.data);
  }
  void insertComment(const Token& t) { insertNode(commentOrBlock(t)); }
  // For comments and blocks whose parent is not the current node: the document itself, or the html
  // element after the body has ended.
  void insertCommentInto(NodeId parent, const Token& t) {
    sink_.appendChild(parent, NodeOrText::ofNode(commentOrBlock(t)));
  }

  // Sets the two members that insertElement takes its attributes and source from. Code that uses
  // attrs_ without insertElement has to clear it afterwards.
  void htmlAttributes(const Token& t) {
    tagSource_ = sourceOf(t);
    attrs_ = t.attributes;
  }
  // https://html.spec.whatwg.org/multipage/parsing.html#adjust-foreign-attributes
  static TagSource sourceOf(const Token& t) noexcept {
    return {t.attributeSource, t.hasStyleValue, t.styleValueBegin, t.styleValueEnd};
  }
  void foreignAttributes(const Token& t, Atom ns) {
    // Fills attrBuffer_ afresh with the adjusted names. The rename for MathML or SVG comes first;
    // a match in kForeignAttributes then replaces the whole name, prefix and namespace included.
    tagSource_ = sourceOf(t);
    attrBuffer_.clear();
    for (const TokenAttribute& a : t.attributes) {
      QualifiedName name = QualifiedName::attribute(a.name);
      if (ns == atoms::ns_mathml) {
        if (a.name == atoms::definitionurl) name.local = atoms::definitionURL;
      } else if (ns == atoms::ns_svg) {
        name.local = renamed(kSvgAttributeTable, a.name);
      }
      for (const ForeignAttribute& f : kForeignAttributes) {
        if (f.written == a.name) {
          name = f.name;
          break;
        }
      }
      attrBuffer_.push_back({name, a.value});
    }
    attrs_ = attrBuffer_;
  }

  /// Creates an element for the token (attributes in `attrs_`), inserts it at the
  /// appropriate place and pushes it.
  NodeId insertElement(Atom local, Atom ns, Atom lowered = Atom()) {
    ElementFlags f;
    f.isTemplate = ns == atoms::ns_html && local == atoms::template_;
    // Described before the node exists, because the integration point found here goes into the
    // creation flags. The id is a placeholder until the real one is set below.
    OpenElement e = describe(NodeId(1), local, ns, attrs_, lowered);
    f.mathmlAnnotationXmlIntegrationPoint = ns == atoms::ns_mathml && e.htmlIntegrationPoint;
    f.source = tagSource_;
    // Cleared, like the attributes below, so that the next element made without a tag of its own
    // does not inherit them.
    tagSource_ = {};
    NodeId node = sink_.createElement({Atom(), ns, local}, attrs_, f);
    attrs_ = {};
    e.node = node;
    // Insertion looks at the current node for the parent, so it must precede the push.
    insertNode(node);
    push(e);
    return node;
  }
  NodeId insertHtml(const Token& t) {
    // Blocks held back in table context go in now, directly before the element and into the same
    // parent.
    if (!pendingBlocks_.empty()) flushBlocks();
    htmlAttributes(t);
    return insertElement(t.tagName, atoms::ns_html);
  }
  // For elements that no tag in the input stands for. It leaves the held-back blocks alone: for a
  // block before a td directly in a table, the tbody and tr are made first, and the block then
  // lands in the tr beside the cell.
  NodeId insertHtml(Atom name) {
    attrs_ = {};
    tagSource_ = {};
    return insertElement(name, atoms::ns_html);
  }
  void insertForeign(const Token& t, Atom ns) {
    if (!pendingBlocks_.empty()) flushBlocks();
    foreignAttributes(t, ns);
    // Only SVG element names change case; MathML names are used as tokenized.
    Atom local = ns == atoms::ns_svg ? renamed(kSvgTagTable, t.tagName) : t.tagName;
    insertElement(local, ns, t.tagName);
    // The self-closing flag has an effect here only. HTML elements without content are recognised
    // by name and go through insertVoid.
    if (t.selfClosing) pop();
  }
  // Pushed and popped at once, so that the sink and the stack's records see the same sequence as
  // for other elements.
  void insertVoid(const Token& t) {
    insertHtml(t);
    pop();
  }
  // For elements whose content is plain text. The tokenizer's state must be switched before the
  // next token is fetched, or the content would be read as markup.
  void genericText(const Token& t, TokenizerState state) {
    insertHtml(t);
    tokenizer_.setState(state);
    // Saves the mode in force, which need not be the one whose handler is running: for a style
    // after the head, afterHead calls inHead directly, mode_ is still AfterHead, and parsing
    // returns to that.
    originalMode_ = mode_;
    mode_ = InsertionMode::Text;
  }

  // Reports only. Where a handler returns right after it, the token is ignored; elsewhere the
  // recovery follows.
  void error(std::string_view message) { sink_.parseError(message); }

  // --- dispatch --------------------------------------------------------------------------

  void updateForeign() {
    // The tokenizer is told only about changes. dispatch relies on foreign_ too, so this has to
    // follow whatever may have changed the stack.
    bool foreign = !stack_.empty() && !adjustedCurrent().isHtml();
    if (foreign == foreign_) return;
    foreign_ = foreign;
    tokenizer_.setForeignContent(foreign);
  }

  void dispatch(const Token& t) {
    // A block that is held back changes neither the tree nor the stack, so there is nothing
    // further to update.
    if (t.type == TokenType::CodeBlock && defersBlocks()) {
      pendingBlocks_.push_back(t.data);
      return;
    }
    // Start tags release the blocks when they insert their element, and white space in table
    // context leaves them waiting. Other tokens, such as text, end tags or the end of the input,
    // need them in place first.
    if (!pendingBlocks_.empty() && t.type != TokenType::StartTag &&
        !(t.type == TokenType::Character && defersBlocks() && allWhitespace(t.data)))
      flushBlocks();
    // Perf: foreign_ says whether the adjusted current node is foreign (it is brought
    // up to date after every token); only then do the token's kind and the node's
    // integration points decide.
    if (!foreign_ || useHtmlRules(t)) process(mode_, t);
    else foreignContent(t);
    // A start tag that inserted no element of its own.
    if (!pendingBlocks_.empty() && t.type == TokenType::StartTag) flushBlocks();
    updateForeign();
  }

  // Code blocks between table, row and cell tags wait for the next token: when that
  // is a start tag, they go right before its element, after the table sections and
  // rows that it implies (so that "{{#each}}<tr>" keeps the loop around the row);
  // otherwise where a comment would go. White space between them and the tag does
  // not hold them back. They are never foster-parented.
  bool defersBlocks() const {
    // InTableText is included because white space before a block has already switched the mode to
    // it.
    return mode_ == InsertionMode::InTable || mode_ == InsertionMode::InTableBody || mode_ == InsertionMode::InRow ||
           mode_ == InsertionMode::InTableText;
  }
  // Into the current node, also while the element that follows is foster-parented:
  // the blocks stay in the table, in their order.
  void flushBlocks() {
    std::vector<std::string_view> blocks;
    blocks.swap(pendingBlocks_);
    for (std::string_view b : blocks)
      sink_.appendChild(contentsOf(current()), NodeOrText::ofNode(sink_.createCodeBlock(b)));
    blocks.clear();
    // Gives the emptied vector back, so that its storage serves the next blocks.
    if (pendingBlocks_.empty()) pendingBlocks_.swap(blocks);
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#tree-construction-dispatcher
  bool useHtmlRules(const Token& t) const {
    if (stack_.empty()) return true;
    const OpenElement& n = adjustedCurrent();
    if (n.isHtml()) return true;
    if (t.type == TokenType::EndOfFile) return true;
    // End tags are not covered, so they still go through the foreign rules and close the MathML
    // element.
    if (n.mathmlTextIntegrationPoint) {
      if (t.type == TokenType::Character) return true;
      if (t.type == TokenType::StartTag && t.tagName != atoms::mglyph && t.tagName != atoms::malignmark) return true;
    }
    // Without an HTML encoding, annotation-xml is still MathML, yet an svg start tag in it goes to
    // the HTML rules, which make an SVG element of it instead of a MathML one.
    if (n.ns == atoms::ns_mathml && n.local == atoms::annotation_xml && t.type == TokenType::StartTag &&
        t.tagName == atoms::svg)
      return true;
    if (n.htmlIntegrationPoint && (t.type == TokenType::StartTag || t.type == TokenType::Character)) return true;
    return false;
  }

  // Runs one handler. A handler that borrows the rules of another mode calls that handler directly
  // and leaves mode_ as it is.
  void process(InsertionMode mode, const Token& t) {
    switch (mode) {
      case InsertionMode::Initial: return initial(t);
      case InsertionMode::BeforeHtml: return beforeHtml(t);
      case InsertionMode::BeforeHead: return beforeHead(t);
      case InsertionMode::InHead: return inHead(t);
      case InsertionMode::InHeadNoscript: return inHeadNoscript(t);
      case InsertionMode::AfterHead: return afterHead(t);
      case InsertionMode::InBody: return inBody(t);
      case InsertionMode::Text: return text(t);
      case InsertionMode::InTable: return inTable(t);
      case InsertionMode::InTableText: return inTableText(t);
      case InsertionMode::InCaption: return inCaption(t);
      case InsertionMode::InColumnGroup: return inColumnGroup(t);
      case InsertionMode::InTableBody: return inTableBody(t);
      case InsertionMode::InRow: return inRow(t);
      case InsertionMode::InCell: return inCell(t);
      case InsertionMode::InTemplate: return inTemplate(t);
      case InsertionMode::AfterBody: return afterBody(t);
      case InsertionMode::InFrameset: return inFrameset(t);
      case InsertionMode::AfterFrameset: return afterFrameset(t);
      case InsertionMode::AfterAfterBody: return afterAfterBody(t);
      case InsertionMode::AfterAfterFrameset: return afterAfterFrameset(t);
    }
  }
  // Handles the same token again under the mode or stack that the caller has just changed. Without
  // such a change the handlers would call each other without end.
  void reprocess(const Token& t) { process(mode_, t); }

  /// Hands the leading whitespace of a character token to `onWhitespace` and
  /// returns the rest (possibly empty).
  template <class F>
  static Token splitWhitespace(const Token& t, F&& onWhitespace) {
    // For two spaces followed by abc, the callback gets the two spaces and the returned token
    // holds abc. If nothing is left, callers return without going on.
    size_t n = whitespacePrefix(t.data);
    if (n > 0) onWhitespace(t.data.substr(0, n));
    Token rest = t;
    rest.data.remove_prefix(n);
    return rest;
  }

  // --- the insertion modes -------------------------------------------------------------

  // https://html.spec.whatwg.org/multipage/parsing.html#the-initial-insertion-mode
  void initial(const Token& t) {
    switch (t.type) {
      case TokenType::Character: {
        // The empty callback drops white space before the doctype; the same happens until the head
        // is open.
        Token rest = splitWhitespace(t, [](std::string_view) {});
        if (rest.data.empty()) return;
        return initialAnythingElse(rest);
      }
      case TokenType::CodeBlock:
      case TokenType::Comment: return insertCommentInto(document_, t);
      case TokenType::Doctype: {
        const DoctypeData& d = t.doctype;
        // An unusual doctype is reported but still goes into the tree.
        if (d.name != "html" || d.hasPublicId || (d.hasSystemId && d.systemId != "about:legacy-compat"))
          error("bad-doctype");
        sink_.appendDoctype(d);
        // Kept here as well as in the sink, because a table start tag later asks for it.
        quirks_ = doctypeQuirks(d);
        sink_.setQuirksMode(quirks_);
        mode_ = InsertionMode::BeforeHtml;
        return;
      }
      default: return initialAnythingElse(t);
    }
  }
  // No doctype came first, so the document is in quirks mode and the token is looked at again as
  // if the doctype had been there.
  void initialAnythingElse(const Token& t) {
    error("expected-doctype");
    quirks_ = QuirksMode::Quirks;
    sink_.setQuirksMode(quirks_);
    mode_ = InsertionMode::BeforeHtml;
    reprocess(t);
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#the-before-html-insertion-mode
  void beforeHtml(const Token& t) {
    switch (t.type) {
      case TokenType::Doctype: return error("unexpected-doctype");
      case TokenType::CodeBlock:
      case TokenType::Comment: return insertCommentInto(document_, t);
      case TokenType::Character: {
        Token rest = splitWhitespace(t, [](std::string_view) {});
        if (rest.data.empty()) return;
        return beforeHtmlAnythingElse(rest);
      }
      case TokenType::StartTag:
        if (t.tagName == atoms::html) {
          // Done by hand instead of through insertHtml, because the stack is still empty and the
          // parent is the document rather than a current node.
          htmlAttributes(t);
          ElementFlags flags;
          flags.source = tagSource_;
          tagSource_ = {};
          NodeId html = sink_.createElement(QualifiedName::html(atoms::html), attrs_, flags);
          attrs_ = {};
          sink_.appendChild(document_, NodeOrText::ofNode(html));
          push(describe(html, atoms::html, atoms::ns_html, {}));
          mode_ = InsertionMode::BeforeHead;
          return;
        }
        break;
      case TokenType::EndTag:
        // These four end tags imply the html element and are then handled by the following modes;
        // other end tags are ignored.
        if (t.tagName != atoms::head && t.tagName != atoms::body && t.tagName != atoms::html &&
            t.tagName != atoms::br)
          return error("unexpected-end-tag");
        break;
      default: break;
    }
    beforeHtmlAnythingElse(t);
  }
  // Makes the html element that the input leaves out. An empty input comes through here as well:
  // its end-of-file token goes on through the next modes, which add head and body before the build
  // stops.
  void beforeHtmlAnythingElse(const Token& t) {
    NodeId html = sink_.createElement(QualifiedName::html(atoms::html), {}, {});
    sink_.appendChild(document_, NodeOrText::ofNode(html));
    push(describe(html, atoms::html, atoms::ns_html, {}));
    mode_ = InsertionMode::BeforeHead;
    reprocess(t);
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#the-before-head-insertion-mode
  void beforeHead(const Token& t) {
    switch (t.type) {
      case TokenType::Character: {
        Token rest = splitWhitespace(t, [](std::string_view) {});
        if (rest.data.empty()) return;
        return beforeHeadAnythingElse(rest);
      }
      case TokenType::CodeBlock:
      case TokenType::Comment: return insertComment(t);
      case TokenType::Doctype: return error("unexpected-doctype");
      case TokenType::StartTag:
        // A second html start tag adds its attributes to the open element; that rule is in
        // bodyStartTag.
        if (t.tagName == atoms::html) return inBody(t);
        if (t.tagName == atoms::head) {
          // Remembered for afterHead, which may open the head once more, and for
          // resetInsertionMode.
          head_ = insertHtml(t);
          mode_ = InsertionMode::InHead;
          return;
        }
        break;
      case TokenType::EndTag:
        if (t.tagName != atoms::head && t.tagName != atoms::body && t.tagName != atoms::html &&
            t.tagName != atoms::br)
          return error("unexpected-end-tag");
        break;
      default: break;
    }
    beforeHeadAnythingElse(t);
  }
  void beforeHeadAnythingElse(const Token& t) {
    head_ = insertHtml(atoms::head);
    mode_ = InsertionMode::InHead;
    reprocess(t);
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-inhead
  void inHead(const Token& t) {
    switch (t.type) {
      case TokenType::Character: {
        // From here on white space is kept as text; the modes before this one drop it.
        Token rest = splitWhitespace(t, [this](std::string_view ws) { insertText(ws); });
        if (rest.data.empty()) return;
        return inHeadAnythingElse(rest);
      }
      case TokenType::CodeBlock:
      case TokenType::Comment: return insertComment(t);
      case TokenType::Doctype: return error("unexpected-doctype");
      case TokenType::StartTag: {
        Atom n = t.tagName;
        if (n == atoms::html) return inBody(t);
        if (n == atoms::base || n == atoms::basefont || n == atoms::bgsound || n == atoms::link || n == atoms::meta)
          return insertVoid(t);
        if (n == atoms::title) return genericText(t, TokenizerState::RCDATA);
        // With scripting on, the content of noscript is a single run of raw text. With scripting
        // off it is parsed as markup, in a mode of its own.
        if ((n == atoms::noscript && scripting_) || n == atoms::noframes || n == atoms::style)
          return genericText(t, TokenizerState::RAWTEXT);
        if (n == atoms::noscript) {
          insertHtml(t);
          mode_ = InsertionMode::InHeadNoscript;
          return;
        }
        if (n == atoms::script) return genericText(t, TokenizerState::ScriptData);
        if (n == atoms::template_) return startTemplate(t);
        if (n == atoms::head) return error("unexpected-start-tag");
        break;
      }
      case TokenType::EndTag: {
        Atom n = t.tagName;
        if (n == atoms::head) {
          // The head is the current node in this mode, since the elements opened inside it switch
          // to other modes, so one pop closes it.
          pop();
          mode_ = InsertionMode::AfterHead;
          return;
        }
        if (n == atoms::template_) return endTemplate();
        if (n != atoms::body && n != atoms::html && n != atoms::br) return error("unexpected-end-tag");
        break;
      }
      default: break;
    }
    inHeadAnythingElse(t);
  }
  // Anything that does not belong in the head closes it and is looked at again after it.
  void inHeadAnythingElse(const Token& t) {
    pop();
    mode_ = InsertionMode::AfterHead;
    reprocess(t);
  }
  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-inheadnoscript
  // Only with the scripting flag off.
  void inHeadNoscript(const Token& t) {
    switch (t.type) {
      case TokenType::Doctype: return error("unexpected-doctype");
      case TokenType::CodeBlock:
      case TokenType::Comment: return inHead(t);
      case TokenType::Character: {
        Token rest = splitWhitespace(t, [this](std::string_view ws) { insertText(ws); });
        if (rest.data.empty()) return;
        return inHeadNoscriptAnythingElse(rest);
      }
      case TokenType::StartTag: {
        Atom n = t.tagName;
        if (n == atoms::html) return inBody(t);
        if (n == atoms::basefont || n == atoms::bgsound || n == atoms::link || n == atoms::meta ||
            n == atoms::noframes || n == atoms::style)
          return inHead(t);
        if (n == atoms::head || n == atoms::noscript) return error("unexpected-start-tag");
        break;
      }
      case TokenType::EndTag:
        if (t.tagName == atoms::noscript) {
          // The noscript is the current node here, and popping it returns to the head.
          pop();
          mode_ = InsertionMode::InHead;
          return;
        }
        if (t.tagName != atoms::br) return error("unexpected-end-tag");
        break;
      default: break;
    }
    inHeadNoscriptAnythingElse(t);
  }
  // Closes the noscript early and lets the head rules decide about the token, which may in turn
  // close the head.
  void inHeadNoscriptAnythingElse(const Token& t) {
    error("unexpected-token-in-noscript");
    pop();
    mode_ = InsertionMode::InHead;
    reprocess(t);
  }

  // Each template opened here adds one marker and one entry to templateModes_; endTemplate takes
  // both off again.
  void startTemplate(const Token& t) {
    htmlAttributes(t);
    bool shadow = false;
    // Values other than open and closed leave an ordinary template.
    for (const Attribute& a : attrs_)
      if (a.name.local == atoms::shadowrootmode && (a.value == "open" || a.value == "closed")) shadow = true;
    // Kept aside because insertElement clears attrs_, while the shadow root is attached only after
    // the template exists.
    AttributeList attributes = attrs_;
    NodeId node = insertElement(atoms::template_, atoms::ns_html);
    // The template is now on top, so the entry below it is the element that would become the host.
    if (shadow && stack_.size() >= 2) sink_.attachDeclarativeShadow(stack_[stack_.size() - 2].node, node, attributes);
    pushMarker();
    framesetOk_ = false;
    mode_ = InsertionMode::InTemplate;
    templateModes_.push_back(InsertionMode::InTemplate);
  }
  void endTemplate() {
    // Without this test a stray end tag would pop other elements and take away entries of the
    // formatting list that belong elsewhere.
    if (!hasTemplateOnStack()) return error("unexpected-end-tag");
    generateImpliedEndTagsThoroughly();
    if (!currentIs(atoms::template_)) error("unexpected-end-tag");
    popUntil(atoms::template_);
    clearFormattingToMarker();
    if (!templateModes_.empty()) templateModes_.pop_back();
    // Comes last, since it reads both the shortened stack and templateModes_.
    resetInsertionMode();
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#the-after-head-insertion-mode
  void afterHead(const Token& t) {
    switch (t.type) {
      case TokenType::Character: {
        Token rest = splitWhitespace(t, [this](std::string_view ws) { insertText(ws); });
        if (rest.data.empty()) return;
        return afterHeadAnythingElse(rest);
      }
      case TokenType::CodeBlock:
      case TokenType::Comment: return insertComment(t);
      case TokenType::Doctype: return error("unexpected-doctype");
      case TokenType::StartTag: {
        Atom n = t.tagName;
        if (n == atoms::html) return inBody(t);
        if (n == atoms::body) {
          insertHtml(t);
          // An explicit body start tag rules out that a later frameset takes the body's place; the
          // body that afterHeadAnythingElse implies does not.
          framesetOk_ = false;
          mode_ = InsertionMode::InBody;
          return;
        }
        if (n == atoms::frameset) {
          insertHtml(t);
          mode_ = InsertionMode::InFrameset;
          return;
        }
        if (n == atoms::base || n == atoms::basefont || n == atoms::bgsound || n == atoms::link ||
            n == atoms::meta || n == atoms::noframes || n == atoms::script || n == atoms::style ||
            n == atoms::template_ || n == atoms::title) {
          error("unexpected-start-tag");
          // Set by now: both ways out of BeforeHead store the head, and resetInsertionMode picks
          // AfterHead only when there is one.
          NodeId head = *head_;
          // Opens the head again for this one token, so that the element is inserted in it and not
          // between head and body.
          push(describe(head, atoms::head, atoms::ns_html, {}));
          inHead(t);
          // Looked up again because inHead may have pushed an element above the head, such as a
          // style or template. The head is taken out beneath it and that element stays open.
          size_t i = stackIndex(head);
          if (i < stack_.size()) removeFromStack(i);
          return;
        }
        if (n == atoms::head) return error("unexpected-start-tag");
        break;
      }
      case TokenType::EndTag: {
        Atom n = t.tagName;
        if (n == atoms::template_) return inHead(t);
        if (n != atoms::body && n != atoms::html && n != atoms::br) return error("unexpected-end-tag");
        break;
      }
      default: break;
    }
    afterHeadAnythingElse(t);
  }
  // Makes the body that the input leaves out. White space before it has already gone into the html
  // element.
  void afterHeadAnythingElse(const Token& t) {
    insertHtml(atoms::body);
    mode_ = InsertionMode::InBody;
    reprocess(t);
  }

  // in body ------------------------------------------------------------------------------

  void bodyCharacters(std::string_view data) {
    // NUL characters are dropped; the rest is inserted run by run.
    size_t start = 0;
    // A text of ab, NUL, cd is inserted as ab and cd with one error in between.
    while (start < data.size()) {
      size_t nul = data.find('\0', start);
      std::string_view run = data.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
      if (!run.empty()) {
        // Formatting elements are reopened only when there is text to put in them, so a token of
        // nothing but NULs reopens none.
        reconstructFormatting();
        insertText(run);
        // White space alone does not count as content; other text keeps a later frameset from
        // replacing the body.
        if (framesetOk_ && !allWhitespace(run)) framesetOk_ = false;
      }
      if (nul == std::string_view::npos) break;
      error("unexpected-null-character");
      start = nul + 1;
    }
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-inbody
  void inBody(const Token& t) {
    switch (t.type) {
      case TokenType::Character: return bodyCharacters(t.data);
      case TokenType::CodeBlock:
      case TokenType::Comment: return insertComment(t);
      case TokenType::Doctype: return error("unexpected-doctype");
      case TokenType::StartTag: return bodyStartTag(t);
      case TokenType::EndTag: return bodyEndTag(t);
      case TokenType::EndOfFile:
        // Open templates are closed first, by inTemplate, which comes back here or stops.
        if (!templateModes_.empty()) return inTemplate(t);
        stopped_ = true;
        return;
    }
  }

  void bodyStartTag(const Token& t) {
    Atom n = t.tagName;
    uint16_t f = flags(n);
    // Names without a rule of their own leave here and skip the comparisons below. A rule added
    // further down is reached only if its name carries kBodyStartRule.
    if (!(f & kBodyStartRule)) {
      // "Any other start tag".
      reconstructFormatting();
      insertHtml(t);
      return;
    }
    if (n == atoms::html) {
      error("unexpected-start-tag");
      // Inside a template the tag belongs to no html element and is dropped.
      if (hasTemplateOnStack()) return;
      htmlAttributes(t);
      sink_.addAttributesIfMissing(stack_[0].node, attrs_);
      attrs_ = {};
      return;
    }
    if (n == atoms::base || n == atoms::basefont || n == atoms::bgsound || n == atoms::link || n == atoms::meta ||
        n == atoms::noframes || n == atoms::script || n == atoms::style || n == atoms::template_ ||
        n == atoms::title)
      return inHead(t);
    if (n == atoms::body) {
      error("unexpected-start-tag");
      // The second entry is the body in an ordinary document. In a fragment the body may be
      // missing, and then there is nothing to add attributes to.
      if (stack_.size() == 1 || !stack_[1].isHtml(atoms::body) || hasTemplateOnStack()) return;
      framesetOk_ = false;
      htmlAttributes(t);
      sink_.addAttributesIfMissing(stack_[1].node, attrs_);
      attrs_ = {};
      return;
    }
    if (n == atoms::frameset) {
      error("unexpected-start-tag");
      // Replaces the body only as long as nothing in it counts as content, which framesetOk_ keeps
      // track of.
      if (stack_.size() == 1 || !stack_[1].isHtml(atoms::body) || !framesetOk_) return;
      // The body leaves the tree and everything above html is closed, so that the frameset becomes
      // a child of html.
      sink_.removeFromParent(stack_[1].node);
      while (stack_.size() > 1) pop();
      insertHtml(t);
      mode_ = InsertionMode::InFrameset;
      return;
    }
    if (f & kClosesP) {
      closePIfInButtonScope();
      insertHtml(t);
      return;
    }
    if (f & kHeading) {
      closePIfInButtonScope();
      // Only the current node is checked: an h2 right inside an h1 closes it, while an h2 inside a
      // b inside an h1 is nested.
      if (current().isHtml() && is(current().local, kHeading)) {
        error("unexpected-start-tag");
        pop();
      }
      insertHtml(t);
      return;
    }
    if (n == atoms::pre || n == atoms::listing) {
      closePIfInButtonScope();
      insertHtml(t);
      // run drops a newline that follows at once; the same is done for textarea.
      skipNewline_ = true;
      framesetOk_ = false;
      return;
    }
    if (n == atoms::form) {
      // Inside a template the form pointer is neither consulted nor set, so a template can have a
      // form of its own although one is open outside.
      bool templ = hasTemplateOnStack();
      if (form_ && !templ) return error("unexpected-start-tag");
      closePIfInButtonScope();
      NodeId node = insertHtml(t);
      if (!templ) form_ = node;
      return;
    }
    if (n == atoms::li || n == atoms::dd || n == atoms::dt) {
      framesetOk_ = false;
      // The nearest li (or dd/dt) closes unless a special element other than address,
      // div and p comes first.
      Atom match = atoms::li;
      int64_t top = topmost(atoms::li);
      if (n != atoms::li) {
        // dd and dt close each other, so the one higher on the stack is the match. If neither is
        // open, both are -1 and the test below fails.
        int64_t dd = topmost(atoms::dd), dt = topmost(atoms::dt);
        match = dd > dt ? atoms::dd : atoms::dt;
        top = std::max(dd, dt);
      }
      // The item found may itself be the boundary of this search, hence not a strict comparison. A
      // nested ul above the outer li has a higher index and keeps that li open.
      if (top >= 0 && top >= topBound(kBoundListWalk)) {
        generateImpliedEndTags(match);
        if (!currentIs(match)) error("unexpected-start-tag");
        popUntil(match);
      }
      closePIfInButtonScope();
      insertHtml(t);
      return;
    }
    if (n == atoms::plaintext) {
      closePIfInButtonScope();
      insertHtml(t);
      tokenizer_.setState(TokenizerState::PLAINTEXT);
      return;
    }
    if (n == atoms::button) {
      // Buttons do not nest: the open one is closed before the new one is inserted.
      if (inScope(atoms::button)) {
        error("unexpected-start-tag");
        generateImpliedEndTags();
        popUntil(atoms::button);
      }
      reconstructFormatting();
      insertHtml(t);
      framesetOk_ = false;
      return;
    }
    if (n == atoms::a) {
      size_t i = formattingAfterMarker(atoms::a);
      if (i < formatting_.size()) {
        error("unexpected-start-tag");
        // Taken before the adoption agency runs, since that edits the list and may make the index
        // stale.
        NodeId old = *formatting_[i].node;
        adoptionAgency(atoms::a);
        // Usually the adoption agency has removed the old element already. These steps deal with
        // the cases where it returned early, for instance because the element was not in scope.
        removeFormatting(old);
        size_t s = stackIndex(old);
        if (s < stack_.size()) removeFromStack(s);
      }
      reconstructFormatting();
      NodeId node = insertHtml(t);
      pushFormatting(node, t);
      return;
    }
    if (f & kFormatting) {
      reconstructFormatting();
      if (n == atoms::nobr && inScope(atoms::nobr)) {
        error("unexpected-start-tag");
        adoptionAgency(atoms::nobr);
        // Needed again, because closing the old nobr may have left other formatting elements
        // closed that are still in the list.
        reconstructFormatting();
      }
      NodeId node = insertHtml(t);
      pushFormatting(node, t);
      return;
    }
    if (n == atoms::applet || n == atoms::marquee || n == atoms::object) {
      reconstructFormatting();
      insertHtml(t);
      // Formatting opened inside stays inside; the end tag clears the list back to this marker.
      pushMarker();
      framesetOk_ = false;
      return;
    }
    if (n == atoms::table) {
      // In quirks mode a table may stand inside a p; otherwise the p ends before it.
      if (quirks_ != QuirksMode::Quirks) closePIfInButtonScope();
      insertHtml(t);
      framesetOk_ = false;
      mode_ = InsertionMode::InTable;
      return;
    }
    if (n == atoms::area || n == atoms::br || n == atoms::embed || n == atoms::img || n == atoms::keygen ||
        n == atoms::wbr) {
      reconstructFormatting();
      insertVoid(t);
      framesetOk_ = false;
      return;
    }
    if (n == atoms::input) {
      // Ignored in a fragment for a select. Where the select is really open, as tested next, it is
      // closed and the input is inserted after it.
      if (fragment_ && context_.isHtml(atoms::select)) return error("unexpected-start-tag");
      if (inScope(atoms::select)) {
        error("unexpected-start-tag");
        popUntil(atoms::select);
      }
      reconstructFormatting();
      insertVoid(t);
      bool hidden = false;
      // A hidden input shows nothing, so it does not count as content that would keep a frameset
      // out.
      for (const TokenAttribute& a : t.attributes)
        if (a.name == atoms::type && equalsIgnoringAsciiCase(a.value, "hidden")) hidden = true;
      if (!hidden) framesetOk_ = false;
      return;
    }
    if (n == atoms::param || n == atoms::source || n == atoms::track) return insertVoid(t);
    if (n == atoms::hr) {
      closePIfInButtonScope();
      // Inside a select the rule must not end up in an option or optgroup, so those are closed
      // first; it is an error if one is still open afterwards.
      if (inScope(atoms::select)) {
        generateImpliedEndTags();
        if (inScope(atoms::option) || inScope(atoms::optgroup)) error("unexpected-start-tag");
      }
      insertVoid(t);
      framesetOk_ = false;
      return;
    }
    if (n == atoms::image) {
      error("unexpected-start-tag");
      // The attributes are kept, only the name changes. The copy goes through the current mode
      // again, so within a table it takes the table rules a second time.
      Token img = t;
      img.tagName = atoms::img;
      return reprocess(img);
    }
    if (n == atoms::textarea) {
      // Like genericText, with the newline after the start tag dropped in addition.
      insertHtml(t);
      skipNewline_ = true;
      tokenizer_.setState(TokenizerState::RCDATA);
      originalMode_ = mode_;
      framesetOk_ = false;
      mode_ = InsertionMode::Text;
      return;
    }
    if (n == atoms::xmp) {
      closePIfInButtonScope();
      reconstructFormatting();
      framesetOk_ = false;
      return genericText(t, TokenizerState::RAWTEXT);
    }
    if (n == atoms::iframe) {
      framesetOk_ = false;
      return genericText(t, TokenizerState::RAWTEXT);
    }
    if (n == atoms::noembed || (n == atoms::noscript && scripting_)) return genericText(t, TokenizerState::RAWTEXT);
    if (n == atoms::select) {
      if (fragment_ && context_.isHtml(atoms::select)) return error("unexpected-start-tag");
      // A select start tag within a select acts as its end tag: the open one closes and no new one
      // is made.
      if (inScope(atoms::select)) {
        error("unexpected-start-tag");
        popUntil(atoms::select);
        return;
      }
      reconstructFormatting();
      insertHtml(t);
      framesetOk_ = false;
      return;
    }
    if (n == atoms::option) {
      if (inScope(atoms::select)) {
        // Ends an open option but spares the optgroup, so that the new option joins the same
        // group.
        generateImpliedEndTags(atoms::optgroup);
        if (inScope(atoms::option)) error("unexpected-start-tag");
      } else if (currentIs(atoms::option)) {
        pop();
      }
      reconstructFormatting();
      insertHtml(t);
      return;
    }
    if (n == atoms::optgroup) {
      if (inScope(atoms::select)) {
        // In contrast to an option, a new optgroup also closes an open group, so groups do not
        // nest.
        generateImpliedEndTags();
        if (inScope(atoms::option) || inScope(atoms::optgroup)) error("unexpected-start-tag");
      } else if (currentIs(atoms::option)) {
        pop();
      }
      reconstructFormatting();
      insertHtml(t);
      return;
    }
    if (n == atoms::rb || n == atoms::rtc) {
      if (inScope(atoms::ruby)) {
        generateImpliedEndTags();
        if (!currentIs(atoms::ruby)) error("unexpected-start-tag");
      }
      insertHtml(t);
      return;
    }
    if (n == atoms::rp || n == atoms::rt) {
      if (inScope(atoms::ruby)) {
        // An open rtc is spared, so that rt and rp can stand inside it; rb and rtc close it.
        generateImpliedEndTags(atoms::rtc);
        if (!currentIs(atoms::ruby) && !currentIs(atoms::rtc)) error("unexpected-start-tag");
      }
      insertHtml(t);
      return;
    }
    if (n == atoms::math || n == atoms::svg) {
      reconstructFormatting();
      insertForeign(t, n == atoms::math ? atoms::ns_mathml : atoms::ns_svg);
      return;
    }
    // Table parts, frames and a head have no place here and are dropped without touching the
    // stack.
    if (n == atoms::caption || n == atoms::col || n == atoms::colgroup || n == atoms::frame || n == atoms::head ||
        n == atoms::tbody || n == atoms::td || n == atoms::tfoot || n == atoms::th || n == atoms::thead ||
        n == atoms::tr)
      return error("unexpected-start-tag");
    // For names that carry a rule which does not apply now, such as noscript with scripting off.
    reconstructFormatting();
    insertHtml(t);
  }

  void bodyEndTag(const Token& t) {
    Atom n = t.tagName;
    uint16_t f = flags(n);
    if (n == atoms::template_) return inHead(t);
    if (n == atoms::body || n == atoms::html) {
      if (!inScope(atoms::body)) return error("unexpected-end-tag");
      // The body stays on the stack. If more content follows, afterBody switches back and the
      // content still ends up in the body.
      mode_ = InsertionMode::AfterBody;
      // The html end tag goes on to afterBody, which moves one mode further.
      if (n == atoms::html) reprocess(t);
      return;
    }
    // The pattern of most end tags: ignore the tag if its element is not in scope, close what may
    // be left open, report what else is open above it, and then close down to the element all the
    // same.
    if (f & kBlockEnd) {
      if (!inScope(n)) return error("unexpected-end-tag");
      generateImpliedEndTags();
      if (!currentIs(n)) error("unexpected-end-tag");
      popUntil(n);
      return;
    }
    if (n == atoms::form) {
      if (!hasTemplateOnStack()) {
        OptionalNodeId node = form_;
        // Cleared even if the tag turns out to be ignored, so another form can start afterwards.
        form_ = OptionalNodeId();
        if (!node || !nodeInScope(*node)) return error("unexpected-end-tag");
        generateImpliedEndTags();
        if (current().node != *node) error("unexpected-end-tag");
        // Takes only the form off the stack. With a div still open in it, the div stays open and
        // later content continues in the div.
        size_t i = stackIndex(*node);
        if (i < stack_.size()) removeFromStack(i);
        return;
      }
      if (!inScope(atoms::form)) return error("unexpected-end-tag");
      generateImpliedEndTags();
      if (!currentIs(atoms::form)) error("unexpected-end-tag");
      popUntil(atoms::form);
      return;
    }
    if (n == atoms::p) {
      if (!inScope(atoms::p, Scope::Button)) {
        error("unexpected-end-tag");
        // An end tag without an open p makes an empty p element, which is closed at once.
        insertHtml(atoms::p);
      }
      closePElement();
      return;
    }
    if (n == atoms::li) {
      if (!inScope(atoms::li, Scope::ListItem)) return error("unexpected-end-tag");
      generateImpliedEndTags(atoms::li);
      if (!currentIs(atoms::li)) error("unexpected-end-tag");
      popUntil(atoms::li);
      return;
    }
    if (n == atoms::dd || n == atoms::dt) {
      if (!inScope(n)) return error("unexpected-end-tag");
      generateImpliedEndTags(n);
      if (!currentIs(n)) error("unexpected-end-tag");
      popUntil(n);
      return;
    }
    if (f & kHeading) {
      if (!headingInScope()) return error("unexpected-end-tag");
      generateImpliedEndTags();
      if (!currentIs(n)) error("unexpected-end-tag");
      popUntilHeading();
      return;
    }
    if (f & kFormatting) return adoptionAgency(n);
    if (n == atoms::applet || n == atoms::marquee || n == atoms::object) {
      if (!inScope(n)) return error("unexpected-end-tag");
      generateImpliedEndTags();
      if (!currentIs(n)) error("unexpected-end-tag");
      popUntil(n);
      // Removes the formatting entries made inside the element together with the marker that its
      // start tag set.
      clearFormattingToMarker();
      return;
    }
    if (n == atoms::br) {
      error("unexpected-end-tag");
      // A fresh token, so attributes written on the end tag are not carried over.
      Token br = makeTag(TokenType::StartTag, atoms::br);
      return bodyStartTag(br);
    }
    anyOtherEndTag(n);
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-inbody
  // "Any other end tag": the nearest open element of that name closes unless a special
  // element is open above it.
  void anyOtherEndTag(Atom name) {
    // The nearest element of that name, unless a special element comes first.
    int64_t top = topmost(name);
    if (top < 0 || top < topBound(kBoundSpecial)) return error("unexpected-end-tag");
    generateImpliedEndTags(name);
    // The name is found, but something above it is unclosed; that is reported and closed along
    // with it.
    if (stack_.size() - 1 != static_cast<size_t>(top)) error("unexpected-end-tag");
    popTo(static_cast<size_t>(top));
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#adoption-agency-algorithm
  // The numbers are the standard's steps.
  void adoptionAgency(Atom subject) {
    // 1.-2. The current node is a `subject` element not in the list of active
    // formatting elements: pop it and return.
    const OpenElement& cur = current();
    // An element that is not in the list of formatting entries needs no rearranging, so a simple
    // pop does. The reference to it is dead afterwards.
    if (cur.isHtml(subject) && formattingIndex(cur.node) == formatting_.size()) {
      pop();
      return;
    }
    // 3.-4. Outer loop, at most 8 times (4.1-4.2).
    for (int outer = 0; outer < 8; ++outer) {
      // 4.3. The formatting element: the last `subject` entry after the last marker;
      // without one, act as for any other end tag.
      size_t fIndex = formattingAfterMarker(subject);
      if (fIndex == formatting_.size()) return anyOtherEndTag(subject);
      // A copy, because the list is edited below while the start tag is still needed for the final
      // element.
      FormattingEntry formattingEntry = formatting_[fIndex];
      NodeId formattingElement = *formattingEntry.node;
      // 4.4. Not on the stack: parse error, remove it from the list, return.
      if (!isOnStack(formattingElement)) {
        error("adoption-agency");
        eraseFormatting(fIndex);
        return;
      }
      // 4.5. On the stack but not in scope: parse error, return.
      if (!nodeInScope(formattingElement)) return error("adoption-agency");
      // 4.6. Not the current node: parse error, but go on.
      if (current().node != formattingElement) error("adoption-agency");
      // 4.7. The furthest block: the topmost special element below the formatting
      // element in the stack.
      size_t sIndex = stackIndex(formattingElement);
      // The stack size stands for not found.
      size_t furthest = stack_.size();
      // The standard pictures the stack as growing downwards, so its topmost element is the one
      // with the lowest index here, and the first hit going up is the right one.
      for (size_t i = sIndex + 1; i < stack_.size(); ++i) {
        if (isSpecialElement(stack_[i])) {
          furthest = i;
          break;
        }
      }
      // 4.8. No furthest block: pop up to and including the formatting element,
      // remove it from the list, return.
      if (furthest == stack_.size()) {
        while (stack_.size() > sIndex) pop();
        // The index is still good, since popping elements does not touch the list.
        eraseFormatting(fIndex);
        return;
      }
      // 4.9. The common ancestor: the element right above the formatting element.
      OpenElement commonAncestor = stack_[sIndex - 1];
      // 4.10. A bookmark at the formatting element's place in the list.
      size_t bookmark = fIndex;
      // 4.11. Node and last node are the furthest block.
      OpenElement furthestBlock = stack_[furthest];
      // Take body, b and p nested at 1 to 3, text x in the p, and a b end tag. The p is the
      // furthest block and the body the common ancestor. The inner loop meets the b at once, the p
      // moves into the body, and a new b inside the p takes over x.
      NodeId lastNode = furthestBlock.node;
      size_t nodeIndex = furthest;
      // Entries leave the stack together after the loop (one pass over the entries
      // above them); the loop only walks down, so it never meets them again.
      removed_.clear();
      // 4.12.-4.13. Inner loop.
      for (int inner = 1;; ++inner) {
        // 4.13.2. Node: the element above node in the stack (as it was before this
        // algorithm removed anything).
        --nodeIndex;
        // A copy, as the entry's node may be replaced in this round.
        OpenElement node = stack_[nodeIndex];
        // 4.13.3. Reaching the formatting element ends the loop.
        if (node.node == formattingElement) break;
        size_t nodeFormatting = formattingIndex(node.node);
        // 4.13.4. Past the third round, node leaves the list of active formatting
        // elements.
        if (inner > 3 && nodeFormatting < formatting_.size()) {
          eraseFormatting(nodeFormatting);
          // An entry before the bookmark is gone, so the bookmark moves down with the ones after
          // it.
          if (nodeFormatting < bookmark) --bookmark;
          nodeFormatting = formatting_.size();
        }
        // 4.13.5. Not in the list: remove node from the stack and continue.
        if (nodeFormatting == formatting_.size()) {
          // Collected from the top down without touching the stack, so the indexes stay right
          // during the loop. They are reversed afterwards, because removeManyFromStack needs them
          // ascending.
          removed_.push_back(static_cast<uint32_t>(nodeIndex));
          continue;
        }
        // 4.13.6. A new element for node's token replaces node in the list and in
        // the stack, and becomes node.
        NodeId fresh = recreate(formatting_[nodeFormatting]);
        // List and stack must both refer to the new element, or the entry would seem to be closed
        // and be reopened later.
        formatting_[nodeFormatting].node = fresh;
        replaceInStack(nodeIndex, fresh);
        // 4.13.7. If last node is the furthest block, the bookmark moves right after
        // the new element.
        if (lastNode == furthestBlock.node) bookmark = nodeFormatting + 1;
        // 4.13.8.-4.13.9. Append last node to node; node becomes last node.
        sink_.appendChild(fresh, NodeOrText::ofNode(lastNode));
        lastNode = fresh;
      }
      std::reverse(removed_.begin(), removed_.end());
      removeManyFromStack(removed_);
      // 4.14. Insert last node at the appropriate place, with the common ancestor as
      // the override target.
      insertAt(appropriatePlace(commonAncestor), NodeOrText::ofNode(lastNode));
      // 4.15.-4.17. A new element for the formatting element's token takes all the
      // furthest block's children and is appended to it.
      NodeId fresh = recreate(formattingEntry);
      // The children move before the new element is appended; the other way round it would be
      // among the children it is given.
      sink_.reparentChildren(furthestBlock.node, fresh);
      sink_.appendChild(furthestBlock.node, NodeOrText::ofNode(fresh));
      // 4.18. Replace the formatting element's entry by the new element at the bookmark.
      size_t oldIndex = formattingIndex(formattingElement);
      // The list is edited directly here: the new entry has the same signature and marker depth as
      // the old one, so the counts stay right.
      FormattingEntry moved = formattingEntry;
      moved.node = fresh;
      formatting_.insert(formatting_.begin() + static_cast<ptrdiff_t>(bookmark), moved);
      // Inserting at or before the old entry pushes it up by one. With both at 2, the new entry
      // goes to 2, the old one sits at 3 and is erased there.
      if (oldIndex >= bookmark) ++oldIndex;
      formatting_.erase(formatting_.begin() + static_cast<ptrdiff_t>(oldIndex));
      // 4.19. And in the stack: out at its place, in right below the furthest block.
      size_t blockIndex = stackIndex(furthestBlock.node);
      // In the example above, the b at 2 and the p at 3 change places, and then the new b takes
      // the slot at 3. The next round finds that b as the current node with no block above it,
      // pops it and ends.
      moveUpInStack(stackIndex(formattingElement), blockIndex);
      replaceInStack(blockIndex, fresh);
    }
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-incdata
  void text(const Token& t) {
    switch (t.type) {
      case TokenType::Character: return insertText(t.data);
      case TokenType::CodeBlock: return insertComment(t);
      case TokenType::EndOfFile:
        error("eof-in-text");
        // The script was cut off by the end of the input, so it is marked before it is closed.
        if (currentIs(atoms::script)) sink_.markScriptAlreadyStarted(current().node);
        pop();
        // Back in the saved mode, the end-of-file token is handled again to close whatever else is
        // open.
        mode_ = originalMode_;
        return reprocess(t);
      case TokenType::EndTag:
        // The name is not compared: in the text states the tokenizer recognises only the end tag
        // that matches the last start tag.
        pop();
        mode_ = originalMode_;
        return;
      default: return;
    }
  }

  // tables -------------------------------------------------------------------------------

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-intable
  void inTable(const Token& t) {
    switch (t.type) {
      case TokenType::Character: {
        const OpenElement& c = current();
        if (c.isHtml() && (c.local == atoms::table || c.local == atoms::tbody || c.local == atoms::template_ ||
                           c.local == atoms::tfoot || c.local == atoms::thead || c.local == atoms::tr)) {
          // Characters directly in a table part are collected first, because whether they stay in
          // the table depends on the whole run.
          pendingText_.clear();
          pendingView_ = {};
          pendingNonWhitespace_ = false;
          // May be InTable, InTableBody or InRow, as the latter two pass characters on to this
          // handler.
          originalMode_ = mode_;
          mode_ = InsertionMode::InTableText;
          return inTableText(t);
        }
        return inTableAnythingElse(t);
      }
      case TokenType::CodeBlock:
      case TokenType::Comment: return insertComment(t);
      case TokenType::Doctype: return error("unexpected-doctype");
      case TokenType::StartTag: {
        Atom n = t.tagName;
        if (n == atoms::caption) {
          clearToTableContext();
          // closeCaption clears the formatting list back to this marker.
          pushMarker();
          insertHtml(t);
          mode_ = InsertionMode::InCaption;
          return;
        }
        if (n == atoms::colgroup) {
          clearToTableContext();
          insertHtml(t);
          mode_ = InsertionMode::InColumnGroup;
          return;
        }
        if (n == atoms::col) {
          clearToTableContext();
          // A col without a colgroup gets one, and the tag is then handled inside it.
          insertHtml(atoms::colgroup);
          mode_ = InsertionMode::InColumnGroup;
          return reprocess(t);
        }
        if (n == atoms::tbody || n == atoms::tfoot || n == atoms::thead) {
          clearToTableContext();
          insertHtml(t);
          mode_ = InsertionMode::InTableBody;
          return;
        }
        if (n == atoms::td || n == atoms::th || n == atoms::tr) {
          clearToTableContext();
          // The missing tbody is made here. For a cell, inTableBody then adds the missing tr in
          // the same way.
          insertHtml(atoms::tbody);
          mode_ = InsertionMode::InTableBody;
          return reprocess(t);
        }
        if (n == atoms::table) {
          error("unexpected-start-tag");
          // The new table does not nest in this one: the open table closes first, and the tag is
          // handled again in the mode outside it.
          if (!inScope(atoms::table, Scope::Table)) return;
          popUntil(atoms::table);
          resetInsertionMode();
          return reprocess(t);
        }
        if (n == atoms::style || n == atoms::script || n == atoms::template_) return inHead(t);
        if (n == atoms::input) {
          bool hidden = false;
          for (const TokenAttribute& a : t.attributes)
            if (a.name == atoms::type && equalsIgnoringAsciiCase(a.value, "hidden")) hidden = true;
          // A visible input goes the way of other misplaced content, out of the table.
          if (!hidden) break;
          error("unexpected-start-tag");
          insertVoid(t);
          return;
        }
        if (n == atoms::form) {
          error("unexpected-start-tag");
          if (hasTemplateOnStack() || form_) return;
          // The form is closed at once and stays empty in the table, but form_ goes on referring
          // to it until a form end tag.
          form_ = insertHtml(t);
          pop();
          return;
        }
        break;
      }
      case TokenType::EndTag: {
        Atom n = t.tagName;
        if (n == atoms::table) {
          if (!inScope(atoms::table, Scope::Table)) return error("unexpected-end-tag");
          popUntil(atoms::table);
          resetInsertionMode();
          return;
        }
        if (n == atoms::body || n == atoms::caption || n == atoms::col || n == atoms::colgroup ||
            n == atoms::html || n == atoms::tbody || n == atoms::td || n == atoms::tfoot || n == atoms::th ||
            n == atoms::thead || n == atoms::tr)
          return error("unexpected-end-tag");
        if (n == atoms::template_) return inHead(t);
        break;
      }
      case TokenType::EndOfFile: return inBody(t);
    }
    inTableAnythingElse(t);
  }
  void inTableAnythingElse(const Token& t) {
    error("foster-parenting");
    // Restored rather than switched off, as calls can nest: an image tag is handled again as img
    // through the current table mode and arrives here a second time, and the outer call still
    // needs the flag.
    bool saved = fosterParenting_;
    fosterParenting_ = true;
    inBody(t);
    fosterParenting_ = saved;
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-intabletext
  void inTableText(const Token& t) {
    if (t.type == TokenType::Character) {
      std::string_view data = t.data;
      while (!data.empty()) {
        size_t nul = data.find('\0');
        std::string_view run = data.substr(0, nul);
        // Once set, it stays set for the whole run of pending characters, across several tokens.
        if (!pendingNonWhitespace_ && !allWhitespace(run)) pendingNonWhitespace_ = true;
        appendPending(run);
        if (nul == std::string_view::npos) break;
        error("unexpected-null-character");
        data.remove_prefix(nul + 1);
      }
      return;
    }
    if (!pendingView_.empty()) {
      // Perf: one run of the input (the white space between table tags, mostly)
      // is inserted as the view it is, so that the document can borrow it.
      const std::string_view pending = pendingView_;
      // Emptied before the text is handed on, so that the view is not seen again by the next run.
      pendingView_ = {};
      flushPending(pending);
    } else if (!pendingText_.empty()) {
      std::string pending;
      // The text is moved out while it is being inserted. Swapping the string back afterwards
      // keeps its storage for later use.
      pending.swap(pendingText_);
      flushPending(pending);
      pendingText_.swap(pending);
      pendingText_.clear();
    }
    // Only now does the token that ended the text get its turn, so the text comes before it in the
    // tree.
    mode_ = originalMode_;
    reprocess(t);
  }

  // The pending table characters are either one run that lies in the input
  // (`pendingView_`) or a copy of several (`pendingText_`).
  void appendPending(std::string_view run) {
    if (run.empty()) return;
    // Only a run that lies within the input is sure to outlive its token; other text, such as text
    // the tokenizer assembled itself, must be copied.
    const bool inInput = run.data() >= input_.data() && run.data() + run.size() <= input_.data() + input_.size();
    if (pendingView_.empty() && pendingText_.empty() && inInput) {
      pendingView_ = run;
      return;
    }
    // A second run ends the borrowing: the first is copied and the new one appended, so at most
    // one of the two members is in use.
    if (!pendingView_.empty()) {
      pendingText_.assign(pendingView_);
      pendingView_ = {};
    }
    pendingText_.append(run);
  }
  // A single character other than white space sends the entire run out of the table, its white
  // space included. Otherwise the run stays in the table part.
  void flushPending(std::string_view pending) {
    if (pendingNonWhitespace_) {
      Token chars;
      chars.type = TokenType::Character;
      chars.data = pending;
      inTableAnythingElse(chars);
    } else {
      insertText(pending);
    }
  }

  // Returns false if no caption is open in table scope. The tag is then ignored, and callers go on
  // with it only after true.
  bool closeCaption() {
    if (!inScope(atoms::caption, Scope::Table)) {
      error("unexpected-end-tag");
      return false;
    }
    generateImpliedEndTags();
    if (!currentIs(atoms::caption)) error("unexpected-end-tag");
    popUntil(atoms::caption);
    clearFormattingToMarker();
    mode_ = InsertionMode::InTable;
    return true;
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-incaption
  void inCaption(const Token& t) {
    Atom n = t.tagName;
    if (t.type == TokenType::EndTag && n == atoms::caption) {
      closeCaption();
      return;
    }
    if ((t.type == TokenType::StartTag &&
         (n == atoms::caption || n == atoms::col || n == atoms::colgroup || n == atoms::tbody || n == atoms::td ||
          n == atoms::tfoot || n == atoms::th || n == atoms::thead || n == atoms::tr)) ||
        (t.type == TokenType::EndTag && n == atoms::table)) {
      // These tags end the caption without its own end tag and then count as tags of the table.
      if (closeCaption()) reprocess(t);
      return;
    }
    if (t.type == TokenType::EndTag &&
        (n == atoms::body || n == atoms::col || n == atoms::colgroup || n == atoms::html || n == atoms::tbody ||
         n == atoms::td || n == atoms::tfoot || n == atoms::th || n == atoms::thead || n == atoms::tr))
      return error("unexpected-end-tag");
    inBody(t);
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-incolgroup
  void inColumnGroup(const Token& t) {
    switch (t.type) {
      case TokenType::Character: {
        Token rest = splitWhitespace(t, [this](std::string_view ws) { insertText(ws); });
        if (rest.data.empty()) return;
        return columnGroupAnythingElse(rest);
      }
      case TokenType::CodeBlock:
      case TokenType::Comment: return insertComment(t);
      case TokenType::Doctype: return error("unexpected-doctype");
      case TokenType::StartTag:
        if (t.tagName == atoms::html) return inBody(t);
        if (t.tagName == atoms::col) return insertVoid(t);
        if (t.tagName == atoms::template_) return inHead(t);
        break;
      case TokenType::EndTag:
        if (t.tagName == atoms::colgroup) {
          // The current node may instead be a template or the root of a fragment, where there is
          // no colgroup to close.
          if (!currentIs(atoms::colgroup)) return error("unexpected-end-tag");
          pop();
          mode_ = InsertionMode::InTable;
          return;
        }
        if (t.tagName == atoms::col) return error("unexpected-end-tag");
        if (t.tagName == atoms::template_) return inHead(t);
        break;
      case TokenType::EndOfFile: return inBody(t);
    }
    columnGroupAnythingElse(t);
  }
  // Closes the colgroup for a token that does not belong in it. Without one, the token is dropped,
  // because popping would close an unrelated element.
  void columnGroupAnythingElse(const Token& t) {
    if (!currentIs(atoms::colgroup)) return error("unexpected-token");
    pop();
    mode_ = InsertionMode::InTable;
    reprocess(t);
  }

  bool tableSectionInScope() const {
    return inScope(atoms::tbody, Scope::Table) || inScope(atoms::thead, Scope::Table) ||
           inScope(atoms::tfoot, Scope::Table);
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-intbody
  void inTableBody(const Token& t) {
    Atom n = t.tagName;
    if (t.type == TokenType::StartTag) {
      if (n == atoms::tr) {
        // Closes whatever is still open inside the section, so that the row becomes its direct
        // child.
        clearToTableBodyContext();
        insertHtml(t);
        mode_ = InsertionMode::InRow;
        return;
      }
      if (n == atoms::th || n == atoms::td) {
        error("unexpected-start-tag");
        clearToTableBodyContext();
        // A cell directly in a section gets the row it lacks and is then handled again inside it.
        insertHtml(atoms::tr);
        mode_ = InsertionMode::InRow;
        return reprocess(t);
      }
      if (n == atoms::caption || n == atoms::col || n == atoms::colgroup || n == atoms::tbody ||
          n == atoms::tfoot || n == atoms::thead) {
        if (!tableSectionInScope()) return error("unexpected-start-tag");
        clearToTableBodyContext();
        // The section is the current node after the clearing, since the scope test has found one,
        // so this closes exactly the section.
        pop();
        mode_ = InsertionMode::InTable;
        return reprocess(t);
      }
    } else if (t.type == TokenType::EndTag) {
      if (n == atoms::tbody || n == atoms::tfoot || n == atoms::thead) {
        if (!inScope(n, Scope::Table)) return error("unexpected-end-tag");
        clearToTableBodyContext();
        pop();
        mode_ = InsertionMode::InTable;
        return;
      }
      if (n == atoms::table) {
        if (!tableSectionInScope()) return error("unexpected-end-tag");
        clearToTableBodyContext();
        pop();
        mode_ = InsertionMode::InTable;
        return reprocess(t);
      }
      if (n == atoms::body || n == atoms::caption || n == atoms::col || n == atoms::colgroup ||
          n == atoms::html || n == atoms::td || n == atoms::th || n == atoms::tr)
        return error("unexpected-end-tag");
    }
    inTable(t);
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-intr
  void inRow(const Token& t) {
    Atom n = t.tagName;
    if (t.type == TokenType::StartTag) {
      if (n == atoms::th || n == atoms::td) {
        clearToTableRowContext();
        insertHtml(t);
        mode_ = InsertionMode::InCell;
        // Formatting opened in the cell ends with it: inCell and closeCell clear the list back to
        // this marker.
        pushMarker();
        return;
      }
      if (n == atoms::caption || n == atoms::col || n == atoms::colgroup || n == atoms::tbody ||
          n == atoms::tfoot || n == atoms::thead || n == atoms::tr) {
        // In a fragment for a tr no row is on the stack that could be closed, so the tag is
        // ignored.
        if (!inScope(atoms::tr, Scope::Table)) return error("unexpected-start-tag");
        clearToTableRowContext();
        // After the clearing the tr is the current node, and this pop closes it. The tag then goes
        // on to the section's rules.
        pop();
        mode_ = InsertionMode::InTableBody;
        return reprocess(t);
      }
    } else if (t.type == TokenType::EndTag) {
      if (n == atoms::tr) {
        if (!inScope(atoms::tr, Scope::Table)) return error("unexpected-end-tag");
        clearToTableRowContext();
        pop();
        mode_ = InsertionMode::InTableBody;
        return;
      }
      if (n == atoms::table) {
        if (!inScope(atoms::tr, Scope::Table)) return error("unexpected-end-tag");
        clearToTableRowContext();
        pop();
        mode_ = InsertionMode::InTableBody;
        return reprocess(t);
      }
      if (n == atoms::tbody || n == atoms::tfoot || n == atoms::thead) {
        if (!inScope(n, Scope::Table)) return error("unexpected-end-tag");
        // The section is open but has no row to close, so the tag is dropped without a second
        // error.
        if (!inScope(atoms::tr, Scope::Table)) return;
        clearToTableRowContext();
        pop();
        mode_ = InsertionMode::InTableBody;
        return reprocess(t);
      }
      if (n == atoms::body || n == atoms::caption || n == atoms::col || n == atoms::colgroup ||
          n == atoms::html || n == atoms::td || n == atoms::th)
        return error("unexpected-end-tag");
    }
    inTable(t);
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#close-the-cell
  void closeCell() {
    generateImpliedEndTags();
    if (!currentIs(atoms::td) && !currentIs(atoms::th)) error("unexpected-end-tag");
    // Either kind of cell will do, so popUntil with its single name does not fit. The test is made
    // before the pop, so that the cell itself is removed too.
    while (!stack_.empty()) {
      bool done = currentIs(atoms::td) || currentIs(atoms::th);
      pop();
      if (done) break;
    }
    clearFormattingToMarker();
    mode_ = InsertionMode::InRow;
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-intd
  void inCell(const Token& t) {
    Atom n = t.tagName;
    if (t.type == TokenType::EndTag) {
      if (n == atoms::td || n == atoms::th) {
        if (!inScope(n, Scope::Table)) return error("unexpected-end-tag");
        generateImpliedEndTags();
        if (!currentIs(n)) error("unexpected-end-tag");
        popUntil(n);
        clearFormattingToMarker();
        mode_ = InsertionMode::InRow;
        return;
      }
      if (n == atoms::body || n == atoms::caption || n == atoms::col || n == atoms::colgroup ||
          n == atoms::html)
        return error("unexpected-end-tag");
      // Closing cascades from here. A table end tag in a cell closes the cell, is handled again in
      // the row, then in the section and at last in the table, each handler closing its own level.
      if (n == atoms::table || n == atoms::tbody || n == atoms::tfoot || n == atoms::thead || n == atoms::tr) {
        if (!inScope(n, Scope::Table)) return error("unexpected-end-tag");
        closeCell();
        return reprocess(t);
      }
    } else if (t.type == TokenType::StartTag) {
      if (n == atoms::caption || n == atoms::col || n == atoms::colgroup || n == atoms::tbody || n == atoms::td ||
          n == atoms::tfoot || n == atoms::th || n == atoms::thead || n == atoms::tr) {
        // With a td or th merely as the context of a fragment there is no cell to close.
        if (!inScope(atoms::td, Scope::Table) && !inScope(atoms::th, Scope::Table))
          return error("unexpected-start-tag");
        closeCell();
        return reprocess(t);
      }
    }
    inBody(t);
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-intemplate
  void inTemplate(const Token& t) {
    switch (t.type) {
      case TokenType::Character:
      case TokenType::CodeBlock:
      case TokenType::Comment:
      case TokenType::Doctype: return inBody(t);
      case TokenType::StartTag: {
        Atom n = t.tagName;
        if (n == atoms::base || n == atoms::basefont || n == atoms::bgsound || n == atoms::link ||
            n == atoms::meta || n == atoms::noframes || n == atoms::script || n == atoms::style ||
            n == atoms::template_ || n == atoms::title)
          return inHead(t);
        // The start tag shows what the template holds, and the mode is chosen as if the tag's
        // usual surroundings were open: a tr start tag gives InTableBody.
        InsertionMode next = InsertionMode::InBody;
        if (n == atoms::caption || n == atoms::colgroup || n == atoms::tbody || n == atoms::tfoot ||
            n == atoms::thead)
          next = InsertionMode::InTable;
        else if (n == atoms::col) next = InsertionMode::InColumnGroup;
        else if (n == atoms::tr) next = InsertionMode::InTableBody;
        else if (n == atoms::td || n == atoms::th) next = InsertionMode::InRow;
        // Replaces the entry instead of adding one, so there remains one per template, and
        // resetInsertionMode comes back to the mode that fits the content.
        templateModes_.back() = next;
        mode_ = next;
        return reprocess(t);
      }
      case TokenType::EndTag:
        if (t.tagName == atoms::template_) return inHead(t);
        return error("unexpected-end-tag");
      case TokenType::EndOfFile:
        // In a fragment for a template, templateModes_ has an entry although no template is on the
        // stack. This test ends the parse there.
        if (!hasTemplateOnStack()) {
          stopped_ = true;
          return;
        }
        error("eof-in-template");
        // Closes one template per round and handles the token again, until no template is left
        // open.
        popUntil(atoms::template_);
        clearFormattingToMarker();
        templateModes_.pop_back();
        resetInsertionMode();
        return reprocess(t);
    }
  }

  // after body, frameset -------------------------------------------------------------------

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-afterbody
  void afterBody(const Token& t) {
    switch (t.type) {
      case TokenType::Character: {
        // White space after the body still goes into it, since the body was left on the stack.
        Token rest = splitWhitespace(t, [this](std::string_view ws) { bodyCharacters(ws); });
        if (rest.data.empty()) return;
        break;
      }
      case TokenType::CodeBlock:
      // Comments here become children of the html element, the bottom entry, and not of the body.
      case TokenType::Comment: return insertCommentInto(stack_[0].node, t);
      case TokenType::Doctype: return error("unexpected-doctype");
      case TokenType::StartTag:
        if (t.tagName == atoms::html) return inBody(t);
        break;
      case TokenType::EndTag:
        if (t.tagName == atoms::html) {
          if (fragment_) return error("unexpected-end-tag");
          mode_ = InsertionMode::AfterAfterBody;
          return;
        }
        break;
      case TokenType::EndOfFile: stopped_ = true; return;
    }
    error("unexpected-token-after-body");
    mode_ = InsertionMode::InBody;
    // The leading white space was inserted above, so it is cut off here, or it would appear twice.
    if (t.type == TokenType::Character) {
      Token rest = t;
      rest.data.remove_prefix(whitespacePrefix(t.data));
      return reprocess(rest);
    }
    reprocess(t);
  }

  /// Inserts only the whitespace characters of a character token.
  void insertWhitespaceOnly(std::string_view data) {
    // For a space, x, a space and y it inserts the two spaces and reports two errors, one per run
    // of other characters.
    size_t start = 0;
    while (start < data.size()) {
      size_t end = start;
      while (end < data.size() && isWhitespace(data[end])) ++end;
      if (end > start) insertText(data.substr(start, end - start));
      if (end < data.size()) error("unexpected-character");
      while (end < data.size() && !isWhitespace(data[end])) ++end;
      start = end;
    }
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-inframeset
  void inFrameset(const Token& t) {
    switch (t.type) {
      case TokenType::Character: return insertWhitespaceOnly(t.data);
      case TokenType::CodeBlock:
      case TokenType::Comment: return insertComment(t);
      case TokenType::Doctype: return error("unexpected-doctype");
      case TokenType::StartTag: {
        Atom n = t.tagName;
        if (n == atoms::html) return inBody(t);
        if (n == atoms::frameset) {
          insertHtml(t);
          return;
        }
        if (n == atoms::frame) return insertVoid(t);
        if (n == atoms::noframes) return inHead(t);
        return error("unexpected-start-tag");
      }
      case TokenType::EndTag:
        if (t.tagName == atoms::frameset) {
          // A single entry is the root html element of a fragment, which must stay open.
          if (stack_.size() == 1) return error("unexpected-end-tag");
          pop();
          // With nested framesets the mode changes only when the outermost one closes. A fragment
          // stays in this mode.
          if (!fragment_ && !currentIs(atoms::frameset)) mode_ = InsertionMode::AfterFrameset;
          return;
        }
        return error("unexpected-end-tag");
      case TokenType::EndOfFile: stopped_ = true; return;
    }
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-afterframeset
  void afterFrameset(const Token& t) {
    switch (t.type) {
      case TokenType::Character: return insertWhitespaceOnly(t.data);
      case TokenType::CodeBlock:
      case TokenType::Comment: return insertComment(t);
      case TokenType::Doctype: return error("unexpected-doctype");
      case TokenType::StartTag:
        if (t.tagName == atoms::html) return inBody(t);
        if (t.tagName == atoms::noframes) return inHead(t);
        return error("unexpected-start-tag");
      case TokenType::EndTag:
        if (t.tagName == atoms::html) {
          mode_ = InsertionMode::AfterAfterFrameset;
          return;
        }
        return error("unexpected-end-tag");
      case TokenType::EndOfFile: stopped_ = true; return;
    }
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#the-after-after-body-insertion-mode
  void afterAfterBody(const Token& t) {
    switch (t.type) {
      case TokenType::CodeBlock:
      // After the html end tag, comments are children of the document.
      case TokenType::Comment: return insertCommentInto(document_, t);
      case TokenType::Doctype: return inBody(t);
      case TokenType::Character: {
        Token rest = splitWhitespace(t, [this](std::string_view ws) { bodyCharacters(ws); });
        if (rest.data.empty()) return;
        // Content after the end of the document is reported and put into the body, which is still
        // open.
        error("unexpected-token-after-body");
        mode_ = InsertionMode::InBody;
        return reprocess(rest);
      }
      case TokenType::StartTag:
        if (t.tagName == atoms::html) return inBody(t);
        break;
      case TokenType::EndOfFile: stopped_ = true; return;
      default: break;
    }
    error("unexpected-token-after-body");
    mode_ = InsertionMode::InBody;
    reprocess(t);
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#the-after-after-frameset-insertion-mode
  void afterAfterFrameset(const Token& t) {
    switch (t.type) {
      case TokenType::CodeBlock:
      case TokenType::Comment: return insertCommentInto(document_, t);
      case TokenType::Doctype: return inBody(t);
      case TokenType::Character: {
        // Whitespace is processed as in body; anything else is dropped.
        size_t start = 0;
        // Works run by run: white space goes through bodyCharacters, and each run of other
        // characters counts as one error.
        std::string_view data = t.data;
        while (start < data.size()) {
          size_t end = start;
          while (end < data.size() && isWhitespace(data[end])) ++end;
          if (end > start) bodyCharacters(data.substr(start, end - start));
          if (end < data.size()) error("unexpected-character");
          while (end < data.size() && !isWhitespace(data[end])) ++end;
          start = end;
        }
        return;
      }
      case TokenType::StartTag:
        if (t.tagName == atoms::html) return inBody(t);
        if (t.tagName == atoms::noframes) return inHead(t);
        return error("unexpected-start-tag");
      case TokenType::EndOfFile: stopped_ = true; return;
      default: return error("unexpected-token");
    }
  }

  // foreign content ------------------------------------------------------------------------

  // https://html.spec.whatwg.org/multipage/parsing.html#parsing-main-inforeign
  void foreignContent(const Token& t) {
    switch (t.type) {
      case TokenType::Character: {
        std::string_view data = t.data;
        size_t start = 0;
        while (start < data.size()) {
          size_t nul = data.find('\0', start);
          std::string_view run = data.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
          if (!run.empty()) {
            // Formatting elements are not reopened inside foreign content.
            insertText(run);
            if (framesetOk_ && !allWhitespace(run)) framesetOk_ = false;
          }
          if (nul == std::string_view::npos) break;
          error("unexpected-null-character");
          // U+FFFD in UTF-8. In foreign content a NUL is replaced, while bodyCharacters drops it,
          // and the replacement does not affect framesetOk_.
          insertText("\xEF\xBF\xBD");
          start = nul + 1;
        }
        return;
      }
      case TokenType::CodeBlock:
      case TokenType::Comment: return insertComment(t);
      case TokenType::Doctype: return error("unexpected-doctype");
      case TokenType::StartTag: {
        Atom n = t.tagName;
        bool breakout = is(n, kForeignBreakout);
        // font breaks out only with one of these HTML attributes; without them it is taken for a
        // foreign element.
        if (n == atoms::font) {
          for (const TokenAttribute& a : t.attributes)
            if (a.name == atoms::color || a.name == atoms::face || a.name == atoms::size) breakout = true;
        }
        if (breakout) {
          error("unexpected-html-element-in-foreign-content");
          while (!stack_.empty()) {
            const OpenElement& c = current();
            // Leaves the foreign elements up to the nearest place where HTML is allowed, which
            // stays open. The start tag is then handled there by the HTML rules.
            if (c.isHtml() || c.mathmlTextIntegrationPoint || c.htmlIntegrationPoint) break;
            pop();
          }
          return process(mode_, t);
        }
        // New elements take the namespace of the element around them, so a tag within svg makes an
        // SVG element whatever its name. In a fragment that may be the context.
        Atom ns = adjustedCurrent().ns;
        insertForeign(t, ns);
        return;
      }
      case TokenType::EndTag: {
        Atom n = t.tagName;
        // A stray br or p end tag leaves the foreign content as well, since the HTML rules make an
        // element of it.
        if (n == atoms::br || n == atoms::p) {
          error("unexpected-html-element-in-foreign-content");
          while (!stack_.empty()) {
            const OpenElement& c = current();
            if (c.isHtml() || c.mathmlTextIntegrationPoint || c.htmlIntegrationPoint) break;
            pop();
          }
          return process(mode_, t);
        }
        // Closes the nearest foreign element of that name (compared in lower case)
        // above the nearest HTML element; otherwise the HTML rules apply.
        if (current().lowered != n) error("unexpected-end-tag");
        // The root of a fragment with a foreign context is not to be closed.
        if (stack_.size() == 1) return;
        // Looked up with find, as foreignPositionsOf would create a list for each unknown end tag.
        auto it = foreignPositions_.find(n.entry());
        int64_t top = it == foreignPositions_.end() || it->second.empty() ? -1 : static_cast<int64_t>(it->second.back());
        // The element must lie above the nearest HTML entry. With html, body, svg, g and path at 0
        // to 4, a g end tag finds 3, above the bound of 1, and closes path and g.
        if (top > static_cast<int64_t>(topBound(kBoundHtml))) {
          popTo(static_cast<size_t>(top));
          return;
        }
        // No foreign element of that name is open above the nearest HTML element, so the end tag
        // may be meant for an HTML element further down.
        return process(mode_, t);
      }
      case TokenType::EndOfFile: return;
    }
  }

  // --- state ----------------------------------------------------------------------------------

  Tokenizer tokenizer_;
  TreeSink& sink_;
  bool scripting_;
  NodeId document_ = documentId;
  InsertionMode mode_ = InsertionMode::Initial;
  // One slot is enough, since InTableText hands control back before a token can lead into Text.
  InsertionMode originalMode_ = InsertionMode::Initial;
  // One entry per open template, innermost last, plus one at the bottom for a template as fragment
  // context.
  std::vector<InsertionMode> templateModes_;
  std::vector<OpenElement> stack_;
  std::vector<FormattingEntry> formatting_;
  // The number of markers in formatting_.
  uint32_t markers_ = 0;
  // Listed entries per signature. As the signature includes the marker depth, entries on the two
  // sides of a marker are counted apart.
  std::unordered_map<uint64_t, uint32_t> formattingCounts_;
  // Start tag attributes of formatting entries in source order. The vector only grows, so the
  // offsets in the entries stay valid.
  std::vector<TokenAttribute> savedAttributes_;
  std::vector<TokenAttribute> sortedAttributes_;
  // Owns the attribute values of the formatting entries for as long as the builder lives.
  TextArena arena_;
  // The attributes of the element about to be made: the token's own for an HTML
  // element, or attrBuffer_ with the names of foreign content adjusted.
  AttributeList attrs_;
  std::vector<Attribute> attrBuffer_;
  // Code blocks held back in table context (views of the input).
  std::vector<std::string_view> pendingBlocks_;
  // The attribute source of the token whose attributes are in attrs_.
  TagSource tagSource_;
  // Stack index by node id, kNotOnStack for nodes that are closed.
  std::vector<uint32_t> stackPos_;
  std::vector<uint32_t> removed_;  // scratch list of the adoption agency
  // Perf: the lists of the static names a document uses, made on first use (a
  // document uses a few dozen of the several hundred); staticSlots_ holds each
  // name's list number + 1, 0 for none yet.
  static_assert(ad::kStaticCount < UINT16_MAX, "list numbers fit 16 bits");
  std::array<uint16_t, ad::kStaticCount> staticSlots_{};
  std::vector<std::vector<uint32_t>> staticPositions_ = [] {
    std::vector<std::vector<uint32_t>> lists;
    lists.reserve(ad::kStaticCount);
    return lists;
  }();
  std::unordered_map<const AtomEntry*, std::vector<uint32_t>> dynamicPositions_;
  // Elements of both foreign namespaces, by the lower-case name that end tags are written with.
  std::unordered_map<const AtomEntry*, std::vector<uint32_t>> foreignPositions_;
  OptionalNodeId head_;
  // The form that is open outside templates, if any; a further form start tag there is ignored
  // while it is set.
  OptionalNodeId form_;
  bool fragment_ = false;
  // Has a meaning only when fragment_ is set.
  OpenElement context_{documentId, Atom(), Atom()};
  QuirksMode quirks_ = QuirksMode::NoQuirks;
  // Whether a frameset start tag may still replace the body. It starts out true and is only ever
  // switched off.
  bool framesetOk_ = true;
  bool fosterParenting_ = false;
  bool skipNewline_ = false;
  bool stopped_ = false;
  // What may still be reopened (FormattingEntry::markupBytes), and whether a reopening
  // found the budget spent.
  uint64_t reopenBudget_;
  bool reopenLimitReached_ = false;
  bool foreign_ = false;  // what the tokenizer was last told
  // Kept to tell whether a piece of text lies in the input and can be borrowed.
  std::string_view input_;
  std::string pendingText_;
  std::string_view pendingView_;
  bool pendingNonWhitespace_ = false;
};

}  // namespace

// Returns false if the budget for reopened markup ran out, in which case the sink holds the tree
// of the input read up to then. The open elements have been popped in either case.
bool buildTree(std::string_view input, AtomTable& atoms, TreeSink& sink, const TreeBuilderSettings& settings) {
  // On the heap, because the builder contains an array with a slot for each static name.
  auto builder = std::make_unique<Builder>(input, atoms, sink, settings);
  builder->run();
  return !builder->reopenLimitReached();
}

}  // namespace velarn::html
