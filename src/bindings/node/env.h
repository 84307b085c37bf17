#pragma once
// A thin layer over the C Node-API: every call that can fail returns a
// BindingResult instead of a status, and values are converted to the core's
// types (UTF-8 text, flags, counts). Handles stay valid for the current callback
// (the runtime's handle scope owns them), so nothing here needs releasing.

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/node/binding_error.h"

namespace velarn::node {

class Env {
 public:
  explicit Env(napi_env env) noexcept : env_(env) {}
  napi_env get() const noexcept { return env_; }

  /// The first N arguments of the call; missing ones read as `undefined`, extra
  /// ones are not read. With `self`, also the call's `this`.
  template <size_t N>
  BindingResult<std::array<napi_value, N>> arguments(napi_callback_info info, napi_value* self = nullptr) const {
    std::array<napi_value, N> argv{};
    size_t argc = N;
    if (napi_status s = napi_get_cb_info(env_, info, &argc, argv.data(), self, nullptr); s != napi_ok) {
      return fail(s, "Failed to initialize napi function call.");
    }
    return argv;
  }

  /// The value's type; a failure carries the status and no message.
  BindingResult<napi_valuetype> typeOf(napi_value value) const;

  /// A string value as UTF-8 text (lone surrogates become U+FFFD). Fails with
  /// "StringExpected" for any other value.
  BindingResult<std::string> toText(napi_value value) const;
  /// A boolean value. Fails with "BooleanExpected" for any other value.
  BindingResult<bool> toFlag(napi_value value) const;
  /// A number as an unsigned 32-bit integer, converted the way JavaScript's
  /// ToUint32 does (modulo 2^32, fractions dropped). Fails with "NumberExpected"
  /// for any other value.
  BindingResult<uint32_t> toCount(napi_value value) const;
  /// A number of bytes: a whole number from 0 to 2^53 - 1. Fails with
  /// "NumberExpected" for a value that is not a number, and with "InvalidArg" for a
  /// negative, fractional, non-finite or larger number.
  BindingResult<uint64_t> toByteCount(napi_value value) const;

  /// A number value. Fails with "NumberExpected" for any other value.
  BindingResult<double> toNumber(napi_value value) const;
  /// A function value. Fails with "FunctionExpected" for any other value.
  BindingResult<napi_value> toFunction(napi_value value) const;
  /// An object value (functions included); `what` names the expected object in the
  /// message ("an AbortSignal"). Fails with "ObjectExpected" for any other value.
  BindingResult<napi_value> toObject(napi_value value, std::string_view what) const;

  /// The property `name` of `object` (converted to an object first, as JavaScript
  /// property access does), or nullopt when it is `undefined`. `name` must be
  /// NUL-terminated.
  BindingResult<std::optional<napi_value>> field(napi_value object, const char* name) const;

  /// The elements of an array, in order (holes read as `undefined`). Fails with
  /// "ArrayExpected" for any other value.
  BindingResult<std::vector<napi_value>> toArray(napi_value value) const;

  /// "Number", "String", ...: the value's type as messages name it ("Unknown" when
  /// it cannot be asked).
  std::string typeName(napi_value value) const;
  /// "Number 42", "Boolean true", "Object", ...: what a conversion message says
  /// about the value it was given.
  std::string describe(napi_value value) const;

  /// A JavaScript string holding the UTF-8 `text`.
  BindingResult<napi_value> createString(std::string_view text) const;
  /// The same for a text the caller gives up (left empty): a large one becomes the
  /// string's own storage where the runtime can hold it as it is (one byte per
  /// character) or once made UTF-16, so that the text is never held twice; otherwise
  /// its storage is released as soon as the string is made.
  BindingResult<napi_value> createString(std::string&& text) const;

 private:
  /// `getter`'s reading of `value`, or a failure with its status and the message
  /// "Expected <expected>, got <the value's type, or its description>".
  template <class T>
  BindingResult<T> read(napi_value value, napi_status (*getter)(napi_env, napi_value, T*), std::string_view expected,
                        bool typeOnly) const;

  napi_env env_;
};

}  // namespace velarn::node
