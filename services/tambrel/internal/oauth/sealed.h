// A begun sign-in carried by the browser instead of the session store: the authorization request's session
// (AuthInfo without a user or a code) sealed into the value `req`, signed with a key of the service and
// expiring. No number of begun sign-ins takes room in the store; a session is stored once its user is set.
//
//   std::string req = SealAuthInfo(key, info, now + 5min, info.AuthCode.ExpireAt);
//   auto opened = OpenAuthInfo(key, req);  // ErrAuthInfoNotExists unless it holds under key
//   if (opened && opened->Expired()) ...   // so too once it expired
//
// The value is readable (base64url of the fields, then "." and the base64url HMAC-SHA256 of them): it holds
// what the browser sent to the authorization endpoint, and nothing it did not.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "tambrel/internal/oauth/model/model.h"

namespace tambrel::oauth {

inline constexpr std::size_t kSealKeyBytes = 32;

// A fresh random key of kSealKeyBytes (std::runtime_error when the random source fails).
std::string NewSealKey();

// The HMAC-SHA256 of message under key, base64url without padding.
std::string MacSHA256(std::string_view key, std::string_view message);

struct SealedAuthInfo {
  // RequestID, ClientID, RedirectURI, ResponseType, Scope, State, Nonce, LoginHint, SwitchUserURI and
  // ClientAddress as sealed; UserID empty; AuthCode with no code, expiring when the sealed code would.
  model::AuthInfo info;
  model::Clock::time_point expireAt;

  bool Expired() const { return expireAt < model::Clock::now(); }
};

// The value of info (its user and code left out) that holds until expireAt, its code until codeExpireAt.
std::string SealAuthInfo(std::string_view key, const model::AuthInfo& info, model::Clock::time_point expireAt,
                         model::Clock::time_point codeExpireAt);
// The sealed session of value, expired or not; ErrAuthInfoNotExists when value is no value of key.
platform::Result<SealedAuthInfo> OpenAuthInfo(std::string_view key, std::string_view value);

}  // namespace tambrel::oauth
