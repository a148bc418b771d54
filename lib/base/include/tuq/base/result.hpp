#pragma once
// A value or an error, in the spirit of std::expected (which GCC 12 lacks in
// C++20). Errors are made with tuq::fail(e) so that a Result<T, E> whose T and
// E are the same type stays unambiguous.

#include <cassert>
#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace tuq {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return Failure<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : data_(std::in_place_index<0>, v) {}  // NOLINT: implicit by design
  Result(T&& v) : data_(std::in_place_index<0>, std::move(v)) {}
  template <class U>
  requires std::constructible_from<E, U&&> Result(Failure<U>&& f)
      : data_(std::in_place_index<1>, E(std::move(f.error))) {}
  template <class U>
  requires std::constructible_from<E, const U&> Result(const Failure<U>& f)
      : data_(std::in_place_index<1>, E(f.error)) {}

  bool ok() const { return data_.index() == 0; }
  bool has_value() const { return ok(); }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  E& error() & {
    assert(!ok());
    return std::get<1>(data_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(data_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(data_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> data_;
};

// Result<void, E>: success carries nothing.
struct Ok {};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() : data_(std::in_place_index<0>) {}
  Result(Ok) : data_(std::in_place_index<0>) {}  // NOLINT
  template <class U>
  requires std::constructible_from<E, U&&> Result(Failure<U>&& f)
      : data_(std::in_place_index<1>, E(std::move(f.error))) {}
  template <class U>
  requires std::constructible_from<E, const U&> Result(const Failure<U>& f)
      : data_(std::in_place_index<1>, E(f.error)) {}

  bool ok() const { return data_.index() == 0; }
  bool has_value() const { return ok(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  E& error() & {
    assert(!ok());
    return std::get<1>(data_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(data_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(data_));
  }

 private:
  std::variant<std::monostate, E> data_;
};

}  // namespace tuq

#define TUQ_CONCAT_INNER(a, b) a##b
#define TUQ_CONCAT(a, b) TUQ_CONCAT_INNER(a, b)

// TUQ_TRY(auto x, expr): evaluates expr (a Result); on error returns the error
// from the enclosing function (converted to its error type), else binds the
// value to the declaration.
#define TUQ_TRY(decl, expr)                                                \
  auto TUQ_CONCAT(tuq_try_, __LINE__) = (expr);                            \
  if (!TUQ_CONCAT(tuq_try_, __LINE__).ok())                                \
    return ::tuq::fail(std::move(TUQ_CONCAT(tuq_try_, __LINE__)).error()); \
  decl = std::move(TUQ_CONCAT(tuq_try_, __LINE__)).value()

// TUQ_TRY_VOID(expr): the same for a Result<void, E>.
#define TUQ_TRY_VOID(expr)                                                         \
  do {                                                                             \
    auto tuq_try_void_ = (expr);                                                   \
    if (!tuq_try_void_.ok()) return ::tuq::fail(std::move(tuq_try_void_).error()); \
  } while (0)
