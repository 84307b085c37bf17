#include "html/input_stream.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"

namespace velarn::html {
namespace {

// Perf: the length of the ASCII prefix of `text`, 64 bytes a step (most mail is ASCII
// throughout).
size_t asciiPrefix(std::string_view text) noexcept {
  const char* begin = text.data();
  const char* p = begin;
  const char* end = p + text.size();
#if defined(__SSE2__)
  while (end - p >= 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
    p += 64;
  }
#endif
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return static_cast<size_t>(p - begin);
}

}  // namespace

// https://html.spec.whatwg.org/multipage/parsing.html#preprocessing-the-input-stream
std::string preprocessInput(std::string_view bytes) {
  // A leading BOM is dropped before decoding (it is well-formed, so it decodes to itself).
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.remove_prefix(3);
  std::string text = utf8::decodeLossy(bytes);

  // Normalize newlines in place: CR LF becomes LF, a lone CR becomes LF.
  char* data = text.data();
  size_t size = text.size();
  char* cr = static_cast<char*>(std::memchr(data, '\r', size));
  if (cr == nullptr) return text;
  char* out = cr;
  const char* in = cr;
  const char* end = data + size;
  while (in < end) {
    // Here *in == '\r'.
    *out++ = '\n';
    ++in;
    if (in < end && *in == '\n') ++in;
    const char* next = static_cast<const char*>(std::memchr(in, '\r', static_cast<size_t>(end - in)));
    const char* stop = next ? next : end;
    size_t run = static_cast<size_t>(stop - in);
    std::memmove(out, in, run);
    out += run;
    in = stop;
  }
  text.resize(static_cast<size_t>(out - data));
  return text;
}

std::string_view preprocessInput(std::string_view bytes, std::string& storage) {
  std::string_view text = bytes;
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
  // Perf: most mail is valid UTF-8 with LF line ends; it is tokenized in place. The
  // ASCII prefix is valid as it stands; the rest starts at a character boundary.
  if (text.empty() ||
      (std::memchr(text.data(), '\r', text.size()) == nullptr && utf8::isValid(text.substr(asciiPrefix(text)))))
    return text;
  storage = preprocessInput(bytes);
  return storage;
}

}  // namespace velarn::html
