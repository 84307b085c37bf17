#pragma once
// A small JSON value, reader and writer for the CSS conformance data.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velarn::testing::json {

struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Value> array;
  std::vector<std::pair<std::string, Value>> object;

  static Value null() { return {}; }
  static Value of(bool b) {
    Value v;
    v.type = Type::Bool;
    v.boolean = b;
    return v;
  }
  static Value num(double d) {
    Value v;
    v.type = Type::Number;
    v.number = d;
    return v;
  }
  static Value str(std::string_view s) {
    Value v;
    v.type = Type::String;
    v.string = s;
    return v;
  }
  static Value arr(std::vector<Value> items = {}) {
    Value v;
    v.type = Type::Array;
    v.array = std::move(items);
    return v;
  }

  bool isString(std::string_view s) const { return type == Type::String && string == s; }
  /// The member `key` of an object, or null.
  const Value* get(std::string_view key) const;
};

/// Parses a JSON text; nullopt when it is malformed.
std::optional<Value> parse(std::string_view text);
/// Compact JSON text of `value`.
std::string write(const Value& value);
/// Structural equality; numbers match within a relative 1e-6 (float precision).
bool equal(const Value& a, const Value& b);

}  // namespace velarn::testing::json
