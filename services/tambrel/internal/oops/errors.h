// The error kinds of the sign-in connector, and the error document its endpoints answer with.
//
// Every layer wraps a kind with its own words ("auth code record %w"); callers test for kinds with
// platform::Is through any depth of wrapping, never by text.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/record.h"

namespace tambrel::oops {

extern const platform::Error ErrNotInitialized;      // "not initialized"
extern const platform::Error ErrUnavailable;         // "unavailable"
extern const platform::Error ErrUnsupported;         // "unsupported"
extern const platform::Error ErrUnexpected;          // "unexpected"
extern const platform::Error ErrNotExists;           // "not exists"
extern const platform::Error ErrAlreadyExists;       // "already exists"
extern const platform::Error ErrAlreadyUsed;         // "already used"
extern const platform::Error ErrExpired;             // "expired"
extern const platform::Error ErrDoNotMatch;          // "do not match"
extern const platform::Error ErrEmpty;               // "empty"
extern const platform::Error ErrTimeout;             // "timeout"
extern const platform::Error ErrInvalidCredentials;  // "invalid credentials"

// The domain of every error document.
inline constexpr std::string_view kDomain = "Tambrel";

// {"domain", "code", "message"}, each left out when empty.
struct Error {
  std::string domain;
  std::string code;
  std::string message;

  static constexpr auto Fields() {
    return platform::Fields(platform::Field("domain", &Error::domain).OmitEmpty(),
                            platform::Field("code", &Error::code).OmitEmpty(),
                            platform::Field("message", &Error::message).OmitEmpty());
  }
};

// {"error": {...}}: every failure the endpoints answer.
struct ResponseError {
  oops::Error error;

  static constexpr auto Fields() { return platform::Fields(platform::Field("error", &ResponseError::error)); }
};

}  // namespace tambrel::oops
