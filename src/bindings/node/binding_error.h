#pragma once
// The binding's failure record and its way into JavaScript.

#include <node_api.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace velarn::node {

/// Why a call of an exported function failed: a Node-API status (its name becomes
/// the thrown error's `code`) and the message.
struct BindingError {
  napi_status status = napi_generic_failure;
  std::string reason;

  /// This error with `suffix` appended to its reason (" on Options.keepStyleTags");
  /// the status stays.
  BindingError withSuffix(std::string_view suffix) &&;
};

template <class T>
using BindingResult = Result<T, BindingError>;

/// Shorthand for returning a failure from a function yielding BindingResult.
inline Unexpected<BindingError> fail(napi_status status, std::string reason) {
  return Unexpected(BindingError{status, std::move(reason)});
}

/// The name of a Node-API status ("InvalidArg", "StringExpected", ...); "Unknown"
/// for any value outside the statuses 0 to 22.
std::string_view statusName(napi_status status) noexcept;

/// The name of a JavaScript value type ("Undefined", "Null", "Number", ...);
/// "Unknown" for any type code past `napi_external`.
std::string_view valueTypeName(napi_valuetype type) noexcept;

/// An inlining failure as the binding reports it: "GenericFailure" with the error's
/// text.
BindingError fromInlineError(const InlineError& error);

/// Throws `error` into JavaScript. A JavaScript exception that is already pending
/// wins and reaches the caller unchanged; otherwise an Error with `code` = the
/// status name and `message` = the reason is thrown.
void throwError(napi_env env, const BindingError& error) noexcept;

/// The JavaScript value that throwError would throw for `error`, for rejecting a
/// promise instead: a pending JavaScript exception is taken (and cleared) and
/// returned as it is. Null only when not even an Error can be created.
napi_value errorValue(napi_env env, const BindingError& error) noexcept;

}  // namespace velarn::node
