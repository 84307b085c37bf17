#include "bindings/node/exports.h"

#include <algorithm>
#include <span>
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
// options), read in that order, with the call's own Inliner. index.js may add, after
// the options, how many of their leading fields it has read already, which of them
// are not undefined (one bit each) and their values (see readOptions).
BindingResult<CallInput> readCall(const Env& env, napi_callback_info info, InliningMode mode) {
  constexpr size_t kMaxArguments = 5 + kOptionFields.size();
  VELARN_TRY(args, env.arguments<kMaxArguments>(info));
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
  uint32_t count = 0;
  ReadFields read;
  if (napi_get_value_uint32(env.get(), (*args)[optionsIndex + 1], &count) != napi_ok ||
      napi_get_value_uint32(env.get(), (*args)[optionsIndex + 2], &read.present) != napi_ok) {
    count = 0;
  }
  read.values = std::span<const napi_value>(args->data() + optionsIndex + 3, std::min<size_t>(count, kOptionFields.size()));
  VELARN_TRY(options, readOptions(env, (*args)[optionsIndex], read));
  if (*options) {
    call.onWarning = (*options)->onWarning.value_or(nullptr);
    call.signal = (*options)->signal.value_or(nullptr);
  }
  VELARN_TRY(inlineOptions, buildInlineOptions(std::move(*options)));
  call.inliner = std::make_shared<const Inliner>(std::move(*inlineOptions));
  return call;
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
    {"inline", "inline", inliningCall<readCall, InliningMode::Document, false>},
    {"version", "version", version},
    {"inlineFragment", "inline_fragment", inliningCall<readCall, InliningMode::Fragment, false>},
    {"inlineAsync", "inline_async", inliningCall<readCall, InliningMode::Document, true>},
    {"inlineFragmentAsync", "inline_fragment_async", inliningCall<readCall, InliningMode::Fragment, true>},
    {"inlineMany", "inline_many", inlineMany},
};

// The names of the Options fields in reading order, for index.js.
BindingResult<napi_value> optionFieldList(napi_env env) {
  napi_value list = nullptr;
  if (napi_status s = napi_create_array_with_length(env, kOptionFields.size(), &list); s != napi_ok) {
    return fail(s, "Failed to register export `optionFields`");
  }
  for (size_t i = 0; i < kOptionFields.size(); ++i) {
    napi_value name = nullptr;
    if (napi_status s = napi_create_string_utf8(env, kOptionFields[i], NAPI_AUTO_LENGTH, &name);
        s != napi_ok || (s = napi_set_element(env, list, static_cast<uint32_t>(i), name)) != napi_ok) {
      return fail(s, "Failed to register export `optionFields`");
    }
  }
  return list;
}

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
  if (auto fields = optionFieldList(env); !fields) {
    throwError(env, fields.error());
  } else if (napi_status s = napi_set_named_property(env, exports, "optionFields", *fields); s != napi_ok) {
    throwError(env, {s, "Failed to register export `optionFields`"});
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
