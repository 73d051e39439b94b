// Result<T, E>: an operation's value or its error kind. Errors are values in
// this code base; exceptions are kept for bugs and the edges of third-party code.
//
// Thread-safety: a Result is a plain value; share it like the T or E inside.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavilund {

// Wraps an error so that Result's constructors can tell it from a value even
// when T and E are the same type.
template <typename E>
struct Err {
  E error;
};
template <typename E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  template <typename F>
  requires std::is_constructible_v<E, F> Result(Err<F> e)
      : v_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

// For operations that produce nothing but may fail.
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};
template <typename E>
using Status = Result<Unit, E>;
inline constexpr Unit kOk{};

}  // namespace tavilund

// Returns the error of `expr` from the enclosing function (converted to its
// error type), or binds the value to `var`.
#define TAVI_CONCAT_INNER(a, b) a##b
#define TAVI_CONCAT(a, b) TAVI_CONCAT_INNER(a, b)
// `tmp` is a name being declared, and so is `var` where it is a declaration
// (`const Manifest m`) rather than a target: a declaration takes no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TAVI_TRY_IMPL(tmp, var, expr)                            \
  auto tmp = (expr);                                             \
  if (!tmp.ok()) return ::tavilund::err(std::move(tmp).error()); \
  var = std::move(tmp).value()
#define TAVI_TRY(var, expr) TAVI_TRY_IMPL(TAVI_CONCAT(tavi_try_, __LINE__), var, expr)
#define TAVI_TRY_VOID_IMPL(tmp, expr)                              \
  do {                                                             \
    auto tmp = (expr);                                             \
    if (!tmp.ok()) return ::tavilund::err(std::move(tmp).error()); \
  } while (0)
// NOLINTEND(bugprone-macro-parentheses)
#define TAVI_TRY_VOID(expr) TAVI_TRY_VOID_IMPL(TAVI_CONCAT(tavi_try_void_, __COUNTER__), expr)
