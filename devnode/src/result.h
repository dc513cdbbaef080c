// Errors as values for the failure paths a caller is expected to handle.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace devnode {

/// A failure with a message meant for the user, shown verbatim by the client.
struct Error {
  std::string message;
};

/// Either a value or an `Error`; exceptions stay reserved for fatal start-up failures.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  [[nodiscard]] T& value() & { return std::get<T>(state_); }
  [[nodiscard]] const T& value() const& { return std::get<T>(state_); }
  [[nodiscard]] T&& value() && { return std::get<T>(std::move(state_)); }
  [[nodiscard]] const std::string& error() const { return std::get<Error>(state_).message; }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> state_;
};

/// The value of an operation that succeeds with nothing to say.
struct Done {};

inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace devnode
