#pragma once
// Result<T, E>: a value or an error, with std::expected's names (C++20 has no
// std::expected). The core reports every failure through it and throws nothing.

#include <type_traits>
#include <utility>
#include <variant>

#include "base/check.h"

namespace velarn {

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

struct InlineError;

template <class T, class E = InlineError>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit like expected
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}  // NOLINT

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { VELARN_CHECK(has_value(), "Result holds an error"); return std::get<0>(v_); }
  const T& value() const& { VELARN_CHECK(has_value(), "Result holds an error"); return std::get<0>(v_); }
  T&& value() && { VELARN_CHECK(has_value(), "Result holds an error"); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { VELARN_CHECK(!has_value(), "Result holds a value"); return std::get<1>(v_); }
  const E& error() const& { VELARN_CHECK(!has_value(), "Result holds a value"); return std::get<1>(v_); }
  E&& error() && { VELARN_CHECK(!has_value(), "Result holds a value"); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

/// Result<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class G>
  Result(Unexpected<G> u) : error_(std::move(u).error()), failed_(true) {}  // NOLINT

  bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }
  E& error() & { VELARN_CHECK(failed_, "Result holds a value"); return error_; }
  const E& error() const& { VELARN_CHECK(failed_, "Result holds a value"); return error_; }
  E&& error() && { VELARN_CHECK(failed_, "Result holds a value"); return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace velarn

/// Evaluates the Result `...` into a new variable `name`; on failure returns its
/// error from the enclosing function, whose result type must accept that error.
/// `name` stays in scope holding the value.
#define VELARN_TRY(name, ...)  \
  auto name = (__VA_ARGS__);   \
  if (!name) return ::velarn::Unexpected(std::move(name).error())
