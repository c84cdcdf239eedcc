#pragma once
// Failure as a value: platform calls that can fail return Result<T> instead of
// throwing, so nothing ever unwinds through a toolkit callback. The shape is
// that of std::expected (has_value, value, operator*, error, value_or), so the
// code moves to it unchanged once the compilers we build with all have it.
//
// Messages are for developers and logs, in English; what the user reads is
// written by the shell, in French, from the kind.
//
// Threads: plain values; any thread.
#include <string>
#include <utility>
#include <variant>

namespace mirva::platform {

enum class ErrorKind {
  invalid_argument,  // the caller's input is wrong (a bad position, a bad origin)
  not_found,         // what was named does not exist
  already_exists,    // a second one of something unique
  too_large,         // over a size limit
  io,                // the file system or the system refused
  unavailable,       // the engine, display or application is not (or no longer) there
  failed,            // the engine or system could not do it, for no reason given
};

struct Error {
  ErrorKind kind = ErrorKind::failed;
  std::string message;
};

inline Error make_error(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& fallback) const {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace mirva::platform
