#include "html/tokenizer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"
#include "base/utf8.h"
#include "html/char_ref.h"

namespace velarn::html {
namespace {

// https://html.spec.whatwg.org/multipage/parsing.html#tokenization
// The states of the standard, less those whose work is done in one step because the
// whole input is at hand: the tag name and attribute name states (scanName), the end
// tag open and end tag name states of RCDATA, RAWTEXT, script data and escaped script
// data (matchEndTag), and the character reference states (consumeCharRef). A few
// states that differ only in which parse error they report share one case.
enum class State : uint8_t {
  Data,
  RCDATA,
  RAWTEXT,
  ScriptData,
  PLAINTEXT,
  TagOpen,
  EndTagOpen,
  RCDATALessThanSign,
  RAWTEXTLessThanSign,
  ScriptDataLessThanSign,
  ScriptDataEscapeStart,
  ScriptDataEscapeStartDash,
  ScriptDataEscaped,
  ScriptDataEscapedDash,
  ScriptDataEscapedDashDash,
  ScriptDataEscapedLessThanSign,
  ScriptDataDoubleEscapeStart,
  ScriptDataDoubleEscaped,
  ScriptDataDoubleEscapedDash,
  ScriptDataDoubleEscapedDashDash,
  ScriptDataDoubleEscapedLessThanSign,
  ScriptDataDoubleEscapeEnd,
  BeforeAttributeName,
  AfterAttributeName,
  BeforeAttributeValue,
  AttributeValueDoubleQuoted,
  AttributeValueSingleQuoted,
  AttributeValueUnquoted,
  AfterAttributeValueQuoted,
  SelfClosingStartTag,
  BogusComment,
  MarkupDeclarationOpen,
  CommentStart,
  CommentStartDash,
  Comment,
  CommentLessThanSign,
  CommentLessThanSignBang,
  CommentLessThanSignBangDash,
  CommentLessThanSignBangDashDash,
  CommentEndDash,
  CommentEnd,
  CommentEndBang,
  DOCTYPE,
  BeforeDOCTYPEName,
  DOCTYPEName,
  AfterDOCTYPEName,
  AfterDOCTYPEPublicKeyword,
  BeforeDOCTYPEPublicIdentifier,
  DOCTYPEPublicIdentifierDoubleQuoted,
  DOCTYPEPublicIdentifierSingleQuoted,
  AfterDOCTYPEPublicIdentifier,
  BetweenDOCTYPEPublicAndSystemIdentifiers,
  AfterDOCTYPESystemKeyword,
  BeforeDOCTYPESystemIdentifier,
  DOCTYPESystemIdentifierDoubleQuoted,
  DOCTYPESystemIdentifierSingleQuoted,
  AfterDOCTYPESystemIdentifier,
  BogusDOCTYPE,
  CDATASection,
  CDATASectionBracket,
  CDATASectionEnd,
};

constexpr int kEof = -1;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct ByteSet {
  bool has[256] = {};
};
consteval ByteSet byteSet(std::string_view chars) {
  ByteSet set;
  for (char c : chars) set.has[static_cast<unsigned char>(c)] = true;
  return set;
}

// Tab, LF, FF, space (CR never reaches the tokenizer).
constexpr bool isWhitespace(int c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
constexpr ByteSet kWhitespace = byteSet("\t\n\f ");
constexpr bool isWhitespace(char c) noexcept { return kWhitespace.has[static_cast<unsigned char>(c)]; }
// Bytes that end a tag name / attribute name / unquoted attribute value run (EOF aside).
constexpr ByteSet kTagNameEnd = byteSet(std::string_view("\t\n\f />", 6));
constexpr ByteSet kAttrNameEnd = byteSet(std::string_view("\t\n\f />=", 7));
constexpr ByteSet kUnquotedEnd = byteSet(std::string_view("\t\n\f &>\0", 7));
constexpr ByteSet kDoctypeNameEnd = byteSet(std::string_view("\t\n\f >\0", 6));
// Bytes that need more than a plain copy inside a name.
constexpr ByteSet kNameSpecial = byteSet(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ\0", 27));

// Per byte of a name: 0 copied as it is, 1 transformed (upper case, NUL), 2 ends it.
struct NameClasses {
  uint8_t of[256] = {};
};
consteval NameClasses nameClasses(const ByteSet& end) {
  NameClasses c;
  for (int b = 0; b < 256; ++b) c.of[b] = end.has[b] ? 2 : kNameSpecial.has[b] ? 1 : 0;
  return c;
}
constexpr NameClasses kTagNameClasses = nameClasses(kTagNameEnd);
constexpr NameClasses kAttrNameClasses = nameClasses(kAttrNameEnd);

// A name's first 16 bytes, zero past its end, as two little-endian words, and its
// length. Names never hold NUL (the tokenizer writes U+FFFD for it), so for a name
// shorter than 16 bytes the words alone tell it from every other name.
struct NameKey {
  uint64_t lo = 0;
  uint64_t hi = 0;
  size_t size = 0;
};

constexpr NameKey nameKey(std::string_view name) noexcept {
  NameKey key;
  key.size = name.size();
  for (size_t i = 0; i < name.size() && i < 16; ++i) {
    uint64_t byte = static_cast<unsigned char>(name[i]);
    if (i < 8) {
      key.lo |= byte << (8 * i);
    } else {
      key.hi |= byte << (8 * (i - 8));
    }
  }
  return key;
}

constexpr uint64_t nameHash(const NameKey& key) noexcept {
  return (key.lo ^ (key.hi * 0xC2B2AE3D27D4EB4Full) ^ key.size) * 0x9E3779B97F4A7C15ull;
}

// Perf: the static atoms that a tokenizer can produce (no upper-case letters), in an
// open-addressed table built at compile time, so that a known name costs a hash of
// two words and one or two probes, without touching the document's atom table.
constexpr std::string_view kStaticAtomTexts[] = {
#define VELARN_ATOM(ident, text, hash) std::string_view(text, sizeof(text) - 1),
#include "base/atoms.inc"
#undef VELARN_ATOM
};
constexpr size_t kStaticAtomCount = sizeof(kStaticAtomTexts) / sizeof(kStaticAtomTexts[0]);
static_assert(kStaticAtomCount == atom_detail::kStaticCount);

constexpr int kStaticNameSlotBits = 11;
constexpr uint32_t kNoStaticName = 0xFFFF;

struct StaticNameTable {
  uint16_t slot[size_t{1} << kStaticNameSlotBits] = {};
  uint64_t lo[kStaticAtomCount] = {};
  uint64_t hi[kStaticAtomCount] = {};
};

consteval StaticNameTable staticNameTable() {
  StaticNameTable table;
  constexpr uint32_t mask = (uint32_t{1} << kStaticNameSlotBits) - 1;
  for (uint16_t& s : table.slot) s = kNoStaticName;
  size_t used = 0;
  for (size_t i = 0; i < kStaticAtomCount; ++i) {
    std::string_view text = kStaticAtomTexts[i];
    bool lower = !text.empty();
    for (char c : text) lower = lower && !(c >= 'A' && c <= 'Z');
    if (!lower) continue;
    NameKey key = nameKey(text);
    table.lo[i] = key.lo;
    table.hi[i] = key.hi;
    uint32_t s = static_cast<uint32_t>(nameHash(key) >> (64 - kStaticNameSlotBits));
    while (table.slot[s] != kNoStaticName) s = (s + 1) & mask;
    table.slot[s] = static_cast<uint16_t>(i);
    ++used;
  }
  // Kept at most half full, so that a miss ends after a probe or two.
  if (used * 2 > mask + 1) throw "static name table too full";
  return table;
}
constexpr StaticNameTable kStaticNames = staticNameTable();

// The static atom named `name` (whose key is `key`), or nullptr.
inline const AtomEntry* findStaticName(std::string_view name, const NameKey& key, uint64_t hash) noexcept {
  constexpr uint32_t mask = (uint32_t{1} << kStaticNameSlotBits) - 1;
  for (uint32_t s = static_cast<uint32_t>(hash >> (64 - kStaticNameSlotBits));; s = (s + 1) & mask) {
    uint32_t index = kStaticNames.slot[s];
    if (index == kNoStaticName) return nullptr;
    if (kStaticNames.lo[index] == key.lo && kStaticNames.hi[index] == key.hi &&
        (key.size < 16 || atom_detail::kStatic[index].text == name))
      return &atom_detail::kStatic[index];
  }
}

// Perf: the position of the first of `a`, `b`, `c` in [p, end), 16 bytes at a time.
inline const char* findAny(const char* p, const char* end, char a, char b, char c) noexcept {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vc));
    int mask = _mm_movemask_epi8(m);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == a || *p == b || *p == c) return p;
  }
  return end;
}

// A text being built: a slice of the input while it is one untransformed run of it,
// else a range at the end of `buf` (from `base`). Appending a contiguous input run
// keeps it a slice, so most texts are never copied.
struct Run {
  const char* in = nullptr;
  std::string* buf = nullptr;
  size_t base = 0;
  size_t begin = 0;
  size_t end = 0;
  bool inBuf = false;

  void start() noexcept {
    inBuf = false;
    begin = end = 0;
    base = buf->size();
  }
  bool empty() const noexcept { return inBuf ? buf->size() == base : begin == end; }
  // Perf: inlined for the common cases (the first run, a run that continues the
  // slice); a run after a transformed one is copied out of line.
  [[gnu::always_inline]] void addInput(size_t from, size_t to) {
    if (from == to) return;
    if (!inBuf) {
      if (begin == end) {
        begin = from;
        end = to;
        return;
      }
      if (end == from) {
        end = to;
        return;
      }
    }
    copyInput(from, to);
  }
  [[gnu::noinline]] void copyInput(size_t from, size_t to) {
    if (!inBuf) toBuf();
    buf->append(in + from, to - from);
  }
  void addLiteral(std::string_view text) {
    if (!inBuf) toBuf();
    buf->append(text);
  }
  void addCodePoint(char32_t cp) {
    if (!inBuf) toBuf();
    utf8::appendCodePoint(*buf, cp);
  }
  void toBuf() {
    inBuf = true;
    buf->append(in + begin, end - begin);
  }
  std::string_view view() const noexcept {
    return inBuf ? std::string_view(buf->data() + base, buf->size() - base) : std::string_view(in + begin, end - begin);
  }
};

// https://html.spec.whatwg.org/multipage/parsing.html#numeric-character-reference-end-state
std::string_view numericCharRefError(uint32_t number) noexcept {
  if (number == 0) return "null-character-reference";
  if (number > 0x10FFFF) return "character-reference-outside-unicode-range";
  if (number >= 0xD800 && number <= 0xDFFF) return "surrogate-character-reference";
  if ((number >= 0xFDD0 && number <= 0xFDEF) || (number & 0xFFFE) == 0xFFFE) return "noncharacter-character-reference";
  return "control-character-reference";
}

// Up to this many attributes, duplicates are found by a linear scan; beyond, by a set.
constexpr size_t kLinearAttrLimit = 16;

}  // namespace

struct Tokenizer::Impl {
  Impl(std::string_view input, AtomTable& table) : in(input.data()), n(input.size()), atoms(table) {
    text.in = value.in = comment.in = doctypeName.in = publicId.in = systemId.in = in;
    text.buf = &textBuf;
    value.buf = &valueBuf;
    comment.buf = &commentBuf;
    doctypeName.buf = &doctypeNameBuf;
    publicId.buf = &publicIdBuf;
    systemId.buf = &systemIdBuf;
  }

  const char* in;
  size_t n;
  size_t pos = 0;
  AtomTable& atoms;
  State state = State::Data;
  Atom lastStartTag;
  bool hasLastStartTag = false;
  bool foreign = false;
  bool held = false;
  bool eof = false;

  Token token;
  Token textToken;
  Run text;
  std::string textBuf;

  // The current tag.
  TokenType tagType = TokenType::StartTag;
  bool selfClosing = false;
  Atom tagName;
  std::string nameBuf;
  // Its attributes so far. A value that had to be copied into valueBuf is noted in
  // bufValues by its offset (the buffer may still move) and put in at the emission.
  std::vector<TokenAttribute> attrs;
  struct BufValue {
    size_t index;
    size_t begin;
    size_t size;
  };
  std::vector<BufValue> bufValues;
  std::string valueBuf;
  // The attribute being read: its name, whether it is a duplicate (and so dropped),
  // and its value.
  Atom attrName;
  bool attrDropped = false;
  Run value;
  bool attrOpen = false;
  bool attrSetActive = false;
  std::unordered_set<const AtomEntry*> attrNames;
  // Perf: the atoms of recently seen names that are not static, by their key, so that
  // a repeated one costs a comparison instead of a hash over its bytes and a probe of
  // the document's table.
  struct CachedName {
    uint64_t lo = 0;
    uint64_t hi = 0;
    const AtomEntry* entry = nullptr;
  };
  static constexpr int kNameCacheBits = 6;
  CachedName nameCache[size_t{1} << kNameCacheBits] = {};

  // The current comment.
  Run comment;
  std::string commentBuf;

  // The current DOCTYPE.
  // Its texts, each a slice of the input unless transformed.
  Run doctypeName;
  Run publicId;
  Run systemId;
  std::string doctypeNameBuf;
  std::string publicIdBuf;
  std::string systemIdBuf;
  // Its flags; the texts above are put in at the emission.
  DoctypeData doctype;

  // The temporary buffer of the script data double escape states.
  std::string temp;

  Tokenizer::ParseErrorHandler errorHandler = nullptr;
  void* errorContext = nullptr;
  bool inputErrorsReported = false;

  void error(std::string_view code) {
    if (errorHandler != nullptr) [[unlikely]]
      errorHandler(errorContext, code);
  }

  int peek() const noexcept { return pos < n ? static_cast<unsigned char>(in[pos]) : kEof; }
  bool startsWith(std::string_view s) const noexcept {
    return n - pos >= s.size() && std::memcmp(in + pos, s.data(), s.size()) == 0;
  }
  bool startsWithIgnoringCase(std::string_view s) const noexcept {
    if (n - pos < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      if (toLowerAscii(in[pos + i]) != s[i]) return false;
    }
    return true;
  }

  void resetText() noexcept {
    textBuf.clear();
    text.start();
  }

  // Hands out `token`, or first the pending characters (then `token` on the next call).
  const Token& deliver() {
    if (!text.empty()) {
      textToken.type = TokenType::Character;
      textToken.data = text.view();
      held = true;
      return textToken;
    }
    return token;
  }

  // Perf: field by field; assigning a whole Token{} compiles to a slow string store.
  void resetToken(TokenType type) noexcept {
    token.type = type;
    token.tagName = Atom();
    token.selfClosing = false;
    token.attributes = {};
    token.data = {};
    token.doctype = {};
  }

  const Token& emitEof() {
    resetToken(TokenType::EndOfFile);
    eof = true;
    state = State::Data;
    return deliver();
  }

  // --- Tags ---

  void startTag(TokenType type) {
    tagType = type;
    selfClosing = false;
    if (attrs.capacity() == 0) [[unlikely]] {
      // Perf: room for the attributes of most tags from the first tag on.
      attrs.reserve(kLinearAttrLimit);
    }
    attrs.clear();
    bufValues.clear();
    valueBuf.clear();
    attrOpen = false;
    attrSetActive = false;
  }

  // Reads a name run from `pos`: an attribute name (whose first byte belongs to it
  // whatever it is, and which '=' ends) or a tag name, up to whitespace, '/' or '>'
  // (or the end of the input), lower-cased, NUL as U+FFFD, and interns it.
  template <bool kAttribute>
  [[gnu::always_inline]] Atom scanName() {
#if defined(__SSE2__) && defined(__x86_64__)
    size_t start = pos;
    // Perf: a name that ends within the next 16 bytes and holds no NUL is found,
    // lower-cased and keyed in a few vector steps. Every byte up to U+0020 is a
    // candidate end: whitespace ends the name, while NUL and the other controls, which
    // the name holds (NUL as U+FFFD), are left to the byte loop.
    if (n - start >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + start));
      __m128i stop = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(' ')), x);
      stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('/')), _mm_cmpeq_epi8(x, _mm_set1_epi8('>'))));
      if constexpr (kAttribute) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8('=')));
      auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
      // The first byte of an attribute name belongs to it, unless it is NUL.
      if constexpr (kAttribute) stops = in[start] == '\0' ? 0 : stops & ~1u;
      const NameClasses& ends = kAttribute ? kAttrNameClasses : kTagNameClasses;
      if (stops != 0) {
        unsigned len = static_cast<unsigned>(__builtin_ctz(stops));
        if (ends.of[static_cast<unsigned char>(in[start + len])] == 2) {
          // 'A'..'Z' become the lowest signed bytes once shifted by 0x3F.
          __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(0x3F)), _mm_set1_epi8(-102));
          __m128i lowered = _mm_add_epi8(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
          __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(len)),
                                        _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
          __m128i v = _mm_and_si128(lowered, keep);
          NameKey key;
          key.lo = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
          key.hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
          key.size = len;
          pos = start + len;
          if constexpr (kAttribute) {
            if (errorHandler != nullptr) [[unlikely]]
              attrNameErrors(start, pos);
          }
          alignas(16) char bytes[16];
          _mm_store_si128(reinterpret_cast<__m128i*>(bytes), v);
          return intern(std::string_view(bytes, len), key);
        }
      }
    }
#endif
    return scanNameRun<kAttribute>();
  }

  // scanName one byte at a time: near the end of the input, for names of 16 bytes or
  // more and for names that hold NUL or another control.
  template <bool kAttribute>
  [[gnu::noinline]] Atom scanNameRun() {
    size_t start = pos;
    const NameClasses& classes = kAttribute ? kAttrNameClasses : kTagNameClasses;
    size_t q = pos;
    unsigned special = 0;
    if (kAttribute && q < n) {
      special = kNameSpecial.has[static_cast<unsigned char>(in[q])];
      ++q;
    }
    for (; q < n; ++q) {
      unsigned k = classes.of[static_cast<unsigned char>(in[q])];
      if (k == 2) break;
      special |= k;
    }
    bool plain = special == 0;
    pos = q;
    if constexpr (kAttribute) {
      if (errorHandler != nullptr) [[unlikely]]
        attrNameErrors(start, q);
    }
    if (plain) {
      std::string_view name(in + start, q - start);
      return intern(name, nameKey(name));
    }
    nameBuf.clear();
    for (size_t i = start; i < q; ++i) {
      char c = in[i];
      if (c == '\0') {
        error("unexpected-null-character");
        nameBuf.append(kReplacement);
      } else {
        nameBuf.push_back(toLowerAscii(c));
      }
    }
    return intern(nameBuf, nameKey(nameBuf));
  }

  // The parse errors of an attribute name at [from, to).
  void attrNameErrors(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      char c = in[i];
      if (c == '"' || c == '\'' || c == '<') error("unexpected-character-in-attribute-name");
    }
  }

  // The atom of `name` (lower-cased already; `key` is its key): a static one from the
  // compile-time table, a recent other one from the cache, else the document's.
  [[gnu::always_inline]] Atom intern(std::string_view name, const NameKey& key) {
    uint64_t hash = nameHash(key);
    if (const AtomEntry* known = findStaticName(name, key, hash)) return Atom(known);
    return internOther(name, key, hash);
  }
  [[gnu::noinline]] Atom internOther(std::string_view name, const NameKey& key, uint64_t hash) {
    CachedName& cached = nameCache[(hash >> 20) & ((size_t{1} << kNameCacheBits) - 1)];
    if (cached.entry != nullptr && cached.lo == key.lo && cached.hi == key.hi &&
        (key.size < 16 || cached.entry->text == name))
      return Atom(cached.entry);
    Atom atom = atoms.intern(name);
    cached = CachedName{key.lo, key.hi, atom.entry()};
    return atom;
  }

  void finishAttr() {
    if (!attrOpen) return;
    attrOpen = false;
    if (attrDropped) {
      if (value.inBuf) valueBuf.resize(value.base);
      return;
    }
    if (value.inBuf) [[unlikely]] {
      bufValues.push_back(BufValue{attrs.size(), value.base, valueBuf.size() - value.base});
      attrs.push_back(TokenAttribute{attrName, {}});
    } else {
      attrs.push_back(TokenAttribute{attrName, std::string_view(in + value.begin, value.end - value.begin)});
    }
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#attribute-name-state
  // Starts a new attribute at `pos` and reads its whole name. When the tag already has
  // an attribute of that name, the new one is dropped (duplicate-attribute parse error).
  void startAttr() {
    finishAttr();
    Atom name = scanName<true>();
    bool duplicate = false;
    if (attrs.size() < kLinearAttrLimit) {
      for (const TokenAttribute& a : attrs) {
        if (a.name == name) {
          duplicate = true;
          break;
        }
      }
    } else {
      if (!attrSetActive) {
        // Perf: a set left huge by an earlier tag is replaced, since clearing costs its size.
        if (attrNames.bucket_count() > 1024) {
          std::unordered_set<const AtomEntry*>().swap(attrNames);
        } else {
          attrNames.clear();
        }
        for (const TokenAttribute& a : attrs) attrNames.insert(a.name.entry());
        attrSetActive = true;
      }
      duplicate = !attrNames.insert(name.entry()).second;
    }
    if (duplicate) error("duplicate-attribute");
    attrName = name;
    attrDropped = duplicate;
    value.start();
    attrOpen = true;
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#before-attribute-name-state
  // Perf: reads the current tag's attributes and its end in one loop for the common
  // forms (a name, name=value with or without quotes, '>' and "/>"), each step as
  // the state it stands for takes it. Anything else (a character reference, NUL, a
  // parse error, the end of the input) is left to the state machine, in the state
  // reached, which is never this one. Returns the emitted tag, or nullptr.
  const Token* readAttributes() {
    for (;;) {
      while (pos < n && isWhitespace(in[pos])) ++pos;
      if (pos == n) {
        state = State::AfterAttributeName;
        return nullptr;
      }
      char c = in[pos];
      if (c == '>') {
        ++pos;
        return &emitTag();
      }
      if (c == '/') {
        // https://html.spec.whatwg.org/multipage/parsing.html#self-closing-start-tag-state
        ++pos;
        if (pos < n && in[pos] == '>') {
          ++pos;
          selfClosing = true;
          return &emitTag();
        }
        state = State::SelfClosingStartTag;
        return nullptr;
      }
      // A leading '=' is part of the name.
      if (c == '=') error("unexpected-equals-sign-before-attribute-name");
      startAttr();

      // https://html.spec.whatwg.org/multipage/parsing.html#after-attribute-name-state
      while (pos < n && isWhitespace(in[pos])) ++pos;
      if (pos == n) {
        state = State::AfterAttributeName;
        return nullptr;
      }
      // '/', '>' and the start of the next attribute are taken as above.
      if (in[pos] != '=') continue;
      ++pos;

      // https://html.spec.whatwg.org/multipage/parsing.html#before-attribute-value-state
      while (pos < n && isWhitespace(in[pos])) ++pos;
      if (pos == n || in[pos] == '>') {
        state = State::BeforeAttributeValue;
        return nullptr;
      }
      c = in[pos];
      if (c == '"' || c == '\'') {
        // https://html.spec.whatwg.org/multipage/parsing.html#attribute-value-(double-quoted)-state
        ++pos;
        const char* stop = findAny(in + pos, in + n, c, '&', '\0');
        size_t q = static_cast<size_t>(stop - in);
        value.addInput(pos, q);
        pos = q;
        if (q == n || in[q] != c) {
          state = c == '"' ? State::AttributeValueDoubleQuoted : State::AttributeValueSingleQuoted;
          return nullptr;
        }
        ++pos;
        // https://html.spec.whatwg.org/multipage/parsing.html#after-attribute-value-(quoted)-state
        // Whitespace goes on to the next attribute, '/' and '>' are taken as above.
        if (pos < n && isWhitespace(in[pos])) {
          ++pos;
          continue;
        }
        if (pos < n && (in[pos] == '>' || in[pos] == '/')) continue;
        state = State::AfterAttributeValueQuoted;
        return nullptr;
      }
      // https://html.spec.whatwg.org/multipage/parsing.html#attribute-value-(unquoted)-state
      size_t q = pos;
      while (q < n && !kUnquotedEnd.has[static_cast<unsigned char>(in[q])]) ++q;
      if (errorHandler != nullptr) [[unlikely]]
        unquotedValueErrors(pos, q);
      value.addInput(pos, q);
      pos = q;
      if (pos < n && isWhitespace(in[pos])) {
        ++pos;
        continue;
      }
      if (pos < n && in[pos] == '>') {
        ++pos;
        return &emitTag();
      }
      state = State::AttributeValueUnquoted;
      return nullptr;
    }
  }

  // The parse errors of an unquoted attribute value at [from, to): '"', '\'', '<',
  // '=' and '`' are part of the value.
  void unquotedValueErrors(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      char b = in[i];
      if (b == '"' || b == '\'' || b == '<' || b == '=' || b == '`') error("unexpected-character-in-unquoted-attribute-value");
    }
  }

  const Token& emitTag() {
    finishAttr();
    resetToken(tagType);
    token.tagName = tagName;
    token.selfClosing = selfClosing;
    if (tagType == TokenType::StartTag) {
      for (const BufValue& b : bufValues) attrs[b.index].value = std::string_view(valueBuf.data() + b.begin, b.size);
      token.attributes = std::span<const TokenAttribute>(attrs.data(), attrs.size());
      lastStartTag = tagName;
      hasLastStartTag = true;
      if (!tagSource.empty()) {
        token.attributeSource = tagSource;
        token.hasStyleValue = tagHasStyle;
        token.styleValueBegin = tagStyleBegin;
        token.styleValueEnd = tagStyleEnd;
        tagSource = {};
      }
    } else {
      if (!attrs.empty()) error("end-tag-with-attributes");
      if (selfClosing) error("end-tag-with-trailing-solidus");
    }
    state = State::Data;
    return deliver();
  }

  // https://html.spec.whatwg.org/multipage/parsing.html#rcdata-end-tag-name-state
  // (and the RAWTEXT, script data and script data escaped end tag name states).
  // `pos` is just past "</" at `lt`. When ASCII letters follow that spell the last
  // start tag's name and then whitespace, '/' or '>' (an appropriate end tag), starts
  // that end tag and returns true; otherwise emits "</" and the letters as characters.
  bool matchEndTag(size_t lt) {
    size_t q = pos;
    while (q < n && isAsciiAlpha(static_cast<unsigned char>(in[q]))) ++q;
    if (hasLastStartTag && q > pos && q < n && (isWhitespace(in[q]) || in[q] == '/' || in[q] == '>')) {
      std::string_view want = lastStartTag.text();
      bool same = want.size() == q - pos;
      for (size_t i = 0; same && i < want.size(); ++i) same = toLowerAscii(in[pos + i]) == want[i];
      if (same) {
        startTag(TokenType::EndTag);
        tagName = lastStartTag;
        pos = q;
        return true;
      }
    }
    text.addInput(lt, q);
    pos = q;
    return false;
  }

  // --- Character references ---

  // https://html.spec.whatwg.org/multipage/parsing.html#character-reference-state
  // `pos` is just past '&'. Appends what the reference stands for (or the consumed
  // characters themselves) to the text, or to the attribute value when `inAttribute`.
  void consumeCharRef(bool inAttribute) {
    Run& out = inAttribute ? value : text;
    size_t amp = pos - 1;
    int c = peek();
    if (isAsciiAlnum(c)) {
      // https://html.spec.whatwg.org/multipage/parsing.html#named-character-reference-state
      std::string_view replacement;
      size_t len = matchNamedCharRef(std::string_view(in + pos, n - pos), replacement);
      if (len == 0) {
        // No name matches: the ambiguous ampersand state emits the alphanumerics as
        // they are, which the return state does by itself.
        out.addInput(amp, pos);
        if (errorHandler != nullptr) {
          size_t q = pos;
          while (q < n && isAsciiAlnum(static_cast<unsigned char>(in[q]))) ++q;
          if (q < n && in[q] == ';') error("unknown-named-character-reference");
        }
        return;
      }
      bool semicolon = in[pos + len - 1] == ';';
      if (!semicolon && inAttribute) {
        // Historical: in an attribute, "&name" followed by '=' or an alphanumeric is
        // left alone.
        int next = pos + len < n ? static_cast<unsigned char>(in[pos + len]) : kEof;
        if (next == '=' || isAsciiAlnum(next)) {
          out.addInput(amp, pos + len);
          pos += len;
          return;
        }
      }
      if (!semicolon) error("missing-semicolon-after-character-reference");
      pos += len;
      out.addLiteral(replacement);
      return;
    }
    if (c == '#') {
      // https://html.spec.whatwg.org/multipage/parsing.html#numeric-character-reference-state
      size_t p = pos + 1;
      bool hex = p < n && (in[p] == 'x' || in[p] == 'X');
      if (hex) ++p;
      size_t digits = p;
      uint32_t number = 0;
      for (; p < n; ++p) {
        int d = static_cast<unsigned char>(in[p]);
        uint32_t digit;
        if (isAsciiDigit(d)) {
          digit = static_cast<uint32_t>(d - '0');
        } else if (hex && isAsciiHexDigit(d)) {
          digit = static_cast<uint32_t>((d | 0x20) - 'a' + 10);
        } else {
          break;
        }
        number = number * (hex ? 16 : 10) + digit;
        // Saturate: every value above U+10FFFF ends the same way.
        if (number > 0x10FFFF) number = 0x110000;
      }
      if (p == digits) {
        // "&#" / "&#x" stay text.
        error("absence-of-digits-in-numeric-character-reference");
        out.addInput(amp, p);
        pos = p;
        return;
      }
      if (p < n && in[p] == ';') {
        ++p;
      } else {
        error("missing-semicolon-after-character-reference");
      }
      pos = p;
      bool isError = false;
      out.addCodePoint(numericCharRefValue(number, isError));
      if (isError) error(numericCharRefError(number));
      return;
    }
    out.addInput(amp, pos);
  }

  // --- Comments and DOCTYPEs ---

  void startComment() {
    commentBuf.clear();
    comment.start();
  }

  const Token& emitComment() {
    resetToken(TokenType::Comment);
    token.data = comment.view();
    return deliver();
  }

  void startDoctype() {
    doctypeNameBuf.clear();
    doctypeName.start();
    publicIdBuf.clear();
    publicId.start();
    systemIdBuf.clear();
    systemId.start();
    doctype = {};
  }

  const Token& emitDoctype() {
    resetToken(TokenType::Doctype);
    token.doctype = doctype;
    token.doctype.name = doctypeName.view();
    token.doctype.publicId = publicId.view();
    token.doctype.systemId = systemId.view();
    return deliver();
  }

  const Token& emitDoctypeQuirks() {
    doctype.forceQuirks = true;
    state = State::Data;
    return emitDoctype();
  }

  // --- Code blocks ---

  std::span<const CodeSpan> blocks;
  // The first block that may still matter: every earlier one ended before `pos`.
  size_t blockIdx = 0;
  // The attribute source of the tag being emitted (see Token::attributeSource).
  std::string_view tagSource;
  bool tagHasStyle = false;
  uint32_t tagStyleBegin = 0;
  uint32_t tagStyleEnd = 0;
  struct BlockTagAttr {
    size_t nameBegin, nameEnd, valueBegin, valueEnd;
    bool hasValue, nameHoldsBlock, valueHoldsBlock;
  };
  std::vector<BlockTagAttr> blockTagAttrs;

  // The start of the first block that begins at or after `pos` (n when none); a block
  // that began before `pos` counts as text from here on.
  size_t nextBlockStart() noexcept {
    while (blockIdx < blocks.size() && blocks[blockIdx].begin < pos) ++blockIdx;
    return blockIdx < blocks.size() ? blocks[blockIdx].begin : n;
  }
  // The end of the block that holds position `p` (at or after `pos`), or 0.
  size_t blockCovering(size_t p) noexcept {
    while (blockIdx < blocks.size() && blocks[blockIdx].end <= p) ++blockIdx;
    return blockIdx < blocks.size() && blocks[blockIdx].begin <= p ? blocks[blockIdx].end : 0;
  }
  // The block that begins at `pos` (found by nextBlockStart) as a token of its own.
  const Token& emitBlock() {
    const CodeSpan& b = blocks[blockIdx++];
    resetToken(TokenType::CodeBlock);
    token.data = std::string_view(in + b.begin, b.end - b.begin);
    pos = b.end;
    return deliver();
  }

  const Token* blockTag(size_t lt);

  template <bool kBlocks>
  const Token& run();
};

// A tag at `lt` ('<') that holds code blocks, read with the blocks skipped whole: a
// tag whose name holds a block becomes one CodeBlock token; a start tag keeps its
// attribute source. Null (nothing consumed) for a tag without blocks, an end tag
// whose blocks stand after its name, and a tag that the input ends in: the ordinary
// states read those.
const Token* Tokenizer::Impl::blockTag(size_t lt) {
  size_t p = lt + 1;
  if (nextBlockStart() == n) return nullptr;
  {
    // Perf: most tags end before the next block, at their first '>'.
    const char* gt = static_cast<const char*>(std::memchr(in + p, '>', n - p));
    size_t end = gt ? static_cast<size_t>(gt - in) : n;
    if (blocks[blockIdx].begin > end && !std::memchr(in + p, '"', end - p) && !std::memchr(in + p, '\'', end - p))
      return nullptr;
  }
  size_t j = blockIdx;
  bool sawBlock = false;
  auto blockAt = [&](size_t at) -> size_t {
    while (j < blocks.size() && blocks[j].begin < at) ++j;
    if (j < blocks.size() && blocks[j].begin == at) {
      sawBlock = true;
      return blocks[j].end;
    }
    return 0;
  };
  // The input ends inside the tag. Read with its blocks skipped, the tag never ends;
  // the ordinary states would end it inside a block (at a quote or '>' there), so a
  // tag that holds a block is kept as written, up to the end of the input.
  auto unterminated = [&]() -> const Token* {
    if (!sawBlock) return nullptr;
    resetToken(TokenType::CodeBlock);
    token.data = std::string_view(in + lt, n - lt);
    pos = n;
    state = State::Data;
    return &deliver();
  };
  bool endTag = p < n && in[p] == '/';
  if (endTag) ++p;
  bool opaque = false;
  if (p >= n || (!isAsciiAlpha(static_cast<unsigned char>(in[p])) && blockAt(p) == 0)) return nullptr;
  size_t nameBegin = p;
  while (p < n && !kTagNameEnd.has[static_cast<unsigned char>(in[p])]) {
    if (size_t e = blockAt(p)) {
      opaque = true;
      p = e;
    } else {
      ++p;
    }
  }
  size_t regionBegin = p;
  bool holdsBlock = false;
  blockTagAttrs.clear();
  for (;;) {
    while (p < n && isWhitespace(in[p])) ++p;
    if (p >= n) return unterminated();
    if (size_t e = blockAt(p)) {
      holdsBlock = true;
      p = e;
      continue;
    }
    if (in[p] == '>') break;
    if (in[p] == '/') {
      ++p;
      continue;
    }
    BlockTagAttr a{p, 0, 0, 0, false, false, false};
    ++p;  // the first byte belongs to the name, '=' included
    while (p < n && !kAttrNameEnd.has[static_cast<unsigned char>(in[p])]) {
      if (size_t e = blockAt(p)) {
        a.nameHoldsBlock = true;
        p = e;
      } else {
        ++p;
      }
    }
    a.nameEnd = a.valueBegin = a.valueEnd = p;
    size_t q = p;
    while (q < n && isWhitespace(in[q])) ++q;
    if (q < n && in[q] == '=') {
      p = q + 1;
      while (p < n && isWhitespace(in[p])) ++p;
      a.hasValue = true;
      if (p < n && (in[p] == '"' || in[p] == '\'')) {
        char quote = in[p++];
        a.valueBegin = p;
        while (p < n && in[p] != quote) {
          if (size_t e = blockAt(p)) {
            a.valueHoldsBlock = true;
            p = e;
          } else {
            ++p;
          }
        }
        if (p >= n) return unterminated();
        a.valueEnd = p++;
      } else {
        a.valueBegin = p;
        while (p < n && !isWhitespace(in[p]) && in[p] != '>') {
          if (size_t e = blockAt(p)) {
            a.valueHoldsBlock = true;
            p = e;
          } else {
            ++p;
          }
        }
        a.valueEnd = p;
      }
    }
    holdsBlock = holdsBlock || a.nameHoldsBlock || a.valueHoldsBlock;
    blockTagAttrs.push_back(a);
  }
  size_t gt = p;
  if (!opaque && (!holdsBlock || endTag)) return nullptr;
  if (opaque) {
    resetToken(TokenType::CodeBlock);
    token.data = std::string_view(in + lt, gt + 1 - lt);
    pos = gt + 1;
    state = State::Data;
    return &deliver();
  }
  startTag(TokenType::StartTag);
  pos = nameBegin;
  tagName = scanName<false>();
  tagHasStyle = false;
  for (const BlockTagAttr& a : blockTagAttrs) {
    // An attribute whose name holds a block stays in the source text only.
    if (a.nameHoldsBlock) continue;
    pos = a.nameBegin;
    startAttr();
    if (a.valueHoldsBlock) {
      value.addInput(a.valueBegin, a.valueEnd);
    } else {
      size_t v = a.valueBegin;
      while (v < a.valueEnd) {
        const char* stop = findAny(in + v, in + a.valueEnd, '&', '\0', '\0');
        size_t q = static_cast<size_t>(stop - in);
        value.addInput(v, q);
        if (q == a.valueEnd) break;
        if (in[q] == '&') {
          pos = q + 1;
          consumeCharRef(true);
          v = std::min(pos, a.valueEnd);
        } else {
          value.addLiteral(kReplacement);
          v = q + 1;
        }
      }
    }
    if (!tagHasStyle && attrName == atoms::style && !attrDropped) {
      tagHasStyle = true;
      tagStyleBegin = static_cast<uint32_t>(a.valueBegin - regionBegin);
      tagStyleEnd = static_cast<uint32_t>(a.valueEnd - regionBegin);
    }
  }
  tagSource = std::string_view(in + regionBegin, gt - regionBegin);
  selfClosing = gt > regionBegin && in[gt - 1] == '/';
  pos = gt + 1;
  return &emitTag();
}

// The state machine. Each case handles one step (a run of plain characters and the
// character after it) and either loops or returns a token.
template <bool kBlocks>
const Token& Tokenizer::Impl::run() {
  if (eof) {
    resetToken(TokenType::EndOfFile);
    return token;
  }
  for (;;) {
    switch (state) {
      // https://html.spec.whatwg.org/multipage/parsing.html#data-state
      case State::Data: {
        size_t limit = n;
        if constexpr (kBlocks) limit = nextBlockStart();
        const char* stop = findAny(in + pos, in + limit, '<', '&', '\0');
        size_t q = static_cast<size_t>(stop - in);
        text.addInput(pos, q);
        pos = q;
        if (pos == limit) {
          if constexpr (kBlocks) {
            if (pos < n) return emitBlock();
          }
          return emitEof();
        }
        char c = in[pos++];
        if (c == '<') {
          state = State::TagOpen;
        } else if (c == '&') {
          consumeCharRef(false);
        } else {
          // U+0000 is emitted as it is.
          error("unexpected-null-character");
          text.addInput(pos - 1, pos);
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#rcdata-state
      case State::RCDATA: {
        size_t limit = n;
        if constexpr (kBlocks) limit = nextBlockStart();
        const char* stop = findAny(in + pos, in + limit, '<', '&', '\0');
        size_t q = static_cast<size_t>(stop - in);
        text.addInput(pos, q);
        pos = q;
        if (pos == limit) {
          if constexpr (kBlocks) {
            if (pos < n) return emitBlock();
          }
          return emitEof();
        }
        char c = in[pos++];
        if (c == '<') {
          state = State::RCDATALessThanSign;
        } else if (c == '&') {
          consumeCharRef(false);
        } else {
          error("unexpected-null-character");
          text.addLiteral(kReplacement);
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#rawtext-state
      case State::RAWTEXT:
      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-state
      case State::ScriptData: {
        // Perf: raw text runs long (a style sheet, a script) and seldom holds '<': the
        // next '<' is found by memchr, then a NUL before it by another.
        size_t q = n;
        if (pos < n) {
          if (const void* lt = std::memchr(in + pos, '<', n - pos)) q = static_cast<size_t>(static_cast<const char*>(lt) - in);
          if (const void* nul = std::memchr(in + pos, '\0', q - pos)) q = static_cast<size_t>(static_cast<const char*>(nul) - in);
        }
        text.addInput(pos, q);
        pos = q;
        if (pos == n) return emitEof();
        if constexpr (kBlocks) {
          if (size_t e = blockCovering(pos)) {
            text.addInput(pos, e);
            pos = e;
            break;
          }
        }
        char c = in[pos++];
        if (c == '<') {
          state = state == State::RAWTEXT ? State::RAWTEXTLessThanSign : State::ScriptDataLessThanSign;
        } else {
          error("unexpected-null-character");
          text.addLiteral(kReplacement);
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#plaintext-state
      case State::PLAINTEXT: {
        const char* stop = static_cast<const char*>(std::memchr(in + pos, '\0', n - pos));
        size_t q = stop ? static_cast<size_t>(stop - in) : n;
        text.addInput(pos, q);
        pos = q;
        if (pos == n) return emitEof();
        ++pos;
        error("unexpected-null-character");
        text.addLiteral(kReplacement);
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#tag-open-state
      case State::TagOpen: {
        if constexpr (kBlocks) {
          if (const Token* t = blockTag(pos - 1)) return *t;
        }
        int c = peek();
        if (c == '!') {
          ++pos;
          state = State::MarkupDeclarationOpen;
        } else if (c == '/') {
          ++pos;
          state = State::EndTagOpen;
        } else if (isAsciiAlpha(c)) {
          startTag(TokenType::StartTag);
          tagName = scanName<false>();
          state = State::BeforeAttributeName;
          if (const Token* t = readAttributes()) return *t;
        } else if (c == '?') {
          // A bogus comment holding the '?'.
          error("unexpected-question-mark-instead-of-tag-name");
          startComment();
          state = State::BogusComment;
        } else {
          // The '<' is text.
          error(c == kEof ? "eof-before-tag-name" : "invalid-first-character-of-tag-name");
          text.addInput(pos - 1, pos);
          state = State::Data;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#end-tag-open-state
      case State::EndTagOpen: {
        int c = peek();
        if (isAsciiAlpha(c)) {
          startTag(TokenType::EndTag);
          tagName = scanName<false>();
          state = State::BeforeAttributeName;
          if (const Token* t = readAttributes()) return *t;
        } else if (c == '>') {
          // Nothing is emitted.
          error("missing-end-tag-name");
          ++pos;
          state = State::Data;
        } else if (c == kEof) {
          error("eof-before-tag-name");
          text.addInput(pos - 2, pos);
          state = State::Data;
        } else {
          error("invalid-first-character-of-tag-name");
          startComment();
          state = State::BogusComment;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#rcdata-less-than-sign-state
      case State::RCDATALessThanSign:
      // https://html.spec.whatwg.org/multipage/parsing.html#rawtext-less-than-sign-state
      case State::RAWTEXTLessThanSign: {
        State back = state == State::RCDATALessThanSign ? State::RCDATA : State::RAWTEXT;
        if (peek() == '/') {
          ++pos;
          state = matchEndTag(pos - 2) ? State::BeforeAttributeName : back;
        } else {
          text.addInput(pos - 1, pos);
          state = back;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-less-than-sign-state
      case State::ScriptDataLessThanSign: {
        int c = peek();
        if (c == '/') {
          ++pos;
          state = matchEndTag(pos - 2) ? State::BeforeAttributeName : State::ScriptData;
        } else if (c == '!') {
          ++pos;
          text.addInput(pos - 2, pos);
          state = State::ScriptDataEscapeStart;
        } else {
          text.addInput(pos - 1, pos);
          state = State::ScriptData;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-escape-start-state
      case State::ScriptDataEscapeStart:
      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-escape-start-dash-state
      case State::ScriptDataEscapeStartDash: {
        if (peek() == '-') {
          ++pos;
          text.addInput(pos - 1, pos);
          state = state == State::ScriptDataEscapeStart ? State::ScriptDataEscapeStartDash
                                                        : State::ScriptDataEscapedDashDash;
        } else {
          state = State::ScriptData;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-escaped-state
      case State::ScriptDataEscaped: {
        const char* stop = findAny(in + pos, in + n, '-', '<', '\0');
        size_t q = static_cast<size_t>(stop - in);
        text.addInput(pos, q);
        pos = q;
        if (pos == n) {
          error("eof-in-script-html-comment-like-text");
          return emitEof();
        }
        if constexpr (kBlocks) {
          if (size_t e = blockCovering(pos)) {
            text.addInput(pos, e);
            pos = e;
            break;
          }
        }
        char c = in[pos++];
        if (c == '-') {
          text.addInput(pos - 1, pos);
          state = State::ScriptDataEscapedDash;
        } else if (c == '<') {
          state = State::ScriptDataEscapedLessThanSign;
        } else {
          error("unexpected-null-character");
          text.addLiteral(kReplacement);
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-escaped-dash-state
      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-escaped-dash-dash-state
      case State::ScriptDataEscapedDash:
      case State::ScriptDataEscapedDashDash: {
        int c = peek();
        if (c == '-') {
          ++pos;
          text.addInput(pos - 1, pos);
          state = State::ScriptDataEscapedDashDash;
        } else if (c == '<') {
          ++pos;
          state = State::ScriptDataEscapedLessThanSign;
        } else if (c == '>' && state == State::ScriptDataEscapedDashDash) {
          ++pos;
          text.addInput(pos - 1, pos);
          state = State::ScriptData;
        } else {
          // NUL, EOF and anything else behave as in the escaped state.
          state = State::ScriptDataEscaped;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-escaped-less-than-sign-state
      case State::ScriptDataEscapedLessThanSign: {
        int c = peek();
        if (c == '/') {
          ++pos;
          state = matchEndTag(pos - 2) ? State::BeforeAttributeName : State::ScriptDataEscaped;
        } else if (isAsciiAlpha(c)) {
          temp.clear();
          text.addInput(pos - 1, pos);
          state = State::ScriptDataDoubleEscapeStart;
        } else {
          text.addInput(pos - 1, pos);
          state = State::ScriptDataEscaped;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-double-escape-start-state
      case State::ScriptDataDoubleEscapeStart:
      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-double-escape-end-state
      case State::ScriptDataDoubleEscapeEnd: {
        bool starting = state == State::ScriptDataDoubleEscapeStart;
        int c = peek();
        if (isWhitespace(c) || c == '/' || c == '>') {
          ++pos;
          text.addInput(pos - 1, pos);
          bool script = temp == "script";
          if (starting) {
            state = script ? State::ScriptDataDoubleEscaped : State::ScriptDataEscaped;
          } else {
            state = script ? State::ScriptDataEscaped : State::ScriptDataDoubleEscaped;
          }
        } else if (isAsciiAlpha(c)) {
          ++pos;
          // Only the first few letters can matter ("script"); keep the buffer bounded.
          if (temp.size() < 8) temp.push_back(toLowerAscii(static_cast<char>(c)));
          text.addInput(pos - 1, pos);
        } else {
          state = starting ? State::ScriptDataEscaped : State::ScriptDataDoubleEscaped;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-double-escaped-state
      case State::ScriptDataDoubleEscaped: {
        const char* stop = findAny(in + pos, in + n, '-', '<', '\0');
        size_t q = static_cast<size_t>(stop - in);
        text.addInput(pos, q);
        pos = q;
        if (pos == n) {
          error("eof-in-script-html-comment-like-text");
          return emitEof();
        }
        if constexpr (kBlocks) {
          if (size_t e = blockCovering(pos)) {
            text.addInput(pos, e);
            pos = e;
            break;
          }
        }
        char c = in[pos++];
        if (c == '-') {
          text.addInput(pos - 1, pos);
          state = State::ScriptDataDoubleEscapedDash;
        } else if (c == '<') {
          text.addInput(pos - 1, pos);
          state = State::ScriptDataDoubleEscapedLessThanSign;
        } else {
          error("unexpected-null-character");
          text.addLiteral(kReplacement);
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-double-escaped-dash-state
      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-double-escaped-dash-dash-state
      case State::ScriptDataDoubleEscapedDash:
      case State::ScriptDataDoubleEscapedDashDash: {
        int c = peek();
        if (c == '-') {
          ++pos;
          text.addInput(pos - 1, pos);
          state = State::ScriptDataDoubleEscapedDashDash;
        } else if (c == '<') {
          ++pos;
          text.addInput(pos - 1, pos);
          state = State::ScriptDataDoubleEscapedLessThanSign;
        } else if (c == '>' && state == State::ScriptDataDoubleEscapedDashDash) {
          ++pos;
          text.addInput(pos - 1, pos);
          state = State::ScriptData;
        } else {
          state = State::ScriptDataDoubleEscaped;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#script-data-double-escaped-less-than-sign-state
      case State::ScriptDataDoubleEscapedLessThanSign: {
        if (peek() == '/') {
          ++pos;
          text.addInput(pos - 1, pos);
          temp.clear();
          state = State::ScriptDataDoubleEscapeEnd;
        } else {
          state = State::ScriptDataDoubleEscaped;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#before-attribute-name-state
      case State::BeforeAttributeName: {
        if (const Token* t = readAttributes()) return *t;
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#after-attribute-name-state
      case State::AfterAttributeName: {
        while (pos < n && isWhitespace(in[pos])) ++pos;
        int c = peek();
        if (c == '/') {
          ++pos;
          state = State::SelfClosingStartTag;
        } else if (c == '=') {
          ++pos;
          state = State::BeforeAttributeValue;
        } else if (c == '>') {
          ++pos;
          return emitTag();
        } else if (c == kEof) {
          error("eof-in-tag");
          return emitEof();  // the tag is dropped
        } else {
          startAttr();
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#before-attribute-value-state
      case State::BeforeAttributeValue: {
        while (pos < n && isWhitespace(in[pos])) ++pos;
        int c = peek();
        if (c == '"') {
          ++pos;
          state = State::AttributeValueDoubleQuoted;
        } else if (c == '\'') {
          ++pos;
          state = State::AttributeValueSingleQuoted;
        } else if (c == '>') {
          ++pos;
          error("missing-attribute-value");
          return emitTag();
        } else {
          state = State::AttributeValueUnquoted;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#attribute-value-(double-quoted)-state
      // https://html.spec.whatwg.org/multipage/parsing.html#attribute-value-(single-quoted)-state
      case State::AttributeValueDoubleQuoted:
      case State::AttributeValueSingleQuoted: {
        char quote = state == State::AttributeValueDoubleQuoted ? '"' : '\'';
        const char* stop = findAny(in + pos, in + n, quote, '&', '\0');
        size_t q = static_cast<size_t>(stop - in);
        value.addInput(pos, q);
        pos = q;
        if (pos == n) {
          error("eof-in-tag");
          return emitEof();
        }
        char c = in[pos++];
        if (c == quote) {
          state = State::AfterAttributeValueQuoted;
        } else if (c == '&') {
          consumeCharRef(true);
        } else {
          error("unexpected-null-character");
          value.addLiteral(kReplacement);
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#attribute-value-(unquoted)-state
      case State::AttributeValueUnquoted: {
        // '"', '\'', '<', '=' and '`' are parse errors but part of the value.
        size_t q = pos;
        while (q < n && !kUnquotedEnd.has[static_cast<unsigned char>(in[q])]) ++q;
        if (errorHandler != nullptr) [[unlikely]]
          unquotedValueErrors(pos, q);
        value.addInput(pos, q);
        pos = q;
        if (pos == n) {
          error("eof-in-tag");
          return emitEof();
        }
        char c = in[pos++];
        if (c == '&') {
          consumeCharRef(true);
        } else if (c == '>') {
          return emitTag();
        } else if (c == '\0') {
          error("unexpected-null-character");
          value.addLiteral(kReplacement);
        } else {
          state = State::BeforeAttributeName;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#after-attribute-value-(quoted)-state
      case State::AfterAttributeValueQuoted: {
        int c = peek();
        if (isWhitespace(c)) {
          ++pos;
          state = State::BeforeAttributeName;
        } else if (c == '/') {
          ++pos;
          state = State::SelfClosingStartTag;
        } else if (c == '>') {
          ++pos;
          return emitTag();
        } else if (c == kEof) {
          error("eof-in-tag");
          return emitEof();
        } else {
          error("missing-whitespace-between-attributes");
          state = State::BeforeAttributeName;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#self-closing-start-tag-state
      case State::SelfClosingStartTag: {
        int c = peek();
        if (c == '>') {
          ++pos;
          selfClosing = true;
          return emitTag();
        }
        if (c == kEof) {
          error("eof-in-tag");
          return emitEof();
        }
        error("unexpected-solidus-in-tag");
        state = State::BeforeAttributeName;
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#bogus-comment-state
      case State::BogusComment: {
        const char* stop = findAny(in + pos, in + n, '>', '\0', '\0');
        size_t q = static_cast<size_t>(stop - in);
        comment.addInput(pos, q);
        pos = q;
        if (pos == n) {
          state = State::Data;
          return emitComment();
        }
        if constexpr (kBlocks) {
          if (size_t e = blockCovering(pos)) {
            comment.addInput(pos, e);
            pos = e;
            break;
          }
        }
        char c = in[pos++];
        if (c == '>') {
          state = State::Data;
          return emitComment();
        }
        error("unexpected-null-character");
        comment.addLiteral(kReplacement);
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#markup-declaration-open-state
      case State::MarkupDeclarationOpen: {
        if (startsWith("--")) {
          pos += 2;
          startComment();
          state = State::CommentStart;
        } else if (startsWithIgnoringCase("doctype")) {
          pos += 7;
          state = State::DOCTYPE;
        } else if (startsWith("[CDATA[")) {
          // Whether a CDATA section may start depends on the adjusted current node, which
          // the tree builder can only know after it has seen the characters before it.
          if (!text.empty()) {
            textToken.type = TokenType::Character;
            textToken.data = text.view();
            return textToken;
          }
          startComment();
          if (foreign) {
            pos += 7;
            state = State::CDATASection;
          } else {
            // A bogus comment "[CDATA[...".
            error("cdata-in-html-content");
            state = State::BogusComment;
          }
        } else {
          error("incorrectly-opened-comment");
          startComment();
          state = State::BogusComment;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#comment-start-state
      case State::CommentStart: {
        int c = peek();
        if (c == '-') {
          ++pos;
          state = State::CommentStartDash;
        } else if (c == '>') {
          ++pos;
          state = State::Data;
          error("abrupt-closing-of-empty-comment");
          return emitComment();
        } else {
          state = State::Comment;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#comment-start-dash-state
      case State::CommentStartDash: {
        int c = peek();
        if (c == '-') {
          ++pos;
          state = State::CommentEnd;
        } else if (c == '>') {
          ++pos;
          state = State::Data;
          error("abrupt-closing-of-empty-comment");
          return emitComment();
        } else if (c == kEof) {
          state = State::Data;
          error("eof-in-comment");
          return emitComment();
        } else {
          comment.addLiteral("-");
          state = State::Comment;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#comment-state
      case State::Comment: {
        const char* stop = findAny(in + pos, in + n, '<', '-', '\0');
        size_t q = static_cast<size_t>(stop - in);
        comment.addInput(pos, q);
        pos = q;
        if (pos == n) {
          state = State::Data;
          error("eof-in-comment");
          return emitComment();
        }
        if constexpr (kBlocks) {
          if (size_t e = blockCovering(pos)) {
            comment.addInput(pos, e);
            pos = e;
            break;
          }
        }
        char c = in[pos++];
        if (c == '<') {
          comment.addInput(pos - 1, pos);
          state = State::CommentLessThanSign;
        } else if (c == '-') {
          state = State::CommentEndDash;
        } else {
          error("unexpected-null-character");
          comment.addLiteral(kReplacement);
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#comment-less-than-sign-state
      case State::CommentLessThanSign: {
        int c = peek();
        if (c == '!') {
          ++pos;
          comment.addInput(pos - 1, pos);
          state = State::CommentLessThanSignBang;
        } else if (c == '<') {
          ++pos;
          comment.addInput(pos - 1, pos);
        } else {
          state = State::Comment;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#comment-less-than-sign-bang-state
      case State::CommentLessThanSignBang: {
        if (peek() == '-') {
          ++pos;
          state = State::CommentLessThanSignBangDash;
        } else {
          state = State::Comment;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#comment-less-than-sign-bang-dash-state
      case State::CommentLessThanSignBangDash: {
        if (peek() == '-') {
          ++pos;
          state = State::CommentLessThanSignBangDashDash;
        } else {
          state = State::CommentEndDash;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#comment-less-than-sign-bang-dash-dash-state
      case State::CommentLessThanSignBangDashDash: {
        // '>' and EOF go to comment end; so does anything else, as a nested comment.
        int c = peek();
        if (c != '>' && c != kEof) error("nested-comment");
        state = State::CommentEnd;
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#comment-end-dash-state
      case State::CommentEndDash: {
        int c = peek();
        if (c == '-') {
          ++pos;
          state = State::CommentEnd;
        } else if (c == kEof) {
          state = State::Data;
          error("eof-in-comment");
          return emitComment();
        } else {
          // The '-' just before is comment text.
          comment.addInput(pos - 1, pos);
          state = State::Comment;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#comment-end-state
      case State::CommentEnd: {
        int c = peek();
        if (c == '>') {
          ++pos;
          state = State::Data;
          return emitComment();
        }
        if (c == '!') {
          ++pos;
          state = State::CommentEndBang;
        } else if (c == '-') {
          ++pos;
          comment.addLiteral("-");
        } else if (c == kEof) {
          state = State::Data;
          error("eof-in-comment");
          return emitComment();
        } else {
          comment.addLiteral("--");
          state = State::Comment;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#comment-end-bang-state
      case State::CommentEndBang: {
        int c = peek();
        if (c == '-') {
          ++pos;
          comment.addLiteral("--!");
          state = State::CommentEndDash;
        } else if (c == '>') {
          ++pos;
          state = State::Data;
          error("incorrectly-closed-comment");
          return emitComment();
        } else if (c == kEof) {
          state = State::Data;
          error("eof-in-comment");
          return emitComment();
        } else {
          comment.addLiteral("--!");
          state = State::Comment;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#doctype-state
      case State::DOCTYPE: {
        int c = peek();
        if (isWhitespace(c)) {
          ++pos;
        } else if (c == kEof) {
          error("eof-in-doctype");
          startDoctype();
          return emitDoctypeQuirks();
        } else if (c != '>') {
          error("missing-whitespace-before-doctype-name");
        }
        // '>' and anything else are reconsumed.
        state = State::BeforeDOCTYPEName;
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#before-doctype-name-state
      case State::BeforeDOCTYPEName: {
        while (pos < n && isWhitespace(in[pos])) ++pos;
        int c = peek();
        startDoctype();
        if (c == '>') {
          ++pos;
          error("missing-doctype-name");
          return emitDoctypeQuirks();
        }
        if (c == kEof) {
          error("eof-in-doctype");
          return emitDoctypeQuirks();
        }
        // The first character of the name (NUL included) is read by the name state,
        // so a doctype that has a name never has an empty one.
        state = State::DOCTYPEName;
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#doctype-name-state
      case State::DOCTYPEName: {
        // Perf: a run of name characters at once, a slice of the input unless it holds
        // upper-case letters, which are lowered.
        size_t q = pos;
        bool lower = true;
        while (q < n && !kDoctypeNameEnd.has[static_cast<unsigned char>(in[q])]) {
          lower = lower && !isAsciiUpper(static_cast<unsigned char>(in[q]));
          ++q;
        }
        if (lower) {
          doctypeName.addInput(pos, q);
        } else {
          for (size_t i = pos; i < q; ++i) {
            char lowered = toLowerAscii(in[i]);
            doctypeName.addLiteral(std::string_view(&lowered, 1));
          }
        }
        pos = q;
        int c = peek();
        if (c == kEof) {
          error("eof-in-doctype");
          return emitDoctypeQuirks();
        }
        ++pos;
        if (isWhitespace(c)) {
          state = State::AfterDOCTYPEName;
        } else if (c == '>') {
          state = State::Data;
          return emitDoctype();
        } else {
          error("unexpected-null-character");
          doctypeName.addLiteral(kReplacement);
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#after-doctype-name-state
      case State::AfterDOCTYPEName: {
        while (pos < n && isWhitespace(in[pos])) ++pos;
        int c = peek();
        if (c == '>') {
          ++pos;
          state = State::Data;
          return emitDoctype();
        }
        if (c == kEof) {
          error("eof-in-doctype");
          return emitDoctypeQuirks();
        }
        if (startsWithIgnoringCase("public")) {
          pos += 6;
          state = State::AfterDOCTYPEPublicKeyword;
        } else if (startsWithIgnoringCase("system")) {
          pos += 6;
          state = State::AfterDOCTYPESystemKeyword;
        } else {
          error("invalid-character-sequence-after-doctype-name");
          doctype.forceQuirks = true;
          state = State::BogusDOCTYPE;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#after-doctype-public-keyword-state
      // https://html.spec.whatwg.org/multipage/parsing.html#before-doctype-public-identifier-state
      // https://html.spec.whatwg.org/multipage/parsing.html#after-doctype-system-keyword-state
      // https://html.spec.whatwg.org/multipage/parsing.html#before-doctype-system-identifier-state
      // The keyword states act as the "before" states after whitespace; without it, a
      // quote is a missing-whitespace parse error.
      case State::AfterDOCTYPEPublicKeyword:
      case State::BeforeDOCTYPEPublicIdentifier:
      case State::AfterDOCTYPESystemKeyword:
      case State::BeforeDOCTYPESystemIdentifier: {
        bool isPublic = state == State::AfterDOCTYPEPublicKeyword || state == State::BeforeDOCTYPEPublicIdentifier;
        bool afterKeyword = state == State::AfterDOCTYPEPublicKeyword || state == State::AfterDOCTYPESystemKeyword;
        size_t start = pos;
        while (pos < n && isWhitespace(in[pos])) ++pos;
        int c = peek();
        if (c == '"' || c == '\'') {
          if (afterKeyword && pos == start) {
            error(isPublic ? "missing-whitespace-after-doctype-public-keyword"
                           : "missing-whitespace-after-doctype-system-keyword");
          }
          ++pos;
          if (isPublic) {
            doctype.hasPublicId = true;
            publicIdBuf.clear();
            publicId.start();
            state = c == '"' ? State::DOCTYPEPublicIdentifierDoubleQuoted : State::DOCTYPEPublicIdentifierSingleQuoted;
          } else {
            doctype.hasSystemId = true;
            systemIdBuf.clear();
            systemId.start();
            state = c == '"' ? State::DOCTYPESystemIdentifierDoubleQuoted : State::DOCTYPESystemIdentifierSingleQuoted;
          }
        } else if (c == '>') {
          ++pos;
          error(isPublic ? "missing-doctype-public-identifier" : "missing-doctype-system-identifier");
          return emitDoctypeQuirks();
        } else if (c == kEof) {
          error("eof-in-doctype");
          return emitDoctypeQuirks();
        } else {
          error(isPublic ? "missing-quote-before-doctype-public-identifier"
                         : "missing-quote-before-doctype-system-identifier");
          doctype.forceQuirks = true;
          state = State::BogusDOCTYPE;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#doctype-public-identifier-(double-quoted)-state
      // (and the single-quoted and system identifier states)
      case State::DOCTYPEPublicIdentifierDoubleQuoted:
      case State::DOCTYPEPublicIdentifierSingleQuoted:
      case State::DOCTYPESystemIdentifierDoubleQuoted:
      case State::DOCTYPESystemIdentifierSingleQuoted: {
        bool isPublic = state == State::DOCTYPEPublicIdentifierDoubleQuoted ||
                        state == State::DOCTYPEPublicIdentifierSingleQuoted;
        char quote = state == State::DOCTYPEPublicIdentifierDoubleQuoted ||
                             state == State::DOCTYPESystemIdentifierDoubleQuoted
                         ? '"'
                         : '\'';
        Run& id = isPublic ? publicId : systemId;
        const char* stop = findAny(in + pos, in + n, quote, '>', '\0');
        size_t q = static_cast<size_t>(stop - in);
        id.addInput(pos, q);
        pos = q;
        int c = peek();
        if (c == kEof) {
          error("eof-in-doctype");
          return emitDoctypeQuirks();
        }
        ++pos;
        if (c == quote) {
          state = isPublic ? State::AfterDOCTYPEPublicIdentifier : State::AfterDOCTYPESystemIdentifier;
        } else if (c == '>') {
          error(isPublic ? "abrupt-doctype-public-identifier" : "abrupt-doctype-system-identifier");
          return emitDoctypeQuirks();
        } else {
          error("unexpected-null-character");
          id.addLiteral(kReplacement);
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#after-doctype-public-identifier-state
      // https://html.spec.whatwg.org/multipage/parsing.html#between-doctype-public-and-system-identifiers-state
      case State::AfterDOCTYPEPublicIdentifier:
      case State::BetweenDOCTYPEPublicAndSystemIdentifiers: {
        bool between = state == State::BetweenDOCTYPEPublicAndSystemIdentifiers;
        size_t start = pos;
        while (pos < n && isWhitespace(in[pos])) ++pos;
        int c = peek();
        if (c == '>') {
          ++pos;
          state = State::Data;
          return emitDoctype();
        }
        if (c == kEof) {
          error("eof-in-doctype");
          return emitDoctypeQuirks();
        }
        if (c == '"' || c == '\'') {
          if (!between && pos == start) error("missing-whitespace-between-doctype-public-and-system-identifiers");
          ++pos;
          doctype.hasSystemId = true;
          systemIdBuf.clear();
          systemId.start();
          state = c == '"' ? State::DOCTYPESystemIdentifierDoubleQuoted : State::DOCTYPESystemIdentifierSingleQuoted;
        } else {
          error("missing-quote-before-doctype-system-identifier");
          doctype.forceQuirks = true;
          state = State::BogusDOCTYPE;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#after-doctype-system-identifier-state
      case State::AfterDOCTYPESystemIdentifier: {
        while (pos < n && isWhitespace(in[pos])) ++pos;
        int c = peek();
        if (c == '>') {
          ++pos;
          state = State::Data;
          return emitDoctype();
        }
        if (c == kEof) {
          error("eof-in-doctype");
          return emitDoctypeQuirks();
        }
        // No force-quirks here.
        error("unexpected-character-after-doctype-system-identifier");
        state = State::BogusDOCTYPE;
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#bogus-doctype-state
      case State::BogusDOCTYPE: {
        const char* stop = static_cast<const char*>(std::memchr(in + pos, '>', n - pos));
        size_t end = stop ? static_cast<size_t>(stop - in) : n;
        if (errorHandler != nullptr) {
          for (size_t i = pos; i < end; ++i) {
            if (in[i] == '\0') error("unexpected-null-character");
          }
        }
        pos = stop ? end + 1 : n;
        state = State::Data;
        return emitDoctype();
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#cdata-section-state
      case State::CDATASection: {
        const char* stop = static_cast<const char*>(std::memchr(in + pos, ']', n - pos));
        size_t q = stop ? static_cast<size_t>(stop - in) : n;
        text.addInput(pos, q);
        pos = q;
        if (pos == n) {
          error("eof-in-cdata");
          return emitEof();
        }
        ++pos;
        state = State::CDATASectionBracket;
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#cdata-section-bracket-state
      case State::CDATASectionBracket: {
        if (peek() == ']') {
          ++pos;
          state = State::CDATASectionEnd;
        } else {
          text.addLiteral("]");
          state = State::CDATASection;
        }
        break;
      }

      // https://html.spec.whatwg.org/multipage/parsing.html#cdata-section-end-state
      case State::CDATASectionEnd: {
        int c = peek();
        if (c == ']') {
          ++pos;
          text.addLiteral("]");
        } else if (c == '>') {
          ++pos;
          state = State::Data;
        } else {
          text.addLiteral("]]");
          state = State::CDATASection;
        }
        break;
      }
    }
  }
}

Tokenizer::Tokenizer(std::string_view input, AtomTable& atoms) : impl_(std::make_unique<Impl>(input, atoms)) {}

Tokenizer::~Tokenizer() = default;

const Token& Tokenizer::next() {
  Impl& t = *impl_;
  if (t.held) {
    t.held = false;
    t.resetText();
    return t.token;
  }
  if (!t.blocks.empty()) {
    t.token.attributeSource = {};
    t.token.hasStyleValue = false;
  }
  t.resetText();
  if (t.blocks.empty()) return t.run<false>();
  return t.run<true>();
}

void Tokenizer::setCodeBlocks(std::span<const CodeSpan> blocks) { impl_->blocks = blocks; }

void Tokenizer::setState(TokenizerState state) {
  State& s = impl_->state;
  switch (state) {
    case TokenizerState::Data: s = State::Data; break;
    case TokenizerState::RCDATA: s = State::RCDATA; break;
    case TokenizerState::RAWTEXT: s = State::RAWTEXT; break;
    case TokenizerState::ScriptData: s = State::ScriptData; break;
    case TokenizerState::PLAINTEXT: s = State::PLAINTEXT; break;
    case TokenizerState::CDATASection: s = State::CDATASection; break;
  }
}

void Tokenizer::setLastStartTag(Atom name) {
  impl_->lastStartTag = name;
  impl_->hasLastStartTag = !name.empty();
}

void Tokenizer::setForeignContent(bool foreign) { impl_->foreign = foreign; }

void Tokenizer::setParseErrorHandler(ParseErrorHandler handler, void* context) {
  Impl& t = *impl_;
  t.errorHandler = handler;
  t.errorContext = context;
  if (handler == nullptr || t.inputErrorsReported) return;
  t.inputErrorsReported = true;
  // https://html.spec.whatwg.org/multipage/parsing.html#preprocessing-the-input-stream
  std::string_view input(t.in, t.n);
  for (size_t pos = 0; pos < input.size();) {
    auto b = static_cast<unsigned char>(input[pos]);
    if (b < 0x80) {
      ++pos;
      // Controls other than ASCII whitespace and NUL.
      bool whitespace = b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ';
      if ((b < 0x20 && b != 0 && !whitespace) || b == 0x7F) t.error("control-character-in-input-stream");
      continue;
    }
    char32_t cp = utf8::decodeAt(input, pos);
    if (cp <= 0x9F) {
      t.error("control-character-in-input-stream");
    } else if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) {
      t.error("noncharacter-in-input-stream");
    }
  }
}

}  // namespace velarn::html
