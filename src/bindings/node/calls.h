#pragma once
// Running inlining calls for JavaScript: on the calling thread, or on the libuv
// thread pool behind a promise. Everything that touches JavaScript values (reading
// the arguments, copying the input into UTF-8, creating the result, calling
// `onWarning`, listening to an AbortSignal) happens on the JavaScript thread; the
// pool threads see only C++ copies and the shared, read-only Inliner.

#include <node_api.h>

#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/node/binding_error.h"
#include "bindings/node/env.h"
#include "inliner/inliner.h"

namespace velarn::node {

/// One call, read and checked on the JavaScript thread.
struct CallInput {
  std::shared_ptr<const Inliner> inliner;
  InliningMode mode = InliningMode::Document;
  std::string html;
  /// The fragment's CSS (Fragment mode only).
  std::string css;
  /// `onWarning` (a function) or null; valid for the current callback only.
  napi_value onWarning = nullptr;
  /// The call's AbortSignal or null; valid for the current callback only.
  napi_value signal = nullptr;
};

/// Runs the call on this thread and returns the output string. Warnings reach
/// `onWarning` before it returns (also when the call fails); an exception thrown by
/// `onWarning` ends the call and reaches the caller. An already aborted signal
/// throws its AbortError without inlining.
BindingResult<napi_value> runNow(const Env& env, CallInput input);

/// Starts the call on the thread pool and returns its promise. Warnings reach
/// `onWarning` on this thread before the promise settles; an abort of the signal
/// rejects the promise with an AbortError at once and abandons the work (a fetch in
/// flight stops).
BindingResult<napi_value> runLater(const Env& env, CallInput input);

/// One batch: every document inlined with `inliner`, spread over the thread pool.
struct BatchInput {
  std::shared_ptr<const Inliner> inliner;
  std::vector<std::string> documents;
  napi_value onWarning = nullptr;
  napi_value signal = nullptr;
  /// Resolve with one { status, value | reason } record per document instead of
  /// rejecting at the first failure.
  bool settled = false;
};

/// The `documents` argument of inlineMany: an array whose elements are all strings,
/// copied as UTF-8. Fails with "ArrayExpected" for any other value, and with the
/// string conversion's error followed by " on documents[<index>]" for an element.
BindingResult<std::vector<std::string>> readDocuments(const Env& env, napi_value value);

/// The batch option `settled` of `options` (undefined, null or absent: false).
/// Fails with "BooleanExpected" and " on Options.settled".
BindingResult<bool> readSettled(const Env& env, napi_value options);

/// Starts the batch and returns its promise of the outputs, in document order.
BindingResult<napi_value> runBatch(const Env& env, BatchInput input);

/// A promise rejected with the error value of `error` (see errorValue).
napi_value rejectedPromise(napi_env env, const BindingError& error) noexcept;

/// Runs an exported function's or method's body and turns its failure into a thrown
/// JavaScript error, or for the functions that return a promise (`promise`) into a
/// promise rejected with exactly the error the synchronous form throws. C++
/// exceptions (only allocation failures can occur) stop here: none may unwind into
/// the runtime.
template <class Body>
napi_value guardedCall(napi_env rawEnv, bool promise, Body body) noexcept {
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
  if (promise) return rejectedPromise(rawEnv, result.error());
  throwError(rawEnv, result.error());
  return nullptr;
}

/// How an exported function or method reads its call (the Inliner, the html, the
/// fragment's css and the options) for `mode`.
using CallReader = BindingResult<CallInput> (*)(const Env& env, napi_callback_info info, InliningMode mode);

/// An exported function or method that inlines one document: reads its call with
/// `Read` for `Mode`, then runs it on this thread (runNow), or for `Async` on the
/// thread pool behind a promise (runLater).
template <CallReader Read, InliningMode Mode, bool Async>
napi_value inliningCall(napi_env rawEnv, napi_callback_info info) noexcept {
  return guardedCall(rawEnv, Async, [info](const Env& env) -> BindingResult<napi_value> {
    VELARN_TRY(call, Read(env, info, Mode));
    if constexpr (Async) {
      return runLater(env, std::move(*call));
    } else {
      return runNow(env, std::move(*call));
    }
  });
}

/// The Error an aborted call settles with: a DOMException named "AbortError" (an
/// Error with that name and code "ABORT_ERR" where the runtime has no DOMException),
/// whose `cause` is the signal's reason when it has one.
napi_value abortError(napi_env env, napi_value signal) noexcept;

}  // namespace velarn::node
