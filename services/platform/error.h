// Error values of the service programs: failures are values, never exceptions across a component boundary.
//
// An Error has a text, an optional wrapped cause and an identity. Errors made once with Error::New and kept
// in a variable are sentinels: Is() recognises them through any depth of wrapping by identity, never by text.
// Errorf builds an error from a format with the verbs %v %s %d %t %q %x %w; %w embeds the cause's text at
// that spot and keeps the cause reachable.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class Error;

// The base of every error kind. Kinds with fields of their own derive from it; As<T>() finds them.
class ErrorImpl {
 public:
  virtual ~ErrorImpl() = default;
  virtual std::string Message() const = 0;
  // The wrapped cause, or nullptr.
  virtual const Error* Unwrap() const { return nullptr; }
  // Lets a kind match a target other than itself (kept identity checks come first).
  virtual bool Matches(const Error& /*target*/) const { return false; }
};

class Error {
 public:
  // A plain error with its own identity.
  static Error New(std::string text);
  // An error whose text already holds the cause's text; the cause stays reachable.
  static Error Wrap(std::string text, Error cause);
  // A sentinel made from another sentinel: "<prefix><base's text><suffix>", wrapping base. base is held by
  // reference and read only when the error is used, so it may be a sentinel of another translation unit
  // that static initialisation has not made yet; it must outlive the new error (sentinels do). The one way
  // to define such a sentinel at namespace scope:
  //   const Error ErrUserNotFound = Error::Derive("user ", ErrNotFound);  // "user not found"
  static Error Derive(std::string prefix, const Error& base, std::string suffix = {});
  // An error of a kind of its own (T derives from ErrorImpl).
  template <class T, class... A>
  static Error Make(A&&... args) {
    return Error(std::make_shared<const T>(std::forward<A>(args)...));
  }

  explicit Error(std::shared_ptr<const ErrorImpl> impl) : impl_(std::move(impl)) {}

  std::string Message() const { return impl_->Message(); }
  const Error* Unwrap() const { return impl_->Unwrap(); }
  const ErrorImpl& Impl() const { return *impl_; }
  // Identity: true for copies of the same error value.
  bool SameAs(const Error& other) const { return impl_ == other.impl_; }

 private:
  std::shared_ptr<const ErrorImpl> impl_;
};

// True when err or any error it wraps is target (by identity) or matches it.
bool Is(const Error& err, const Error& target);

// The first error in err's chain of kind T, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Unwrap()) {
    if (auto* t = dynamic_cast<const T*>(&e->Impl())) return t;
  }
  return nullptr;
}

// err that is also of kind: its text and chain are err's, and Is() finds kind in it as well. For a failure
// of two kinds at once, such as a status that is both fatal and unexpected.
Error WithKind(Error err, Error kind);

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}

}  // namespace platform

// Evaluates a Result expression; on failure returns its error from the enclosing function, else yields the
// value (nothing for Result<void>).
#define PLATFORM_TRY(expr)                                                                       \
  ({                                                                                             \
    auto&& platform_try_result_ = (expr);                                                        \
    if (!platform_try_result_) return ::platform::Fail(std::move(platform_try_result_).error()); \
    std::move(platform_try_result_).value();                                                     \
  })
