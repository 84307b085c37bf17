#pragma once
#include <cstddef>
#include <string>
#include <utility>

namespace velarn {

/// The core's only error type. `text()` is what callers see (the binding puts it
/// into the thrown JavaScript error's message).
struct InlineError {
  enum class Kind { MissingStylesheet, Io, Network, Parse, Cancelled, TooLarge };

  Kind kind = Kind::Parse;
  /// MissingStylesheet: the path tried. Io: the error's own text. Network: the HTTP
  /// client's error text. Parse: the message. Cancelled: empty. TooLarge: the
  /// message.
  std::string detail;
  /// Network only: the location that was requested.
  std::string location;

  static InlineError missingStylesheet(std::string path) {
    return {Kind::MissingStylesheet, std::move(path), {}};
  }
  static InlineError io(std::string text) { return {Kind::Io, std::move(text), {}}; }
  static InlineError network(std::string clientText, std::string location) {
    return {Kind::Network, std::move(clientText), std::move(location)};
  }
  static InlineError parse(std::string message) { return {Kind::Parse, std::move(message), {}}; }
  /// The caller abandoned the call (see CallControl::cancelled).
  static InlineError cancelled() { return {Kind::Cancelled, {}, {}}; }
  /// The call would produce more than a limit allows (see maxOutputBytes).
  static InlineError tooLarge(std::string message) { return {Kind::TooLarge, std::move(message), {}}; }
  /// The output would pass `limit` (maxOutputBytes) bytes.
  static InlineError outputTooLarge(size_t limit) {
    return tooLarge("Output larger than maxOutputBytes (" + std::to_string(limit) + " bytes)");
  }

  /// The message text of this error.
  std::string text() const {
    switch (kind) {
      case Kind::MissingStylesheet: return "Missing stylesheet file: " + detail;
      case Kind::Network: return detail + ": " + location;
      case Kind::Cancelled: return "The operation was aborted";
      case Kind::Io:
      case Kind::Parse:
      case Kind::TooLarge: break;
    }
    return detail;
  }

  friend bool operator==(const InlineError&, const InlineError&) = default;
};

}  // namespace velarn
