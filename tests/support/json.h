#pragma once
// A small JSON reader for conformance data (html5lib tokenizer tests and the like).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velarn::testing::json {

enum class Type { Null, Bool, Number, String, Array, Object };

struct Member;

struct Value {
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  /// UTF-8; a lone surrogate escape (\uD800) is stored as U+FFFD.
  std::string string;
  std::vector<Value> array;
  /// Members in document order.
  std::vector<Member> object;

  bool isNull() const { return type == Type::Null; }
  bool isString() const { return type == Type::String; }
  bool isArray() const { return type == Type::Array; }
  bool isObject() const { return type == Type::Object; }
  /// The member named `key` of an object, or nullptr.
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string name;
  Value value;
};

/// Parses a whole JSON text. Returns nothing and sets `error` (when given) on
/// malformed input. Nesting is handled with an explicit stack.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

}  // namespace velarn::testing::json
