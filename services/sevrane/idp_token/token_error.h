// The error of a failed token request, with the OAuth2 "error" code and description of the reply.
#pragma once

#include <string>

#include "platform/error.h"

namespace sevrane::idp_token {

class TokenError final : public platform::ErrorImpl {
 public:
  TokenError(platform::Error cause, std::string code, std::string description)
      : cause_(std::move(cause)), Code(std::move(code)), Description(std::move(description)) {}
  std::string Message() const override { return cause_.Message(); }
  const platform::Error* Unwrap() const override { return &cause_; }

 private:
  platform::Error cause_;

 public:
  std::string Code;         // empty when the reply had none
  std::string Description;  // the reply's "error_description"
};

// True when err itself (not an error it wraps) is a TokenError with that code.
bool IsInvalidClient(const platform::Error& err);       // "invalid_client"
bool IsAccessDenied(const platform::Error& err);        // "access_denied"
bool IsInsufficientRights(const platform::Error& err);  // "insufficient_rights"

}  // namespace sevrane::idp_token
