#pragma once
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "inliner/options.h"
#include "inliner/warnings.h"

namespace velarn {

enum class InliningMode { Document, Fragment };

/// Where the core writes its output. A failed write becomes an Io error.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
};

/// An OutputSink over a std::string; never fails.
class StringSink final : public OutputSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  Result<void> write(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }
  std::string& buffer() noexcept { return out_; }

 private:
  std::string& out_;
};

/// What one call carries besides its input and the Inliner's options.
struct CallControl {
  /// Set from any thread to abandon the call: a stylesheet fetch in flight stops, and
  /// the call fails with kind Cancelled at its next check. Null: never cancelled.
  const std::atomic<bool>* cancelled = nullptr;
  /// Receives the call's warnings in the order they arise; null drops them.
  std::vector<Warning>* warnings = nullptr;
};

/// Holds one InlineOptions; one Inliner may serve any number of calls, from any
/// thread.
class Inliner {
 public:
  explicit Inliner(InlineOptions options = {}) : options_(std::move(options)) {}

  /// The inlined document, or the first failure.
  Result<std::string> inlineHtml(std::string_view html, const CallControl& call = {}) const;
  /// The inlined fragment with `css` applied last, or the first failure.
  Result<std::string> inlineFragment(std::string_view html, std::string_view css, const CallControl& call = {}) const;
  /// Like inlineHtml, writing to `sink`; bytes written before a failure stay there.
  Result<void> inlineTo(std::string_view html, OutputSink& sink) const;
  Result<void> inlineFragmentTo(std::string_view html, std::string_view css, OutputSink& sink) const;

  const InlineOptions& options() const noexcept { return options_; }

  /// The output buffer reserved for an input of `length` bytes: min(1.5 L, 2^32-1),
  /// rounded half away from zero.
  static size_t outputCapacity(size_t length) noexcept;

 private:
  // Writes to `direct` when given (the caller's final buffer), else to `sink`.
  Result<void> run(std::string_view html, const std::string_view* css, std::string* direct, OutputSink* sink,
                   InliningMode mode, const CallControl& call) const;

  InlineOptions options_;
};

}  // namespace velarn
