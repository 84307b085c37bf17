#pragma once
#include <node_api.h>

namespace velarn::node {

/// Defines `inline`, `version` and `inlineFragment` on `exports`.
napi_value registerExports(napi_env env, napi_value exports);

}  // namespace velarn::node
