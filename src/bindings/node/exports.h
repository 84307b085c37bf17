#pragma once
#include <node_api.h>

namespace velarn::node {

/// Defines `inline`, `version` and `inlineFragment` on `exports`, in that order, and
/// returns `exports`. A function that cannot be registered is reported as a thrown
/// error and the remaining ones are still registered.
napi_value registerExports(napi_env env, napi_value exports);

}  // namespace velarn::node
