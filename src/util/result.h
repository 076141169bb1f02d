// Result<T, E>: a value or an error, so failures travel as values between modules.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace nbw {

/// Wraps an error so it can be returned where the value and error types coincide.
template <class E>
struct Failure {
  E error;
};

/// Builds a Failure from an error value: `return fail(NotebookError::other("..."));`.
template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return Failure<std::decay_t<E>>{std::forward<E>(e)};
}

/// Holds either a value of T or an error of E; never both, never neither.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
  requires std::is_constructible_v<E, U&&> Result(Failure<U> f) : v_(std::in_place_index<1>, std::move(f.error)) {}
  Result(E error) requires(!std::is_same_v<T, E>) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

/// Success carries nothing; used as Result<Unit, E> ("Status") for operations without a value.
struct Unit {};

/// A success-or-error outcome without a value.
template <class E>
using Status = Result<Unit, E>;

}  // namespace nbw
