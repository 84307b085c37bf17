#include "bindings/node/env.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/check.h"
#include "base/utf8.h"
#include "bindings/node/allocator.h"

// Strings whose characters stay in the add-on's memory (Node-API 10; runtimes from
// Node 18.18 and 20.4 have them as experimental). Weak: null where the runtime has
// none, and then every string is copied into the runtime's heap.
extern "C" napi_status velarnExternalLatin1(napi_env env, char* text, size_t length, napi_finalize finalize,
                                            void* hint, napi_value* result, bool* copied)
    __asm__("node_api_create_external_string_latin1") __attribute__((weak));
extern "C" napi_status velarnExternalUtf16(napi_env env, char16_t* text, size_t length, napi_finalize finalize,
                                           void* hint, napi_value* result, bool* copied)
    __asm__("node_api_create_external_string_utf16") __attribute__((weak));

namespace velarn::node {

BindingResult<napi_valuetype> Env::typeOf(napi_value value) const {
  napi_valuetype type = napi_undefined;
  if (napi_status s = napi_typeof(env_, value, &type); s != napi_ok) return fail(s, {});
  return type;
}

std::string Env::typeName(napi_value value) const {
  auto type = typeOf(value);
  return std::string(type ? valueTypeName(*type) : "Unknown");
}

std::string Env::describe(napi_value value) const {
  auto type = typeOf(value);
  if (!type) return "Unknown";
  std::string text(valueTypeName(*type));
  if (*type == napi_number) {
    double number = 0;
    if (napi_get_value_double(env_, value, &number) != napi_ok) return text;
    if (std::isnan(number)) return text + " NaN";
    if (std::isinf(number)) return text + (number > 0 ? " Infinity" : " -Infinity");
    std::array<char, 32> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec == std::errc()) text.append(" ").append(digits.data(), end);
  } else if (*type == napi_boolean) {
    bool flag = false;
    if (napi_get_value_bool(env_, value, &flag) == napi_ok) text.append(flag ? " true" : " false");
  }
  return text;
}

BindingResult<std::vector<napi_value>> Env::toArray(napi_value value) const {
  bool isArray = false;
  if (napi_status s = napi_is_array(env_, value, &isArray); s != napi_ok) return fail(s, {});
  if (!isArray) return fail(napi_array_expected, "Expected an array, got " + describe(value));
  uint32_t length = 0;
  if (napi_status s = napi_get_array_length(env_, value, &length); s != napi_ok) return fail(s, {});
  std::vector<napi_value> items;
  items.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value item = nullptr;
    if (napi_status s = napi_get_element(env_, value, i, &item); s != napi_ok) return fail(s, {});
    items.push_back(item);
  }
  return items;
}

namespace {

// Up to this many UTF-16 units a string is read as UTF-16 and transcoded here; a
// longer one is read as UTF-8 by the runtime, which holds no second copy.
constexpr size_t kMaxWideUnits = size_t{4} << 20;

}  // namespace

BindingResult<std::string> Env::toText(napi_value value) const {
  size_t units = 0;
  if (napi_status s = napi_get_value_string_utf16(env_, value, nullptr, 0, &units); s != napi_ok) {
    return fail(s, "Expected a string, got " + describe(value));
  }
  std::string text;
  if (units <= kMaxWideUnits) {
    // Perf: the runtime's UTF-8 read measures the text in one pass and encodes it in
    // another, character by character; its UTF-16 read is a plain copy (or widening),
    // and the transcoding here takes runs of ASCII several units at a time.
    std::unique_ptr<char16_t[]> wide(new char16_t[units + 1]);
    size_t copied = 0;
    if (napi_status s = napi_get_value_string_utf16(env_, value, wide.get(), units + 1, &copied); s != napi_ok) {
      return fail(s, "Expected a string, got " + describe(value));
    }
    utf8::appendUtf16(text, std::u16string_view(wide.get(), copied));
    return text;
  }
  size_t length = 0;
  if (napi_status s = napi_get_value_string_utf8(env_, value, nullptr, 0, &length); s != napi_ok) {
    return fail(s, "Expected a string, got " + describe(value));
  }
  // One byte more than the text for the terminating NUL that Node-API writes; a
  // std::string keeps room for it past size().
  text.assign(length, '\0');
  size_t copied = 0;
  if (napi_status s = napi_get_value_string_utf8(env_, value, text.data(), length + 1, &copied); s != napi_ok) {
    return fail(s, "Expected a string, got " + describe(value));
  }
  text.resize(copied);
  return text;
}

template <class T>
BindingResult<T> Env::read(napi_value value, napi_status (*getter)(napi_env, napi_value, T*), std::string_view expected,
                           bool typeOnly) const {
  T result{};
  if (napi_status s = getter(env_, value, &result); s != napi_ok) {
    return fail(s, "Expected " + std::string(expected) + ", got " + (typeOnly ? typeName(value) : describe(value)));
  }
  return result;
}

BindingResult<bool> Env::toFlag(napi_value value) const {
  return read<bool>(value, napi_get_value_bool, "a boolean", false);
}

BindingResult<uint32_t> Env::toCount(napi_value value) const {
  return read<uint32_t>(value, napi_get_value_uint32, "an unsigned 32-bit integer", true);
}

BindingResult<uint64_t> Env::toByteCount(napi_value value) const {
  VELARN_TRY(number, read<double>(value, napi_get_value_double, "a number", true));
  // Deliberately no modulo conversion: a limit of 2^32 must not wrap to 0.
  constexpr double kMaxSafeInteger = 9007199254740991.0;
  if (!(*number >= 0 && *number <= kMaxSafeInteger) || std::trunc(*number) != *number) {
    return fail(napi_invalid_arg, "Expected a whole number of bytes from 0 to 2^53 - 1, got " + describe(value));
  }
  return static_cast<uint64_t>(*number);
}

BindingResult<double> Env::toNumber(napi_value value) const {
  return read<double>(value, napi_get_value_double, "a number", false);
}

BindingResult<napi_value> Env::toFunction(napi_value value) const {
  VELARN_TRY(type, typeOf(value));
  if (*type != napi_function) return fail(napi_function_expected, "Expected a function, got " + describe(value));
  return value;
}

BindingResult<napi_value> Env::toObject(napi_value value, std::string_view what) const {
  VELARN_TRY(type, typeOf(value));
  if (*type != napi_object && *type != napi_function) {
    return fail(napi_object_expected, "Expected " + std::string(what) + ", got " + describe(value));
  }
  return value;
}

BindingResult<std::optional<napi_value>> Env::field(napi_value object, const char* name) const {
  napi_value value = nullptr;
  if (napi_status s = napi_get_named_property(env_, object, name, &value); s != napi_ok) {
    return fail(s, "Failed to get property with field `" + std::string(name) + "`");
  }
  VELARN_TRY(type, typeOf(value));
  if (*type == napi_undefined) return std::optional<napi_value>();
  return std::optional<napi_value>(value);
}

namespace {

// Above this many bytes the text goes to the runtime as UTF-8, so that no second
// copy of a large output is held while the runtime makes its string.
constexpr size_t kMaxTranscodedBytes = size_t{16} << 20;
// From this many bytes on, a text that is given up becomes an external string;
// below it, holding the text twice for a moment costs little.
constexpr size_t kMinExternalBytes = size_t{1} << 20;
// The runtime's longest string (2^29 - 24 characters on 64-bit hosts): longer texts
// take the copying path, which fails with a plain error.
constexpr size_t kMaxExternalLength = (size_t{1} << 29) - 24;

// The length of the leading run of ASCII bytes of `text`.
size_t asciiPrefix(std::string_view text) noexcept {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  for (; n - i >= 32; i += 32) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
  }
  for (; n - i >= 16; i += 16) {
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) != 0) break;
  }
#endif
  for (; n - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

bool isAscii(std::string_view text) noexcept { return asciiPrefix(text) == text.size(); }

// Well-formed UTF-8 as UTF-16 into `out` (room for one unit per byte), runs of ASCII
// eight bytes at a time. Returns the units written, or SIZE_MAX (and `out`
// unspecified) at the first ill-formed sequence.
size_t toUtf16(std::string_view text, char16_t* out) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  char16_t* o = out;
  while (p < end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(v) == 0) {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
        p += 16;
        o += 16;
        continue;
      }
    }
#endif
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if ((w & 0x8080808080808080ull) == 0) {
        for (int k = 0; k < 8; ++k) o[k] = p[k];
        p += 8;
        o += 8;
        continue;
      }
    }
    unsigned c = *p;
    if (c < 0x80) {
      *o++ = static_cast<char16_t>(c);
      ++p;
      continue;
    }
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (static_cast<size_t>(end - p) < length) return SIZE_MAX;
    size_t at = 0;
    char32_t cp = utf8::decodeAt(std::string_view(reinterpret_cast<const char*>(p), length), at);
    if (at != length || cp == 0xFFFD) {
      // U+FFFD itself is three well-formed bytes; anything else that decodes to it
      // was ill-formed.
      if (!(length == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD)) return SIZE_MAX;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
    p += length;
  }
  return static_cast<size_t>(o - out);
}

// Perf: hands the memory pages that lie wholly inside [begin, end) back to the system
// (their bytes are never read again), so that a text being transcoded shrinks while
// its copy grows. Returns where the next range to release may begin.
const char* releasePages(const char* begin, const char* end) noexcept {
#ifdef __linux__
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
  if (last <= first) return begin;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return begin + (last - reinterpret_cast<uintptr_t>(begin));
#else
  (void)end;
  return begin;
#endif
}

// Where a text is transcoded in slices, a slice ends at most this far from its start
// (earlier at a character boundary).
constexpr size_t kTranscodedSlice = size_t{1} << 20;

// True when the UTF-8 `text` holds only characters below U+0100: bytes below 0x80,
// or C2 or C3 followed by a continuation byte.
bool isLatin1(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if ((w & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
    } else if ((*p == 0xC2 || *p == 0xC3) && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      p += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Rewrites text that isLatin1 accepted as Latin-1, in place (it only shrinks); the
// first `from` bytes are ASCII and stay where they are.
void toLatin1InPlace(std::string& text, size_t from = 0) noexcept {
  char* out = text.data() + from;
  const char* p = out;
  const char* end = text.data() + text.size();
  while (p < end) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if ((w & 0x8080808080808080ull) == 0) {
        std::memcpy(out, &w, sizeof w);  // `out` trails `p`: the word was read first
        out += 8;
        p += 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      *out++ = *p++;
    } else {
      *out++ = static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(p[1]) & 0x3F));
      p += 2;
    }
  }
  text.resize(static_cast<size_t>(out - text.data()));
}

// The runtime gives an external string's text back when it collects the string, after
// the call that made it released its memory: counted, so that a thread collecting
// large strings gives their memory back too.
void releaseNarrow(napi_env, void*, void* hint) {
  auto* text = static_cast<std::string*>(hint);
  const size_t bytes = text->capacity();
  delete text;
  releaseFreedMemoryAfterLargeFree(bytes);
}
// `hint` is the buffer's length in units.
void releaseWide(napi_env, void* data, void* hint) {
  delete[] static_cast<char16_t*>(data);
  releaseFreedMemoryAfterLargeFree(reinterpret_cast<uintptr_t>(hint) * sizeof(char16_t));
}

}  // namespace

BindingResult<napi_value> Env::createString(std::string&& text) const {
  // Leaves `text` empty and its storage released whatever happens.
  std::string given = std::move(text);
  text = std::string();
  const size_t asciiBytes = asciiPrefix(given);
  const bool ascii = asciiBytes == given.size();
  const bool latin1 = ascii || isLatin1(std::string_view(given).substr(asciiBytes));
  if (given.size() >= kMinExternalBytes && given.size() <= kMaxExternalLength && velarnExternalLatin1 != nullptr &&
      latin1) {
    if (!ascii) toLatin1InPlace(given, asciiBytes);
    auto* holder = new std::string(std::move(given));
    napi_value result = nullptr;
    bool copied = false;
    // The runtime owns `holder` from here on (it releases it at once when it copies).
    napi_status s = velarnExternalLatin1(env_, holder->data(), holder->size(), &releaseNarrow, holder,
                                         &result, &copied);
    if (s != napi_ok) {
      delete holder;
      return fail(s, "Failed to create a JavaScript string");
    }
    return result;
  }
  if (!ascii && given.size() >= kMinExternalBytes && velarnExternalUtf16 != nullptr && utf8::isValid(given)) {
    // At most one unit per byte; the part never written is never touched either.
    const size_t capacity = given.size();
    std::unique_ptr<char16_t[]> wide(new char16_t[capacity]);
    size_t units = 0;
    const char* released = given.data();
    for (size_t done = 0; done < given.size();) {
      size_t end = std::min(given.size(), done + kTranscodedSlice);
      while (end < given.size() && (static_cast<unsigned char>(given[end]) & 0xC0) == 0x80) --end;
      size_t written = toUtf16(std::string_view(given).substr(done, end - done), wide.get() + units);
      VELARN_CHECK(written != SIZE_MAX, "valid UTF-8 transcodes");
      units += written;
      done = end;
      released = releasePages(released, given.data() + done);
    }
    given = std::string();
    if (units <= kMaxExternalLength) {
      char16_t* holder = wide.release();
      napi_value result = nullptr;
      bool copied = false;
      // The runtime owns `holder` from here on (it releases it at once when it copies).
      napi_status s = velarnExternalUtf16(env_, holder, units, &releaseWide,
                                          reinterpret_cast<void*>(static_cast<uintptr_t>(capacity)), &result,
                                          &copied);
      if (s != napi_ok) {
        delete[] holder;
        return fail(s, "Failed to create a JavaScript string");
      }
      return result;
    }
    napi_value result = nullptr;
    if (napi_status s = napi_create_string_utf16(env_, wide.get(), units, &result); s != napi_ok) {
      return fail(s, "Failed to create a JavaScript string");
    }
    return result;
  }
  if (latin1 && !ascii) {
    // Perf: one byte per character, which the runtime copies as it is; made UTF-16,
    // the text would be transcoded here and narrowed again by the runtime.
    toLatin1InPlace(given, asciiBytes);
    napi_value result = nullptr;
    if (napi_status s = napi_create_string_latin1(env_, given.data(), given.size(), &result); s != napi_ok) {
      return fail(s, "Failed to create a JavaScript string");
    }
    return result;
  }
  return createString(std::string_view(given));
}

BindingResult<napi_value> Env::createString(std::string_view text) const {
  napi_value result = nullptr;
  // Perf: the runtime reads UTF-8 in two passes (measure, then decode), which cost a
  // fifth of a call on a large mail. ASCII text (much inlined mail) is the same in
  // Latin-1 and is copied as it is; other text is made UTF-16 here in one pass (the
  // runtime stores it in one byte per character where it fits).
  napi_status s = napi_ok;
  if (isAscii(text)) {
    s = napi_create_string_latin1(env_, text.data(), text.size(), &result);
  } else if (text.size() <= kMaxTranscodedBytes) {
    // At most one unit per byte; left uninitialized, as only what is written is read.
    std::unique_ptr<char16_t[]> wide(new char16_t[text.size()]);
    const size_t units = toUtf16(text, wide.get());
    s = units != SIZE_MAX ? napi_create_string_utf16(env_, wide.get(), units, &result)
                          : napi_create_string_utf8(env_, text.data(), text.size(), &result);
  } else {
    s = napi_create_string_utf8(env_, text.data(), text.size(), &result);
  }
  if (s != napi_ok) {
    return fail(s, "Failed to create a JavaScript string");
  }
  return result;
}

}  // namespace velarn::node
