#include "bindings/node/env.h"

#include <charconv>
#include <cmath>

namespace velarn::node {

BindingResult<napi_valuetype> Env::typeOf(napi_value value) const {
  napi_valuetype type = napi_undefined;
  if (napi_status s = napi_typeof(env_, value, &type); s != napi_ok) return fail(s, {});
  return type;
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

BindingResult<std::string> Env::toText(napi_value value) const {
  size_t length = 0;
  if (napi_status s = napi_get_value_string_utf8(env_, value, nullptr, 0, &length); s != napi_ok) {
    return fail(s, "Expected a string, got " + describe(value));
  }
  // One byte more than the text for the terminating NUL that Node-API writes; a
  // std::string keeps room for it past size().
  std::string text(length, '\0');
  size_t copied = 0;
  if (napi_status s = napi_get_value_string_utf8(env_, value, text.data(), length + 1, &copied); s != napi_ok) {
    return fail(s, "Expected a string, got " + describe(value));
  }
  text.resize(copied);
  return text;
}

BindingResult<bool> Env::toFlag(napi_value value) const {
  bool flag = false;
  if (napi_status s = napi_get_value_bool(env_, value, &flag); s != napi_ok) {
    return fail(s, "Expected a boolean, got " + describe(value));
  }
  return flag;
}

BindingResult<uint32_t> Env::toCount(napi_value value) const {
  uint32_t count = 0;
  if (napi_status s = napi_get_value_uint32(env_, value, &count); s != napi_ok) {
    auto type = typeOf(value);
    std::string_view typeName = type ? valueTypeName(*type) : "Unknown";
    return fail(s, "Expected an unsigned 32-bit integer, got " + std::string(typeName));
  }
  return count;
}

BindingResult<uint64_t> Env::toByteCount(napi_value value) const {
  double number = 0;
  if (napi_status s = napi_get_value_double(env_, value, &number); s != napi_ok) {
    auto type = typeOf(value);
    std::string_view typeName = type ? valueTypeName(*type) : "Unknown";
    return fail(s, "Expected a number, got " + std::string(typeName));
  }
  // Deliberately no modulo conversion: a limit of 2^32 must not wrap to 0.
  constexpr double kMaxSafeInteger = 9007199254740991.0;
  if (!(number >= 0 && number <= kMaxSafeInteger) || std::trunc(number) != number) {
    return fail(napi_invalid_arg, "Expected a whole number of bytes from 0 to 2^53 - 1, got " + describe(value));
  }
  return static_cast<uint64_t>(number);
}

BindingResult<std::optional<napi_value>> Env::field(napi_value object, const char* name) const {
  napi_value value = nullptr;
  if (napi_status s = napi_get_named_property(env_, object, name, &value); s != napi_ok) {
    return fail(s, "Failed to get property with field `" + std::string(name) + "`");
  }
  auto type = typeOf(value);
  if (!type) return Unexpected(std::move(type).error());
  if (*type == napi_undefined) return std::optional<napi_value>();
  return std::optional<napi_value>(value);
}

BindingResult<napi_value> Env::createString(std::string_view text) const {
  napi_value result = nullptr;
  if (napi_status s = napi_create_string_utf8(env_, text.data(), text.size(), &result); s != napi_ok) {
    return fail(s, "Failed to create a JavaScript string");
  }
  return result;
}

}  // namespace velarn::node
