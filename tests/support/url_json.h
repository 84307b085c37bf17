#pragma once
// A small JSON reader for the WPT URL test data (test support only).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velarn::testing {

/// One JSON value. Strings are UTF-8; an escaped lone surrogate reads as U+FFFD.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  bool isNull() const { return kind == Kind::Null; }
  bool isString() const { return kind == Kind::String; }
  bool isObject() const { return kind == Kind::Object; }
  bool isArray() const { return kind == Kind::Array; }
  /// The member named `key` of an object, or null when absent.
  const JsonValue* find(std::string_view key) const;
};

/// Parses `text` as one JSON document; nothing when it is malformed. Nesting is
/// handled with an explicit stack.
std::optional<JsonValue> parseJson(std::string_view text);

}  // namespace velarn::testing
