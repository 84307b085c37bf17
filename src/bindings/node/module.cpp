// The add-on's only exported symbol is napi_register_module_v1 (see the version
// script); everything else is hidden so that nothing leaks into the host process.
#include <node_api.h>

#include "bindings/node/exports.h"

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return velarn::node::registerExports(env, exports);
}
