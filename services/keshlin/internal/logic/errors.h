// The four kinds of failure that the credential logic decides itself. A kind's text is its message alone;
// the REST layer answers each kind with a reason of its own. Any other failure passes through unchanged.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace keshlin::logic {

namespace detail {
class KindError : public platform::ErrorImpl {
 public:
  explicit KindError(std::string message, std::optional<platform::Error> cause = std::nullopt)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string Message() const override { return message_; }
  const platform::Error* Unwrap() const override { return cause_ ? &*cause_ : nullptr; }

 private:
  std::string message_;
  std::optional<platform::Error> cause_;
};
}  // namespace detail

// The request is malformed or breaks a rule.
class BadRequestError final : public detail::KindError {
  using KindError::KindError;
};
// The object does not exist or has expired.
class NotFoundError final : public detail::KindError {
  using KindError::KindError;
};
// An external identifier belongs to another object, or an original already has its hash-and-KEK row.
class ConflictError final : public detail::KindError {
  using KindError::KindError;
};
// The caller may not do this.
class AccessCheckError final : public detail::KindError {
  using KindError::KindError;
};

platform::Error NewBadRequestError(std::string message);
platform::Error NewNotFoundError(std::string message);
platform::Error NewConflictError(std::string message);
platform::Error NewAccessCheckError(std::string message);

// cause turned into a kind: the text stays cause's, and cause stays reachable.
template <class Kind>
platform::Error AsKind(platform::Error cause) {
  std::string text = cause.Message();
  return platform::Error::Make<Kind>(std::move(text), std::move(cause));
}

}  // namespace keshlin::logic
