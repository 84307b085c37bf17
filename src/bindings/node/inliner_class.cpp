/*
 * Backs a JavaScript class with a native object that the constructor fills once and method calls
 * then read. Construction turns the options into one core Inliner plus a reference to the warning
 * callback, and ties both to the JavaScript object, whose finalizer lets them go. A method call
 * unwraps `this`, copies the shared pointer into a CallInput or BatchInput, adds the per-call
 * options and hands the result to the call helpers. Methods work only on an object whose
 * constructor got as far as napi_wrap.
 */
#include "bindings/node/inliner_class.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "bindings/node/calls.h"
#include "bindings/node/env.h"
#include "bindings/node/options.h"
#include "inliner/inliner.h"

namespace velarn::node {
namespace {

// What an Inliner object wraps. The core Inliner is shared: every call in flight
// holds it too, so a call outlives the JavaScript object that started it.
struct InlinerObject {
  std::shared_ptr<const Inliner> inliner;
  napi_ref onWarning = nullptr;  // the constructor's onWarning, or null
};

// Runs once the wrapped JavaScript object is gone. The reference is deleted by hand because
// InlinerObject has no destructor that would do it; the shared_ptr gives up its share with the
// delete.
void finalize(napi_env env, void* data, void*) {
  auto* object = static_cast<InlinerObject*>(data);
  if (object->onWarning != nullptr) napi_delete_reference(env, object->onWarning);
  delete object;
}


napi_value construct(napi_env rawEnv, napi_callback_info info) {
  napi_value newTarget = nullptr;
  // Without `new` the new target comes back null. The error is thrown before guardedCall, so no
  // getter on the options runs.
  if (napi_get_new_target(rawEnv, info, &newTarget) == napi_ok && newTarget == nullptr) {
    napi_throw_type_error(rawEnv, nullptr, "Class constructor Inliner cannot be invoked without 'new'");
    return nullptr;
  }
  return guardedCall(rawEnv, false, [info](const Env& env) -> BindingResult<napi_value> {
    napi_value self = nullptr;
    napi_value argv[1] = {nullptr};
    size_t argc = 1;
    if (napi_status s = napi_get_cb_info(env.get(), info, &argc, argv, &self, nullptr); s != napi_ok) {
      return fail(s, "Failed to initialize napi function call.");
    }
    // argc now holds the number of arguments passed, so `new Inliner()` reaches readOptions as
    // undefined and gets the defaults.
    if (argc == 0) napi_get_undefined(env.get(), &argv[0]);
    VELARN_TRY(options, readOptions(env, argv[0]));
    napi_value onWarning = nullptr;
    if (*options) {
      if ((*options)->signal) {
        return fail(napi_invalid_arg, "An Inliner takes a signal per call, as in inliner.inlineAsync(html, "
                                      "{ signal }), not among its options on Options.signal");
      }
      // Taken out here because buildInlineOptions consumes the options and does not carry the
      // callback into its result.
      onWarning = (*options)->onWarning.value_or(nullptr);
    }
    VELARN_TRY(inlineOptions, buildInlineOptions(std::move(*options)));
    // Owned by the unique_ptr until the wrap succeeds, so the early returns below free it.
    auto object = std::make_unique<InlinerObject>();
    object->inliner = std::make_shared<const Inliner>(std::move(*inlineOptions));
    if (onWarning != nullptr) {
      // An initial count of 1 makes the reference strong: the function stays alive after this
      // callback's handles are gone.
      if (napi_status s = napi_create_reference(env.get(), onWarning, 1, &object->onWarning); s != napi_ok) {
        return fail(s, "Failed to keep Options.onWarning");
      }
    }
    if (napi_status s = napi_wrap(env.get(), self, object.get(), finalize, nullptr, nullptr); s != napi_ok) {
      // After a failed wrap the finalizer will not run, so the reference has to be dropped here;
      // the unique_ptr frees the rest.
      if (object->onWarning != nullptr) napi_delete_reference(env.get(), object->onWarning);
      return fail(s, "Failed to create the Inliner");
    }
    object.release();  // owned by the JavaScript object now
    return self;
  });
}

// A method call: the Inliner behind `this`, the html (and css) argument and the
// per-call options, read in that order.
// The Inliner behind a method call's `this`.
BindingResult<InlinerObject*> inlinerOf(const Env& env, napi_value self) {
  void* data = nullptr;
  auto type = env.typeOf(self);
  // A caller can choose `this` freely through Function.prototype.call. Non-objects and objects
  // with nothing wrapped end in the same message.
  if (!type || (*type != napi_object && *type != napi_function) || napi_unwrap(env.get(), self, &data) != napi_ok ||
      data == nullptr) {
    return fail(napi_invalid_arg, "Inliner methods must be called on an Inliner");
  }
  return static_cast<InlinerObject*>(data);
}

// The call's own onWarning, else the Inliner's (null when neither has one).
BindingResult<napi_value> onWarningFor(const Env& env, const InlinerObject& object, std::optional<napi_value> own) {
  // A callback given for the call replaces the constructor's; the two are not combined.
  if (own) return *own;
  napi_value onWarning = nullptr;
  if (object.onWarning != nullptr) {
    if (napi_status s = napi_get_reference_value(env.get(), object.onWarning, &onWarning); s != napi_ok) {
      return fail(s, "Failed to read Options.onWarning");
    }
  }
  return onWarning;
}

// A method call: the Inliner behind `this` and the first N arguments.
template <size_t N>
struct MethodCall {
  // Borrowed from the wrap and kept alive by the `this` handle, so it must not be held past the
  // current callback. Longer work takes a copy of `inliner` instead.
  InlinerObject* object;
  std::array<napi_value, N> argv;
};

// `this` is checked before any argument is converted, so a wrong receiver is reported ahead of a
// wrong html value.
template <size_t N>
BindingResult<MethodCall<N>> readMethod(const Env& env, napi_callback_info info) {
  napi_value self = nullptr;
  VELARN_TRY(args, env.arguments<N>(info, &self));
  VELARN_TRY(object, inlinerOf(env, self));
  return MethodCall<N>{*object, *args};
}

// The order of conversion decides which error a caller sees: html, then css for a fragment, then
// the options. The options sit at index 1 for a document and 2 for a fragment, hence three
// arguments for both; a missing one reads as undefined and gives empty CallOptions.
BindingResult<CallInput> readMethodCall(const Env& env, napi_callback_info info, InliningMode mode) {
  VELARN_TRY(method, readMethod<3>(env, info));
  InlinerObject* object = method->object;
  const std::array<napi_value, 3>& argv = method->argv;
  CallInput call;
  call.mode = mode;
  call.inliner = object->inliner;
  VELARN_TRY(html, env.toText(argv[0]));
  call.html = std::move(*html);
  size_t optionsIndex = 1;
  if (mode == InliningMode::Fragment) {
    VELARN_TRY(css, env.toText(argv[1]));
    call.css = std::move(*css);
    optionsIndex = 2;
  }
  VELARN_TRY(options, readCallOptions(env, argv[optionsIndex]));
  VELARN_TRY(onWarning, onWarningFor(env, *object, options->onWarning));
  call.onWarning = *onWarning;
  call.signal = options->signal.value_or(nullptr);
  return call;
}

// inliner.inlineMany(documents, { onWarning, signal, settled }).
napi_value inlineManyMethod(napi_env env, napi_callback_info info) {
  return guardedCall(env, true, [info](const Env& e) -> BindingResult<napi_value> {
    VELARN_TRY(method, readMethod<2>(e, info));
    InlinerObject* object = method->object;
    const std::array<napi_value, 2>& argv = method->argv;
    BatchInput batch;
    batch.inliner = object->inliner;
    VELARN_TRY(documents, readDocuments(e, argv[0]));
    batch.documents = std::move(*documents);
    // The same value is read twice: readCallOptions takes onWarning and signal from it,
    // readSettled takes `settled`.
    VELARN_TRY(options, readCallOptions(e, argv[1]));
    VELARN_TRY(settled, readSettled(e, argv[1]));
    batch.settled = *settled;
    VELARN_TRY(onWarning, onWarningFor(e, *object, options->onWarning));
    batch.onWarning = *onWarning;
    batch.signal = options->signal.value_or(nullptr);
    return runBatch(e, std::move(batch));
  });
}

// The initialiser is positional: name, name handle, method, getter, setter, value, attributes,
// data. napi_default_method makes the property writable and configurable but not enumerable, like
// a method in a JavaScript class body.
constexpr napi_property_descriptor method(const char* name, napi_callback function) {
  return {name, nullptr, function, nullptr, nullptr, nullptr, napi_default_method, nullptr};
}

}  // namespace

// The methods carry no napi_static attribute, so they land on the prototype. The returned handle
// lasts for the current callback, and the caller has to attach it to something that lives on, as
// registerExports does.
BindingResult<napi_value> defineInlinerClass(napi_env env) {
  const napi_property_descriptor methods[] = {
      method("inline", inliningCall<readMethodCall, InliningMode::Document, false>),
      method("inlineFragment", inliningCall<readMethodCall, InliningMode::Fragment, false>),
      method("inlineAsync", inliningCall<readMethodCall, InliningMode::Document, true>),
      method("inlineFragmentAsync", inliningCall<readMethodCall, InliningMode::Fragment, true>),
      method("inlineMany", inlineManyMethod),
  };
  napi_value constructor = nullptr;
  if (napi_status s = napi_define_class(env, "Inliner", NAPI_AUTO_LENGTH, construct, nullptr,
                                        sizeof methods / sizeof methods[0], methods, &constructor);
      s != napi_ok) {
    return fail(s, "Failed to register class `Inliner`");
  }
  return constructor;
}

}  // namespace velarn::node
