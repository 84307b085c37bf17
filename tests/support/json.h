#pragma once
// A small JSON value, reader and writer for the conformance data (html5lib, WPT URL,
// css-parsing-tests, Selectors API). Nothing here recurses on the nesting depth:
// reading, writing, comparing, copying and destroying all use explicit stacks.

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
  /// UTF-8; an escaped lone surrogate (\uD800) is stored as U+FFFD.
  std::string string;
  std::vector<Value> array;
  /// Members in document order.
  std::vector<Member> object;

  Value() = default;
  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept = default;
  ~Value();

  static Value null();
  static Value of(bool b);
  static Value num(double d);
  static Value str(std::string_view s);
  static Value arr(std::vector<Value> items = {});

  bool isNull() const { return type == Type::Null; }
  bool isString() const { return type == Type::String; }
  /// Whether this is the string `s`.
  bool isString(std::string_view s) const { return type == Type::String && string == s; }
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
/// malformed input.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

/// Compact JSON text of `value` (", " and ": " separators, numbers as %.9g).
std::string write(const Value& value);

/// Structural equality; numbers match within a relative 1e-6 (float precision).
bool equal(const Value& a, const Value& b);

/// Decodes the escape "\uXXXX" at `text[pos]` into UTF-8 on `out` and moves `pos`
/// past it: a high surrogate followed by an escaped low one makes one code point, a
/// lone surrogate becomes U+FFFD. False (nothing consumed) when `text[pos]` does not
/// start such an escape.
bool appendUnicodeEscape(std::string_view text, size_t& pos, std::string& out);

}  // namespace velarn::testing::json
