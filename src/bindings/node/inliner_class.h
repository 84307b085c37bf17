#pragma once
// The JavaScript class `Inliner`: options read and checked once, then any number of
// calls, synchronous or on the thread pool, sharing one stylesheet cache.

#include <node_api.h>

#include "bindings/node/binding_error.h"

namespace velarn::node {

/// Defines the class `Inliner` for this environment (each worker thread has its own)
/// and returns its constructor.
BindingResult<napi_value> defineInlinerClass(napi_env env);

}  // namespace velarn::node
