/*
 * Runs the inliner for JavaScript callers in three ways: at once on the calling thread, as one
 * work on the libuv pool, or as a batch of documents spread over that pool. In each, execute
 * produces an Outcome without touching JavaScript, and the JavaScript thread then delivers the
 * warnings, converts the output and returns it or settles the promise. An atomic flag carries an
 * abort to the pool threads, and `settled_` keeps a promise from being settled twice. References
 * to JavaScript values must be released on the JavaScript thread before the object that holds them
 * dies.
 */
#include "bindings/node/calls.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <optional>
#include <utility>

#include "base/check.h"
#include "bindings/node/allocator.h"

namespace velarn::node {
namespace {

// What the core produced for one document.
struct Outcome {
  Result<std::string> output = std::string();
  std::vector<Warning> warnings;
};

// Uses no JavaScript value, so it can run on the JavaScript thread or on a pool thread. `css`
// matters only for fragments, and a null `cancelled` means that the call cannot be aborted.
Outcome execute(const Inliner& inliner, InliningMode mode, std::string_view html, std::string_view css,
                const std::atomic<bool>* cancelled, bool wantWarnings) {
  Outcome outcome;
  CallControl call;
  call.cancelled = cancelled;
  // The core gets the address of a member of `outcome`, so `outcome` must stay in place until the
  // inliner returns.
  call.warnings = wantWarnings ? &outcome.warnings : nullptr;
  try {
    outcome.output =
        mode == InliningMode::Document ? inliner.inlineHtml(html, call) : inliner.inlineFragment(html, css, call);
  } catch (const std::bad_alloc&) {
    // Pool threads must not let an exception escape into libuv.
    outcome.output = Unexpected(InlineError::io("Out of memory"));
  } catch (const std::length_error&) {
    // std::string throws length_error for a size past max_size(), which is reported like a failed
    // allocation.
    outcome.output = Unexpected(InlineError::io("Out of memory"));
  } catch (const std::exception& e) {
    outcome.output = Unexpected(InlineError::io(e.what()));
  }
  return outcome;
}

// The output as a JavaScript string, or the failure it maps to; the output's text is
// given up to the string (left empty). A cancelled call is reported by the caller
// (it knows the signal).
BindingResult<napi_value> outputValue(const Env& env, Result<std::string>& output) {
  if (!output) return Unexpected(fromInlineError(output.error()));
  // Read before the move, because the failure message needs the size after the text has been given
  // up.
  const size_t bytes = output->size();
  auto string = env.createString(std::move(*output));
  if (!string) {
    return fail(string.error().status,
                "Failed to convert the inlined HTML (" + std::to_string(bytes) + " bytes) into a JavaScript string");
  }
  return string;
}

// A cancelled run comes back as an error of its own kind, which callers turn into an AbortError
// instead of an ordinary Error.
bool isCancelled(const Result<std::string>& output) {
  return !output && output.error().kind == InlineError::Kind::Cancelled;
}

// Reads `signal.aborted`; a throwing getter leaves its exception pending.
BindingResult<bool> isAborted(napi_env env, napi_value signal) {
  napi_value aborted = nullptr;
  napi_value flag = nullptr;
  bool value = false;
  if (napi_status s = napi_get_named_property(env, signal, "aborted", &aborted); s != napi_ok) {
    return fail(s, "Failed to get property with field `aborted` on Options.signal");
  }
  // Coerced, so any truthy `aborted` counts as aborted and an absent property as not aborted.
  if (napi_status s = napi_coerce_to_bool(env, aborted, &flag); s != napi_ok) return fail(s, {});
  if (napi_status s = napi_get_value_bool(env, flag, &value); s != napi_ok) return fail(s, {});
  return value;
}

// Builds { code, message, location, document }. `location` is left out when empty, and `document`
// is set only for a batch, where it is the index in the input array (2 for the third document).
// Null means that a step failed.
napi_value warningObject(napi_env env, const Warning& w, std::optional<size_t> document) {
  napi_value object = nullptr;
  if (napi_create_object(env, &object) != napi_ok) return nullptr;
  auto set = [&](const char* name, std::string_view text) {
    napi_value value = nullptr;
    return napi_create_string_utf8(env, text.data(), text.size(), &value) == napi_ok &&
           napi_set_named_property(env, object, name, value) == napi_ok;
  };
  if (!set("code", w.code) || !set("message", w.message)) return nullptr;
  if (!w.location.empty() && !set("location", w.location)) return nullptr;
  if (document) {
    napi_value index = nullptr;
    if (napi_create_uint32(env, static_cast<uint32_t>(*document), &index) != napi_ok ||
        napi_set_named_property(env, object, "document", index) != napi_ok) {
      return nullptr;
    }
  }
  return object;
}

// Hands each warning to `onWarning`, in order. Stops at the first call that throws
// (or fails) and returns that failure; its exception stays pending.
BindingResult<void> deliverWarnings(napi_env env, napi_value onWarning, const std::vector<Warning>& warnings,
                                    std::optional<size_t> document = std::nullopt) {
  // Without a callback execute collected no warnings either, since its `wantWarnings` comes from
  // the same handle.
  if (onWarning == nullptr) return {};
  napi_value receiver = nullptr;
  if (napi_status s = napi_get_undefined(env, &receiver); s != napi_ok) return fail(s, {});
  for (const Warning& w : warnings) {
    napi_value argument = warningObject(env, w, document);
    if (argument == nullptr) return fail(napi_generic_failure, "Failed to create a warning object");
    napi_value ignored = nullptr;
    if (napi_status s = napi_call_function(env, receiver, onWarning, 1, &argument, &ignored); s != napi_ok) {
      return fail(s, "onWarning failed");
    }
  }
  return {};
}

napi_value createPromise(napi_env env, napi_deferred* deferred) {
  napi_value promise = nullptr;
  if (napi_create_promise(env, deferred, &promise) != napi_ok) return nullptr;
  return promise;
}

// Settles a deferred with `value`; a null value (nothing could be created) rejects
// with whatever is pending or with undefined.
void settle(napi_env env, napi_deferred deferred, bool resolve, napi_value value) {
  if (value == nullptr) {
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_get_and_clear_last_exception(env, &value);
    } else {
      napi_get_undefined(env, &value);
    }
    // A call whose result value could not be made must not resolve with an exception or undefined
    // as if that were its result.
    resolve = false;
  }
  // Node-API frees the deferred when it is resolved or rejected, so each one may come here only
  // once.
  if (resolve) {
    napi_resolve_deferred(env, deferred, value);
  } else {
    napi_reject_deferred(env, deferred, value);
  }
}

// A strong reference that is released on the JavaScript thread.
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // Deleting a reference needs `env` and the JavaScript thread, neither of which a destructor can
  // count on, so it only checks that release came first.
  ~Ref() { VELARN_CHECK(ref_ == nullptr, "a reference released off its thread"); }

  BindingResult<void> hold(napi_env env, napi_value value) {
    // A null value counts as held: `ref_` stays null and get returns null, so an optional callback
    // or signal needs no branch in the callers.
    if (value == nullptr) return {};
    // The initial count of 1 makes the reference strong; with 0 the value could be collected while
    // the pool works.
    if (napi_status s = napi_create_reference(env, value, 1, &ref_); s != napi_ok) {
      return fail(s, "Failed to keep a JavaScript value for the call");
    }
    return {};
  }
  napi_value get(napi_env env) const {
    napi_value value = nullptr;
    if (ref_ != nullptr) napi_get_reference_value(env, ref_, &value);
    return value;
  }
  void release(napi_env env) {
    if (ref_ != nullptr) napi_delete_reference(env, ref_);
    // Makes a second release do nothing.
    ref_ = nullptr;
  }

 private:
  napi_ref ref_ = nullptr;
};

// A pending call that an AbortSignal can abort.
class Abortable {
 public:
  virtual ~Abortable() = default;
  // Runs on the JavaScript thread from inside the signal's event, possibly after the promise was
  // settled, so implementations check for that first.
  virtual void abort(napi_env env) = 0;
};

// The "abort" listener that one pending call adds to its signal, and removes when it
// settles. The listener function holds the call weakly: a settled call is gone.
class AbortLink {
 public:
  BindingResult<void> attach(napi_env env, napi_value signal, std::weak_ptr<Abortable> target) {
    if (signal == nullptr) return {};
    // On the heap, because the listener function can outlive this link.
    auto* data = new std::weak_ptr<Abortable>(std::move(target));
    napi_value listener = nullptr;
    if (napi_status s = napi_create_function(env, "onAbort", NAPI_AUTO_LENGTH, onAbort, data, &listener);
        s != napi_ok) {
      delete data;
      return fail(s, "Failed to listen to Options.signal");
    }
    // Once this succeeds, `data` is freed along with the listener, so the later failure paths
    // leave it alone.
    if (napi_status s = napi_add_finalizer(
            env, listener, data, [](napi_env, void* d, void*) { delete static_cast<std::weak_ptr<Abortable>*>(d); },
            nullptr, nullptr);
        s != napi_ok) {
      delete data;
      return fail(s, "Failed to listen to Options.signal");
    }
    if (auto r = call(env, signal, "addEventListener", listener, true); !r) return r;
    // Held only after addEventListener succeeded: detach removes a listener only when it finds
    // both references, so after a failed registration it has nothing to remove.
    if (auto r = signal_.hold(env, signal); !r) return r;
    return listener_.hold(env, listener);
  }

  // Removes the listener (when attached); safe to call more than once.
  void detach(napi_env env) {
    napi_value signal = signal_.get(env);
    napi_value listener = listener_.get(env);
    if (signal != nullptr && listener != nullptr) {
      (void)call(env, signal, "removeEventListener", listener, false);
      bool pending = false;
      napi_value ignored = nullptr;
      // A throwing removeEventListener must not leak into the settling of the call.
      if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
        napi_get_and_clear_last_exception(env, &ignored);
      }
    }
    signal_.release(env);
    listener_.release(env);
  }

  // Null without a signal or after detach; abortError then leaves out `cause`.
  napi_value signal(napi_env env) const { return signal_.get(env); }

 private:
  static BindingResult<void> call(napi_env env, napi_value signal, const char* method, napi_value listener,
                                  bool once) {
    napi_value fn = nullptr;
    napi_value type = nullptr;
    napi_value ignored = nullptr;
    // Looked up on the object at each call, so an object with callable methods of these names is
    // accepted, not only a real AbortSignal.
    if (napi_status s = napi_get_named_property(env, signal, method, &fn); s != napi_ok) {
      return fail(s, "Failed to listen to Options.signal");
    }
    napi_valuetype kind = napi_undefined;
    if (napi_typeof(env, fn, &kind) != napi_ok || kind != napi_function) {
      return fail(napi_invalid_arg, "Expected an AbortSignal, got an object without " + std::string(method) +
                                        " on Options.signal");
    }
    if (napi_status s = napi_create_string_utf8(env, "abort", 5, &type); s != napi_ok) return fail(s, {});
    napi_value args[3] = {type, listener, nullptr};
    size_t argc = 2;
    // With { once: true } the signal drops the listener after the first abort. Removal passes just
    // the type and the listener.
    if (once) {
      napi_value flag = nullptr;
      if (napi_create_object(env, &args[2]) != napi_ok || napi_get_boolean(env, true, &flag) != napi_ok ||
          napi_set_named_property(env, args[2], "once", flag) != napi_ok) {
        return fail(napi_generic_failure, "Failed to listen to Options.signal");
      }
      argc = 3;
    }
    if (napi_status s = napi_call_function(env, signal, fn, argc, args, &ignored); s != napi_ok) {
      return fail(s, "Failed to listen to Options.signal");
    }
    return {};
  }

  static napi_value onAbort(napi_env env, napi_callback_info info) {
    void* data = nullptr;
    size_t argc = 0;
    if (napi_get_cb_info(env, info, &argc, nullptr, nullptr, &data) != napi_ok || data == nullptr) return nullptr;
    // lock() keeps the call alive for the whole of abort, and gives nothing when the call is
    // already gone, in which case the event is ignored.
    if (std::shared_ptr<Abortable> target = static_cast<std::weak_ptr<Abortable>*>(data)->lock()) {
      target->abort(env);
    }
    return nullptr;
  }

  Ref signal_;
  Ref listener_;
};

// Resource name shown by async_hooks for the add-on's pool work.
napi_value resourceName(napi_env env) {
  napi_value name = nullptr;
  napi_create_string_utf8(env, "velarn", NAPI_AUTO_LENGTH, &name);
  return name;
}

// ---------------------------------------------------------------------------------
// One call on the pool.

class PendingCall final : public Abortable, public std::enable_shared_from_this<PendingCall> {
 public:
  // The handles in `input` are valid only during the native call that received them, so the
  // constructor records just whether there is a callback; start makes the lasting references.
  explicit PendingCall(CallInput input)
      : inliner_(std::move(input.inliner)), mode_(input.mode), html_(std::move(input.html)),
        css_(std::move(input.css)), wantWarnings_(input.onWarning != nullptr) {}

  // Fails outright only when no promise can be created. After that, a failure rejects the promise,
  // which is returned as usual.
  BindingResult<napi_value> start(napi_env env, napi_value onWarning, napi_value signal) {
    napi_value promise = createPromise(env, &deferred_);
    if (promise == nullptr) return fail(napi_generic_failure, "Failed to create a promise");
    // A signal that is already aborted fires no further event, so its state has to be read here.
    // No reference is held yet, so the early returns have nothing to release.
    if (signal != nullptr) {
      auto aborted = isAborted(env, signal);
      if (!aborted) {
        settle(env, deferred_, false, errorValue(env, aborted.error()));
        return promise;
      }
      if (*aborted) {
        settle(env, deferred_, false, abortError(env, signal));
        return promise;
      }
    }
    // The work's data pointer is a heap-allocated shared_ptr to this object. It keeps the call
    // alive between start and `complete`, since the abort listener holds the call only weakly.
    auto holder = std::make_unique<std::shared_ptr<PendingCall>>(shared_from_this());
    BindingResult<void> ready = onWarning_.hold(env, onWarning);
    if (ready) ready = abortLink_.attach(env, signal, weak_from_this());
    if (ready) {
      if (napi_status s = napi_create_async_work(env, nullptr, resourceName(env), run, complete, holder.get(), &work_);
          s != napi_ok) {
        ready = fail(s, "Failed to create the pool work");
      } else if (napi_status q = napi_queue_async_work(env, work_); q != napi_ok) {
        // A work that was never queued gets no `complete`, so it is deleted here.
        napi_delete_async_work(env, work_);
        work_ = nullptr;
        ready = fail(q, "Failed to queue the pool work");
      }
    }
    // `holder` still owns its shared_ptr here and frees it on return; the references must be
    // released before that, or the check in ~Ref fails.
    if (!ready) {
      settle(env, deferred_, false, errorValue(env, ready.error()));
      release(env);
      return promise;
    }
    holder.release();  // owned by the work until `complete`
    return promise;
  }

  // Rejects the promise at once, without waiting for a pool thread that may run on until it sees
  // the flag. `complete` still comes later, finds `settled_` set and only cleans up.
  void abort(napi_env env) override {
    if (settled_) return;
    // Relaxed is enough: the flag publishes no other data, and seeing it late only delays the
    // stop.
    cancelled_.store(true, std::memory_order_relaxed);
    // Work still waiting for a pool thread is taken off the queue; `complete` then
    // runs with napi_cancelled.
    if (work_ != nullptr) (void)napi_cancel_async_work(env, work_);
    settled_ = true;
    settle(env, deferred_, false, abortError(env, abortLink_.signal(env)));
  }

 private:
  // Runs on a pool thread and must not use any JavaScript value. Apart from the atomic flag, the
  // JavaScript thread leaves the members used here alone until `complete`.
  static void run(napi_env, void* data) {
    PendingCall& self = **static_cast<std::shared_ptr<PendingCall>*>(data);
    self.outcome_ = execute(*self.inliner_, self.mode_, self.html_, self.css_, &self.cancelled_, self.wantWarnings_);
    self.html_ = std::string();  // not held while the output string is made
    self.css_ = std::string();
    releaseFreedMemoryAfterLargeWork();
  }

  // Runs on the JavaScript thread, also for a work cancelled while it was queued. The status can
  // be ignored, because `outcome_` is then still empty and finish treats that as an abort.
  static void complete(napi_env env, napi_status, void* data) {
    std::unique_ptr<std::shared_ptr<PendingCall>> holder(static_cast<std::shared_ptr<PendingCall>*>(data));
    PendingCall& self = **holder;
    napi_delete_async_work(env, self.work_);
    self.work_ = nullptr;
    self.finish(env);
    // Must come before `holder` goes out of scope, since that may destroy the object and its Refs.
    self.release(env);
    releaseFreedMemoryAfterLargeWork();
  }

  void finish(napi_env env) {
    if (settled_) return;
    // Set before onWarning runs, because the callback may abort the signal: abort then does
    // nothing, and the promise still gets this call's own result.
    settled_ = true;
    if (!outcome_ || isCancelled(outcome_->output)) {
      settle(env, deferred_, false, abortError(env, abortLink_.signal(env)));
      return;
    }
    // Warnings go out before the output is looked at, so those of a failed document are delivered
    // too. A throwing callback rejects the promise and the output is dropped.
    if (auto delivered = deliverWarnings(env, onWarning_.get(env), outcome_->warnings); !delivered) {
      settle(env, deferred_, false, errorValue(env, delivered.error()));
      return;
    }
    auto value = outputValue(Env(env), outcome_->output);
    if (value) {
      settle(env, deferred_, true, *value);
    } else {
      settle(env, deferred_, false, errorValue(env, value.error()));
    }
  }

  void release(napi_env env) {
    abortLink_.detach(env);
    onWarning_.release(env);
    // Dropped here and not with the object, so that its memory is already freed when `complete`
    // checks the heap.
    outcome_.reset();
  }

  std::shared_ptr<const Inliner> inliner_;
  InliningMode mode_;
  std::string html_;
  std::string css_;
  bool wantWarnings_;
  // Written by the JavaScript thread while the pool thread may be reading it, hence atomic.
  std::atomic<bool> cancelled_{false};
  std::optional<Outcome> outcome_;  // written by the pool thread, read in complete

  // JavaScript thread only.
  napi_deferred deferred_ = nullptr;
  // Null before the work exists and after it is deleted, which is what abort tests before
  // cancelling.
  napi_async_work work_ = nullptr;
  Ref onWarning_;
  AbortLink abortLink_;
  bool settled_ = false;
};

// ---------------------------------------------------------------------------------
// A batch: at most one pool work per pool thread at a time, each inlining one
// document; a finished work starts the next document, so other users of the pool
// (file system, DNS) are never shut out for the whole batch.

size_t poolThreads() {
  // libuv sizes its pool from UV_THREADPOOL_SIZE (default 4, at most 1024).
  const char* text = std::getenv("UV_THREADPOOL_SIZE");
  // strtol gives 0 for text without a leading number, so an unset, unreadable, zero or negative
  // setting counts as 4; "8" gives 8 and "2000" gives 1024.
  long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  if (n <= 0) return 4;
  return static_cast<size_t>(n > 1024 ? 1024 : n);
}

// start queues the first works, and each `complete` records its result and starts the next
// document. With 3 documents and 2 threads, documents 0 and 1 start (next_ 2, running_ 2); the
// first to finish starts document 2 (next_ 3, running_ 2 again), and the promise resolves when
// running_ reaches 0. Each Job holds a shared_ptr to the batch, which therefore lives until its
// last work completes.
class Batch final : public Abortable, public std::enable_shared_from_this<Batch> {
 public:
  explicit Batch(BatchInput input)
      : inliner_(std::move(input.inliner)), documents_(std::move(input.documents)),
        wantWarnings_(input.onWarning != nullptr), settledResults_(input.settled) {}

  BindingResult<napi_value> start(napi_env env, napi_value onWarning, napi_value signal) {
    napi_value promise = createPromise(env, &deferred_);
    if (promise == nullptr) return fail(napi_generic_failure, "Failed to create a promise");
    if (signal != nullptr) {
      auto aborted = isAborted(env, signal);
      // A getter that threw and a signal already aborted both end here, before any reference is
      // held or work queued.
      if (!aborted || *aborted) {
        settle(env, deferred_, false, aborted ? abortError(env, signal) : errorValue(env, aborted.error()));
        return promise;
      }
    }
    // Created at full length up front, because results arrive in completion order and are stored
    // by document index.
    napi_value results = nullptr;
    BindingResult<void> ready;
    if (napi_status s = napi_create_array_with_length(env, documents_.size(), &results); s != napi_ok) {
      ready = fail(s, "Failed to create the result array");
    }
    if (ready) ready = results_.hold(env, results);
    if (ready) ready = onWarning_.hold(env, onWarning);
    if (ready) ready = abortLink_.attach(env, signal, weak_from_this());
    if (!ready) {
      settle(env, deferred_, false, errorValue(env, ready.error()));
      release(env);
      return promise;
    }
    // With 4 threads, 10 documents start 4 works and 2 documents start 2; an empty batch starts
    // none.
    const size_t slots = std::min(poolThreads(), documents_.size());
    for (size_t i = 0; i < slots; ++i) {
      if (auto r = startNext(env); !r) {
        // Works queued in earlier rounds still complete: failBatch rejects the promise and sets
        // the flag, and the last `complete` releases the references.
        failBatch(env, errorValue(env, r.error()));
        break;
      }
    }
    // No `complete` will come when nothing was queued, so an empty batch is resolved here with its
    // empty array.
    if (running_ == 0) finishIfDone(env);
    return promise;
  }

  // Works still waiting in the pool's queue are not taken off it, unlike in PendingCall: each
  // reaches run, sees the flag and returns without inlining.
  void abort(napi_env env) override {
    if (settled_) return;
    cancelled_.store(true, std::memory_order_relaxed);
    failBatch(env, abortError(env, abortLink_.signal(env)));
  }

 private:
  // The data of one work. The outcome lives here, so that pool threads running side by side write
  // to separate objects.
  struct Job {
    std::shared_ptr<Batch> batch;
    size_t index = 0;
    napi_async_work work = nullptr;
    Outcome outcome;
  };

  BindingResult<void> startNext(napi_env env) {
    // Having nothing to start is a success: the slot simply ends, and finishIfDone decides whether
    // the batch is over.
    if (next_ >= documents_.size() || cancelled_.load(std::memory_order_relaxed)) return {};
    auto job = std::make_unique<Job>();
    job->batch = shared_from_this();
    job->index = next_;
    if (napi_status s = napi_create_async_work(env, nullptr, resourceName(env), run, complete, job.get(), &job->work);
        s != napi_ok) {
      return fail(s, "Failed to create the pool work");
    }
    if (napi_status s = napi_queue_async_work(env, job->work); s != napi_ok) {
      napi_delete_async_work(env, job->work);
      return fail(s, "Failed to queue the pool work");
    }
    // Counted only once the work is queued, so a failed start leaves both counters as they were
    // and no `complete` is awaited for it.
    ++next_;
    ++running_;
    job.release();  // owned by the work until `complete`
    return {};
  }

  static void run(napi_env, void* data) {
    Job& job = *static_cast<Job*>(data);
    Batch& batch = *job.batch;
    if (batch.cancelled_.load(std::memory_order_relaxed)) {
      job.outcome.output = Unexpected(InlineError::cancelled());
      return;
    }
    job.outcome = execute(*batch.inliner_, InliningMode::Document, batch.documents_[job.index], {}, &batch.cancelled_,
                          batch.wantWarnings_);
    releaseFreedMemoryAfterLargeWork();
  }

  static void complete(napi_env env, napi_status, void* data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    napi_delete_async_work(env, job->work);
    Batch& batch = *job->batch;
    // Lowered first, so that a failure in record or startNext finds zero when this was the last
    // work, and failBatch can release the references.
    --batch.running_;
    // The vector keeps its size after construction, so clearing this entry does not disturb pool
    // threads that read other entries.
    batch.documents_[job->index] = std::string();  // the input copy is no longer needed
    batch.record(env, *job);
    // Comes after record, because a failure there sets the flag and startNext then queues nothing
    // more.
    if (auto r = batch.startNext(env); !r) batch.failBatch(env, errorValue(env, r.error()));
    batch.finishIfDone(env);
    releaseFreedMemoryAfterLargeWork();
  }

  // Stores one document's result (or fails the batch with it).
  void record(napi_env env, Job& job) {
    // Outcomes that arrive after the promise was settled are dropped, warnings included.
    if (settled_) return;
    if (auto delivered = deliverWarnings(env, onWarning_.get(env), job.outcome.warnings, job.index); !delivered) {
      cancelled_.store(true, std::memory_order_relaxed);
      failBatch(env, errorValue(env, delivered.error()));
      return;
    }
    Result<std::string>& output = job.outcome.output;
    napi_value entry = nullptr;
    if (isCancelled(output)) {
      entry = abortError(env, abortLink_.signal(env));
    } else if (auto value = outputValue(Env(env), output); value) {
      entry = *value;
      if (settledResults_) entry = record(env, "fulfilled", "value", entry);
    } else {
      napi_value error = errorValue(env, value.error());
      // Without `settledResults_` the first failed document rejects the whole batch; with it the
      // failure becomes an entry and the other documents go on.
      if (!settledResults_) {
        cancelled_.store(true, std::memory_order_relaxed);
        failBatch(env, error);
        return;
      }
      entry = record(env, "rejected", "reason", error);
    }
    napi_value results = results_.get(env);
    // The index puts the result at its document's position whatever the order of completion. A
    // null entry means that its object could not be created.
    if (entry == nullptr || napi_set_element(env, results, static_cast<uint32_t>(job.index), entry) != napi_ok) {
      cancelled_.store(true, std::memory_order_relaxed);
      // Given a null error, settle rejects with the pending exception or, without one, with
      // undefined.
      failBatch(env, nullptr);
    }
  }

  // { status, <field>: value }, as Promise.allSettled reports.
  static napi_value record(napi_env env, const char* status, const char* field, napi_value value) {
    napi_value object = nullptr;
    napi_value text = nullptr;
    // A null `value`, from an error that could not be created, comes back as null, so the caller
    // needs one check for both cases.
    if (value == nullptr || napi_create_object(env, &object) != napi_ok ||
        napi_create_string_utf8(env, status, NAPI_AUTO_LENGTH, &text) != napi_ok ||
        napi_set_named_property(env, object, "status", text) != napi_ok ||
        napi_set_named_property(env, object, field, value) != napi_ok) {
      return nullptr;
    }
    return object;
  }

  // The first failure decides the promise and later ones return at once. The flag stops new starts
  // and tells running works to give up.
  void failBatch(napi_env env, napi_value error) {
    if (settled_) return;
    settled_ = true;
    cancelled_.store(true, std::memory_order_relaxed);
    settle(env, deferred_, false, error);
    // Otherwise the last `complete` releases through finishIfDone.
    if (running_ == 0) release(env);
  }

  void finishIfDone(napi_env env) {
    if (running_ != 0) return;
    // Resolves only when all documents were started and none is still running; a failed batch was
    // settled earlier and only needs its references released.
    if (!settled_ && next_ >= documents_.size()) {
      settled_ = true;
      settle(env, deferred_, true, results_.get(env));
    }
    if (settled_ || cancelled_.load(std::memory_order_relaxed)) release(env);
  }

  // May run twice for one batch, from failBatch and then from finishIfDone; the second time it
  // finds nothing to release.
  void release(napi_env env) {
    abortLink_.detach(env);
    onWarning_.release(env);
    results_.release(env);
  }

  std::shared_ptr<const Inliner> inliner_;
  std::vector<std::string> documents_;  // an entry is read by its job's pool thread only
  bool wantWarnings_;
  bool settledResults_;
  std::atomic<bool> cancelled_{false};

  // JavaScript thread only.
  napi_deferred deferred_ = nullptr;
  // Index of the next document to start; those below it have been queued.
  size_t next_ = 0;
  // Works queued whose `complete` has not yet begun; the references stay held while it is above
  // zero.
  size_t running_ = 0;
  bool settled_ = false;
  Ref results_;
  Ref onWarning_;
  AbortLink abortLink_;
};

}  // namespace

// Builds a DOMException where the global object has that constructor, else an Error with code
// ABORT_ERR; both are named AbortError. The signal's `reason` becomes `cause` unless it is
// undefined. Null is returned only when the message or the plain Error cannot be created.
napi_value abortError(napi_env env, napi_value signal) noexcept {
  constexpr std::string_view kMessage = "The operation was aborted";
  napi_value global = nullptr;
  napi_value constructor = nullptr;
  napi_value message = nullptr;
  napi_value error = nullptr;
  napi_valuetype type = napi_undefined;
  if (napi_create_string_utf8(env, kMessage.data(), kMessage.size(), &message) != napi_ok) return nullptr;
  if (napi_get_global(env, &global) == napi_ok &&
      napi_get_named_property(env, global, "DOMException", &constructor) == napi_ok &&
      napi_typeof(env, constructor, &type) == napi_ok && type == napi_function) {
    napi_value name = nullptr;
    napi_create_string_utf8(env, "AbortError", NAPI_AUTO_LENGTH, &name);
    napi_value args[2] = {message, name};
    if (napi_new_instance(env, constructor, 2, args, &error) != napi_ok) error = nullptr;
  }
  if (error == nullptr) {
    napi_value code = nullptr;
    napi_value name = nullptr;
    napi_create_string_utf8(env, "ABORT_ERR", NAPI_AUTO_LENGTH, &code);
    napi_create_string_utf8(env, "AbortError", NAPI_AUTO_LENGTH, &name);
    if (napi_create_error(env, code, message, &error) != napi_ok) return nullptr;
    napi_set_named_property(env, error, "name", name);
  }
  if (signal != nullptr) {
    napi_value reason = nullptr;
    if (napi_get_named_property(env, signal, "reason", &reason) == napi_ok &&
        napi_typeof(env, reason, &type) == napi_ok && type != napi_undefined) {
      napi_set_named_property(env, error, "cause", reason);
    }
  }
  bool pending = false;
  napi_value ignored = nullptr;
  // A throwing `reason` getter must not escape; the AbortError is still returned.
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &ignored);
  return error;
}

BindingResult<std::vector<std::string>> readDocuments(const Env& env, napi_value value) {
  bool isArray = false;
  if (napi_status s = napi_is_array(env.get(), value, &isArray); s != napi_ok) return fail(s, {});
  if (!isArray) {
    return fail(napi_array_expected, "Expected an array of strings, got " + env.typeName(value));
  }
  uint32_t length = 0;
  if (napi_status s = napi_get_array_length(env.get(), value, &length); s != napi_ok) return fail(s, {});
  std::vector<std::string> documents;
  documents.reserve(length);
  // Each document is copied out here, on the JavaScript thread, because pool threads cannot read
  // JavaScript strings. The first element that cannot be converted fails the whole read, and its
  // index ends the message: " on documents[2]" for the third.
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    if (napi_status s = napi_get_element(env.get(), value, i, &element); s != napi_ok) {
      return fail(s, "Failed to read documents[" + std::to_string(i) + "]");
    }
    auto text = env.toText(element);
    if (!text) return Unexpected(std::move(text).error().withSuffix(" on documents[" + std::to_string(i) + "]"));
    documents.push_back(std::move(*text));
  }
  return documents;
}

BindingResult<bool> readSettled(const Env& env, napi_value options) {
  VELARN_TRY(type, env.typeOf(options));
  // Options may be left out: undefined and null mean false, as does an options value without the
  // field.
  if (*type == napi_undefined || *type == napi_null) return false;
  auto value = env.field(options, "settled");
  if (!value) return Unexpected(std::move(value).error().withSuffix(" on Options.settled"));
  if (!*value) return false;
  auto flag = env.toFlag(**value);
  if (!flag) return Unexpected(std::move(flag).error().withSuffix(" on Options.settled"));
  return *flag;
}

napi_value rejectedPromise(napi_env env, const BindingError& error) noexcept {
  // Taken first, since this also clears a pending exception, and creating the promise would fail
  // while one is pending.
  napi_value value = errorValue(env, error);
  napi_deferred deferred = nullptr;
  napi_value promise = createPromise(env, &deferred);
  if (promise == nullptr) return nullptr;
  settle(env, deferred, false, value);
  return promise;
}

BindingResult<napi_value> runNow(const Env& env, CallInput input) {
  napi_env raw = env.get();
  // Checked just once: the JavaScript thread is busy while the document is inlined, so its code
  // cannot abort the signal meanwhile, and execute gets no flag.
  if (input.signal != nullptr) {
    VELARN_TRY(aborted, isAborted(raw, input.signal));
    if (*aborted) {
      // Thrown here, because throwError leaves a failure with napi_pending_exception alone and
      // would not build the AbortError itself.
      if (napi_value error = abortError(raw, input.signal)) napi_throw(raw, error);
      return fail(napi_pending_exception, {});
    }
  }
  // Last of all, when the call's memory is freed (see allocator.h).
  struct ReleaseOnReturn {
    // Locals are destroyed in reverse order, so this runs after `outcome`, declared below, has
    // freed its memory.
    ~ReleaseOnReturn() { releaseFreedMemoryAfterLargeWork(); }
  } release;
  Outcome outcome = execute(*input.inliner, input.mode, input.html, input.css, nullptr, input.onWarning != nullptr);
  // The input's copy is not needed any more: not held while the output string is made.
  input.html = std::string();
  input.css = std::string();
  // Nor is the document's memory, freed by now (pool calls free theirs on their thread).
  releaseFreedMemoryDuringLargeWork();
  if (auto delivered = deliverWarnings(raw, input.onWarning, outcome.warnings); !delivered) {
    return Unexpected(std::move(delivered).error());
  }
  return outputValue(env, outcome.output);
}

BindingResult<napi_value> runLater(const Env& env, CallInput input) {
  napi_value onWarning = input.onWarning;
  napi_value signal = input.signal;
  // The queued work keeps the call alive once this local pointer goes. The handles were copied out
  // above because the constructor does not keep them.
  auto call = std::make_shared<PendingCall>(std::move(input));
  return call->start(env.get(), onWarning, signal);
}

BindingResult<napi_value> runBatch(const Env& env, BatchInput input) {
  napi_value onWarning = input.onWarning;
  napi_value signal = input.signal;
  // Each queued Job holds its own shared_ptr; when nothing was queued, start has left no reference
  // held by the time this pointer goes.
  auto batch = std::make_shared<Batch>(std::move(input));
  return batch->start(env.get(), onWarning, signal);
}

}  // namespace velarn::node
