// The requests of the sign-in endpoints as received, and their validation. Each failure is an error whose
// text is the message the caller gets back and whose kind is ErrEmpty, ErrUnsupported or ErrUnexpected.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace tambrel::oauth::oidc {

// GET /authorize.
struct AuthorizeRequest {
  std::string ClientID;       // client_id
  std::string RedirectURI;    // redirect_uri
  std::string ResponseType;   // response_type
  std::string Scope;          // scope
  std::string State;          // state
  std::string Nonce;          // nonce, optional
  std::string LoginHint;      // login_hint
  std::string SwitchUserURI;  // switch_user_uri

  platform::Result<void> Validate() const;
};

// GET /authorize/{way}.
struct AuthorizeWayRequest {
  std::string Req;            // req
  std::string LoginHint;      // login_hint
  std::string SwitchUserURI;  // switch_user_uri

  // An empty SwitchUserURI becomes defaultSwitchUserURI.
  platform::Result<void> Validate(std::string_view defaultSwitchUserURI);
};

// POST /authorize/{way}.
struct LogonWayRequest {
  std::string Req;       // req
  std::string Login;     // login
  std::string Password;  // password

  platform::Result<void> Validate() const;
};

// The longest value of one parameter that the sign-in endpoints take.
inline constexpr std::size_t kMaxParameterBytes = 8192;

// "parameter '<name>' is too long" (of kind ErrUnexpected) for the first named value longer than max.
platform::Result<void> WithinBound(
    std::initializer_list<std::pair<std::string_view, std::string_view>> values, std::size_t max);

// "required form value '<name>' has unexpected format" (of kind ErrUnexpected) when the login value holds a
// control character or a format character (U+FEFF, U+200B, ...): the directory drops or stops at some of
// them, so that such a login names an account under a spelling of its own. The sign-in and the password
// grant both take their login through here.
platform::Result<void> LoginFormat(std::string_view value, std::string_view name);

// Whether uri is an absolute http or https address with a host: the only places a browser is sent back to.
bool IsWebAddress(std::string_view uri);

// An error with text message that is also of kind (for Is).
platform::Error Invalid(std::string message, const platform::Error& kind);

}  // namespace tambrel::oauth::oidc
