#include "bindings/node/exports.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bindings/node/binding_error.h"
#include "bindings/node/env.h"
#include "bindings/node/options.h"
#include "inliner/inliner.h"

namespace velarn::node {
namespace {

constexpr std::string_view kVersion = "0.18.0";

// Runs one exported function's body and turns its failure into a thrown JavaScript
// error. C++ exceptions (only allocation failures can occur) are stopped here:
// none may unwind into the runtime.
template <class Body>
napi_value callback(napi_env rawEnv, Body body) noexcept {
  Env env(rawEnv);
  BindingResult<napi_value> result = fail(napi_generic_failure, {});
  try {
    result = body(env);
  } catch (const std::bad_alloc&) {
    result = fail(napi_generic_failure, "Out of memory");
  } catch (const std::length_error&) {
    // A container asked to grow past its largest size: memory is what ran out.
    result = fail(napi_generic_failure, "Out of memory");
  } catch (const std::exception& e) {
    result = fail(napi_generic_failure, e.what());
  }
  if (result) return *result;
  throwError(rawEnv, result.error());
  return nullptr;
}

// The output of one inlining call as a JavaScript string.
BindingResult<napi_value> toJavaScript(const Env& env, const Result<std::string>& output) {
  if (!output) return Unexpected(fromInlineError(output.error()));
  auto string = env.createString(*output);
  if (!string) {
    return fail(string.error().status, "Failed to convert the inlined HTML (" + std::to_string(output->size()) +
                                           " bytes) into a JavaScript string");
  }
  return string;
}

napi_value inlineDocument(napi_env rawEnv, napi_callback_info info) {
  return callback(rawEnv, [info](const Env& env) -> BindingResult<napi_value> {
    auto args = env.arguments<2>(info);
    if (!args) return Unexpected(std::move(args).error());
    auto html = env.toText((*args)[0]);
    if (!html) return Unexpected(std::move(html).error());
    auto options = readOptions(env, (*args)[1]);
    if (!options) return Unexpected(std::move(options).error());
    auto inlineOptions = buildInlineOptions(std::move(*options));
    if (!inlineOptions) return Unexpected(std::move(inlineOptions).error());
    Inliner inliner(std::move(*inlineOptions));
    return toJavaScript(env, inliner.inlineHtml(*html));
  });
}

napi_value inlineFragment(napi_env rawEnv, napi_callback_info info) {
  return callback(rawEnv, [info](const Env& env) -> BindingResult<napi_value> {
    auto args = env.arguments<3>(info);
    if (!args) return Unexpected(std::move(args).error());
    auto html = env.toText((*args)[0]);
    if (!html) return Unexpected(std::move(html).error());
    auto css = env.toText((*args)[1]);
    if (!css) return Unexpected(std::move(css).error());
    auto options = readOptions(env, (*args)[2]);
    if (!options) return Unexpected(std::move(options).error());
    auto inlineOptions = buildInlineOptions(std::move(*options));
    if (!inlineOptions) return Unexpected(std::move(inlineOptions).error());
    Inliner inliner(std::move(*inlineOptions));
    return toJavaScript(env, inliner.inlineFragment(*html, *css));
  });
}

napi_value version(napi_env rawEnv, napi_callback_info) {
  return callback(rawEnv, [](const Env& env) { return env.createString(kVersion); });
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
};

}  // namespace

napi_value registerExports(napi_env env, napi_value exports) {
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
  return exports;
}

}  // namespace velarn::node
