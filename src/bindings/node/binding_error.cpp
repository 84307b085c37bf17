/*
 * Turns a BindingError into what JavaScript sees: an Error whose `code` is the status name and
 * whose message is the reason. errorValue builds that value, or takes the exception already
 * pending in the environment, and throwError throws what errorValue hands it. The two name tables
 * are indexed by the enum's number, so their order must match the Node-API enums.
 */
#include "bindings/node/binding_error.h"

#include <array>

namespace velarn::node {
namespace {

// Indexed by napi_status value.
constexpr std::array<std::string_view, 23> kStatusNames = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};

// Indexed by napi_valuetype value.
constexpr std::array<std::string_view, 9> kValueTypeNames = {
    "Undefined", "Null", "Boolean", "Number", "String", "Symbol", "Object", "Function", "External",
};

}  // namespace

BindingError BindingError::withSuffix(std::string_view suffix) && {
  reason.append(suffix);
  return std::move(*this);
}

std::string_view statusName(napi_status status) noexcept {
  auto index = static_cast<unsigned>(status);
  // The cast turns a negative value into a large one, so a single comparison covers both ends: 1
  // gives "InvalidArg", 23 gives "Unknown". Each name is a view of a whole literal, which is why
  // throwError may pass data() as a C string.
  return index < kStatusNames.size() ? kStatusNames[index] : "Unknown";
}

std::string_view valueTypeName(napi_valuetype type) noexcept {
  auto index = static_cast<unsigned>(type);
  return index < kValueTypeNames.size() ? kValueTypeNames[index] : "Unknown";
}

BindingError fromInlineError(const InlineError& error) { return {napi_generic_failure, error.text()}; }

void throwError(napi_env env, const BindingError& error) noexcept {
  // The exception raised by JavaScript code (a throwing getter, a failed ToObject)
  // is the one the caller must see: it stays pending.
  if (error.status == napi_pending_exception) return;
  // When an exception is pending under some other status, errorValue clears and returns it, and it
  // is thrown again here.
  if (napi_value value = errorValue(env, error)) {
    napi_throw(env, value);
    return;
  }
  // Out of JavaScript memory or a reason V8 cannot hold: still fail the call.
  napi_throw_error(env, statusName(error.status).data(), "Failed to create the JavaScript error");
}

napi_value errorValue(napi_env env, const BindingError& error) noexcept {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception = nullptr;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) return exception;
  }
  std::string_view name = statusName(error.status);
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value jsError = nullptr;
  if (napi_create_string_utf8(env, name.data(), name.size(), &code) != napi_ok ||
      napi_create_string_utf8(env, error.reason.data(), error.reason.size(), &message) != napi_ok ||
      napi_create_error(env, code, message, &jsError) != napi_ok) {
    return nullptr;
  }
  return jsError;
}

}  // namespace velarn::node
