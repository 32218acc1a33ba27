/*
 * Builds the sign-in core's error values, makes authorization codes, and checks codes and token
 * requests. NewAuthCode fixes the moment a code expires, and Check later compares that moment with
 * the clock before it looks at Used. Validate judges the form of a token request only: it neither
 * looks a code up nor tries a password.
 */
#include "tambrel/internal/oauth/model/model.h"

#include "tambrel/internal/oauth/oidc/ids.h"
#include "tambrel/internal/oauth/oidc/requests.h"
#include "tambrel/internal/oops/errors.h"

namespace tambrel::oauth::model {

using platform::Error;
using platform::Fail;
using platform::Result;

// Each prefix ends in a space because the text of the kind follows it: "auth info record " gives
// "auth info record not exists".
const Error ErrAuthInfoNotExists = Error::Derive("auth info record ", oops::ErrNotExists);
const Error ErrAuthInfoAlreadyExists = Error::Derive("auth info record ", oops::ErrAlreadyExists);
const Error ErrAuthInfoDoNotMatch = Error::Derive("auth info record ", oops::ErrDoNotMatch);
const Error ErrAuthCodeNotExists = Error::Derive("auth code record ", oops::ErrNotExists);
const Error ErrAuthCodeAlreadyExists = Error::Derive("auth code record ", oops::ErrAlreadyExists);
const Error ErrAuthCodeExpired = Error::Derive("auth code record ", oops::ErrExpired);
const Error ErrAuthCodeUsed = Error::Derive("auth code ", oops::ErrAlreadyUsed);
const Error ErrTooManySessions = Error::New("too many auth sessions");

Result<void> AuthCode::Check() const {
  if (Expired()) return Fail(ErrAuthCodeExpired);
  if (Used) return Fail(ErrAuthCodeUsed);
  return {};
}

AuthCode NewAuthCode(std::string code, Clock::duration ttl) {
  if (code.empty()) code = oidc::MustGetNewID(20, oidc::Encoder::kBase32);
  // Only an exact zero selects the default; a negative ttl is kept and gives a code that has
  // already expired.
  if (ttl == Clock::duration::zero()) ttl = kAuthCodeTTL;
  return AuthCode{.Code = std::move(code), .ExpireAt = Clock::now() + ttl, .Used = false};
}

Result<void> IssueTokenRequest::Validate() const {
  const auto empty = [](std::string_view name) {
    return Fail(oidc::Invalid("required form value '" + std::string(name) + "' is empty", oops::ErrEmpty));
  };
  if (GrantType.empty()) return empty("grant_type");
  if (GrantType == "authorization_code") {
    if (AuthCode.empty()) return empty("code");
    if (RedirectURI.empty()) return empty("redirect_uri");
    return {};
  }
  if (GrantType == "password") {
    if (Username.empty()) return empty("username");
    if (Password.empty()) return empty("password");
    // Takes the same login rule as the sign-in form, with "username" as the name in the message.
    return oidc::LoginFormat(Username, "username");
  }
  return Fail(oidc::Invalid("unsupported grant type: " + GrantType, oops::ErrUnsupported));
}

}  // namespace tambrel::oauth::model
