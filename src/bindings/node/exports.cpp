#include "bindings/node/exports.h"

#include <string>
#include <string_view>

#include "bindings/node/binding_error.h"
#include "bindings/node/calls.h"
#include "bindings/node/env.h"
#include "bindings/node/inliner_class.h"
#include "bindings/node/options.h"
#include "inliner/inliner.h"

namespace velarn::node {
namespace {

// The package version, from package.json (see CMakeLists.txt).
constexpr std::string_view kVersion = VELARN_VERSION;

// The arguments of `inline` (html, options) or `inlineFragment` (html, css,
// options), read in that order, with the call's own Inliner.
BindingResult<CallInput> readCall(const Env& env, napi_callback_info info, InliningMode mode) {
  VELARN_TRY(args, env.arguments<3>(info));
  CallInput call;
  call.mode = mode;
  VELARN_TRY(html, env.toText((*args)[0]));
  call.html = std::move(*html);
  size_t optionsIndex = 1;
  if (mode == InliningMode::Fragment) {
    VELARN_TRY(css, env.toText((*args)[1]));
    call.css = std::move(*css);
    optionsIndex = 2;
  }
  VELARN_TRY(options, readOptions(env, (*args)[optionsIndex]));
  if (*options) {
    call.onWarning = (*options)->onWarning.value_or(nullptr);
    call.signal = (*options)->signal.value_or(nullptr);
  }
  VELARN_TRY(inlineOptions, buildInlineOptions(std::move(*options)));
  call.inliner = std::make_shared<const Inliner>(std::move(*inlineOptions));
  return call;
}

napi_value inlineDocument(napi_env rawEnv, napi_callback_info info) {
  return guardedCall(rawEnv, false, [info](const Env& env) -> BindingResult<napi_value> {
    VELARN_TRY(call, readCall(env, info, InliningMode::Document));
    return runNow(env, std::move(*call));
  });
}

napi_value inlineFragment(napi_env rawEnv, napi_callback_info info) {
  return guardedCall(rawEnv, false, [info](const Env& env) -> BindingResult<napi_value> {
    VELARN_TRY(call, readCall(env, info, InliningMode::Fragment));
    return runNow(env, std::move(*call));
  });
}

napi_value inlineDocumentAsync(napi_env rawEnv, napi_callback_info info) {
  return guardedCall(rawEnv, true, [info](const Env& env) -> BindingResult<napi_value> {
    VELARN_TRY(call, readCall(env, info, InliningMode::Document));
    return runLater(env, std::move(*call));
  });
}

napi_value inlineFragmentAsync(napi_env rawEnv, napi_callback_info info) {
  return guardedCall(rawEnv, true, [info](const Env& env) -> BindingResult<napi_value> {
    VELARN_TRY(call, readCall(env, info, InliningMode::Fragment));
    return runLater(env, std::move(*call));
  });
}

// inlineMany(documents, options): the documents first, then the options (with the
// batch's own `settled` read last); one Inliner, and so one cache, for the batch.
napi_value inlineMany(napi_env rawEnv, napi_callback_info info) {
  return guardedCall(rawEnv, true, [info](const Env& env) -> BindingResult<napi_value> {
    VELARN_TRY(args, env.arguments<2>(info));
    BatchInput batch;
    VELARN_TRY(documents, readDocuments(env, (*args)[0]));
    batch.documents = std::move(*documents);
    VELARN_TRY(options, readOptions(env, (*args)[1]));
    VELARN_TRY(settled, readSettled(env, (*args)[1]));
    batch.settled = *settled;
    if (*options) {
      batch.onWarning = (*options)->onWarning.value_or(nullptr);
      batch.signal = (*options)->signal.value_or(nullptr);
    }
    VELARN_TRY(inlineOptions, buildInlineOptions(std::move(*options)));
    batch.inliner = std::make_shared<const Inliner>(std::move(*inlineOptions));
    return runBatch(env, std::move(batch));
  });
}

napi_value version(napi_env rawEnv, napi_callback_info) {
  return guardedCall(rawEnv, false, [](const Env& env) { return env.createString(kVersion); });
}

struct Export {
  std::string_view jsName;      // the property on `exports`
  std::string_view nativeName;  // how registration failures name it
  napi_callback function;
};

constexpr Export kExports[] = {
    {"inline", "inline", inlineDocument},
    {"version", "version", version},
    {"inlineFragment", "inline_fragment", inlineFragment},
    {"inlineAsync", "inline_async", inlineDocumentAsync},
    {"inlineFragmentAsync", "inline_fragment_async", inlineFragmentAsync},
    {"inlineMany", "inline_many", inlineMany},
};

}  // namespace

void registerFunctions(napi_env env, napi_value exports);

napi_value registerExports(napi_env env, napi_value exports) {
  registerFunctions(env, exports);
  // The class after the functions, so that the functions' order stays as it was.
  auto inliner = defineInlinerClass(env);
  if (!inliner) {
    throwError(env, inliner.error());
  } else if (napi_status s = napi_set_named_property(env, exports, "Inliner", *inliner); s != napi_ok) {
    throwError(env, {s, "Failed to register export `Inliner`"});
  }
  return exports;
}

void registerFunctions(napi_env env, napi_value exports) {
  for (const Export& e : kExports) {
    napi_value fn = nullptr;
    if (napi_status s = napi_create_function(env, e.jsName.data(), e.jsName.size(), e.function, nullptr, &fn);
        s != napi_ok) {
      throwError(env, {s, "Failed to register function `" + std::string(e.nativeName) + "`"});
      continue;
    }
    // jsName views NUL-terminated literals.
    if (napi_status s = napi_set_named_property(env, exports, e.jsName.data(), fn); s != napi_ok) {
      throwError(env, {s, "Failed to register export `" + std::string(e.jsName) + "`"});
    }
  }
}

}  // namespace velarn::node
