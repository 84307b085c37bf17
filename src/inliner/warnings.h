#pragma once
// What a call skipped or could not do, reported to the caller without failing the
// call. Every stage of the pipeline reports through one Warnings handle:
//
//   if (warnings.enabled()) warnings.add(warning_codes::kSelectorDropped, message, location);
//
// A code is a short UpperCamelCase name, stable once released (callers switch on it);
// the message is a sentence for people; the location (a stylesheet's location, say)
// is optional. New codes go into warning_codes below.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "url/redact.h"

namespace velarn {

struct Warning {
  std::string code;
  std::string message;
  /// Where it happened (a stylesheet location), or empty.
  std::string location;

  friend bool operator==(const Warning&, const Warning&) = default;
};

namespace warning_codes {
/// A linked stylesheet failed to load and was skipped (stylesheetErrors "skip").
inline constexpr std::string_view kStylesheetSkipped = "StylesheetSkipped";
/// One selector of a rule's list (the whole rule, when it has one) was dropped: it
/// could not be read.
inline constexpr std::string_view kSelectorDropped = "SelectorDropped";
/// The list reached kMaxWarnings; later warnings of the call were dropped.
inline constexpr std::string_view kTooManyWarnings = "TooManyWarnings";
}  // namespace warning_codes

/// A call's warning list, or nothing when no one listens (then `enabled()` is false
/// and `add` does nothing, so a stage may skip building its message).
class Warnings {
 public:
  /// At most this many warnings are kept per call; the next one is replaced by a
  /// single TooManyWarnings and the rest are dropped (hostile CSS can produce one
  /// warning per rule).
  static constexpr size_t kMaxWarnings = 1000;

  Warnings() = default;
  explicit Warnings(std::vector<Warning>* out) noexcept : out_(out) {}

  bool enabled() const noexcept { return out_ != nullptr; }

  void add(std::string_view code, std::string message, std::string location = {}) {
    if (out_ == nullptr || out_->size() > kMaxWarnings) return;
    if (out_->size() == kMaxWarnings) {
      out_->push_back(Warning{std::string(warning_codes::kTooManyWarnings),
                              "More than " + std::to_string(kMaxWarnings) + " warnings; the rest were dropped",
                              {}});
      return;
    }
    // Like error messages, warnings never show a URL password.
    out_->push_back(Warning{std::string(code), url::redactCredentials(message, location),
                            url::redactCredentials(location, location)});
  }

 private:
  std::vector<Warning>* out_ = nullptr;
};

}  // namespace velarn
