#include "bindings/node/exports.h"

#include <string_view>

namespace velarn::node {
namespace {

constexpr std::string_view kVersion = "0.18.0";

napi_value version(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  napi_create_string_utf8(env, kVersion.data(), kVersion.size(), &result);
  return result;
}

}  // namespace

napi_value registerExports(napi_env env, napi_value exports) {
  napi_value fn = nullptr;
  if (napi_create_function(env, "version", NAPI_AUTO_LENGTH, version, nullptr, &fn) != napi_ok ||
      napi_set_named_property(env, exports, "version", fn) != napi_ok) {
    napi_throw_error(env, nullptr, "Failed to register function `version`");
    return nullptr;
  }
  return exports;
}

}  // namespace velarn::node
