// The records of the sign-in core: a sign-in session (AuthInfo) with its authorization code, a token
// request, the relying parties the program may register, and the two ports the sign-in service works
// through: the session store (AuthRepository) and the directory connector (DsClient).
//
// A session begins at the authorization request (no user yet, carried by the browser in a sealed value
// until then), is stored at the user's directory login (UserID set) and ends with the redemption of its code
// (Used set). Its code expires 10 minutes after the authorization request, the session after the store's
// lifetime (1 hour by default), or sooner as the store bounds it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/record.h"
#include "tambrel/internal/ds/model/model.h"

namespace tambrel::oauth::model {

using Clock = std::chrono::system_clock;

// Store errors, each of the kind its last words name.
extern const platform::Error ErrAuthInfoNotExists;      // "auth info record not exists"
extern const platform::Error ErrAuthInfoAlreadyExists;  // "auth info record already exists"
extern const platform::Error ErrAuthInfoDoNotMatch;     // "auth info record do not match"
extern const platform::Error ErrAuthCodeNotExists;      // "auth code record not exists"
extern const platform::Error ErrAuthCodeAlreadyExists;  // "auth code record already exists"
extern const platform::Error ErrAuthCodeExpired;        // "auth code record expired"
extern const platform::Error ErrAuthCodeUsed;           // "auth code already used"
// "too many auth sessions": the store holds as many live sessions as it may.
extern const platform::Error ErrTooManySessions;

inline constexpr std::chrono::minutes kAuthCodeTTL{10};

struct AuthCode {
  std::string Code;
  Clock::time_point ExpireAt;
  bool Used = false;

  bool Expired() const { return ExpireAt < Clock::now(); }
  // ErrAuthCodeExpired, else ErrAuthCodeUsed, else success.
  platform::Result<void> Check() const;
};

// An empty code is replaced by a fresh one (32 characters of a-z and 2-7); a zero ttl is kAuthCodeTTL.
AuthCode NewAuthCode(std::string code, Clock::duration ttl);

// One sign-in session; RequestID is its key, UserID is empty until the user's login succeeds.
struct AuthInfo {
  std::string ClientID;
  std::string RequestID;
  std::string RedirectURI;
  std::string ResponseType;
  std::string Scope;
  std::string State;
  std::string Nonce;
  std::string LoginHint;
  std::string UserID;
  model::AuthCode AuthCode;
  std::string SwitchUserURI;
  // The address the authorization request came from; the store bounds each address's signed-in sessions.
  std::string ClientAddress;
};

struct ExtendedAuthInfo {
  model::AuthInfo AuthInfo;
  Clock::time_point expireAt;

  bool Expired() const { return expireAt < Clock::now(); }
};

// POST /token.
struct IssueTokenRequest {
  std::string GrantType;    // grant_type
  std::string AuthCode;     // code
  std::string RedirectURI;  // redirect_uri
  std::string Username;     // username
  std::string Password;     // password
  // The client that authenticated at the endpoint; empty when no client list is configured (no check).
  std::string ClientID;

  platform::Result<void> Validate() const;
};

// A relying party that may sign users in: its exact redirect URIs and, when it has one, the secret it
// authenticates with at the token endpoint.
struct RegisteredClient {
  std::string ClientID;
  std::string ClientSecret;
  std::vector<std::string> RedirectURIs;

  static constexpr auto Fields() {
    return platform::Fields(platform::Field("client_id", &RegisteredClient::ClientID),
                            platform::Field("client_secret", &RegisteredClient::ClientSecret).OmitEmpty(),
                            platform::Field("redirect_uris", &RegisteredClient::RedirectURIs));
  }
};

// The sign-in sessions. "Live" is present and not expired. Safe for concurrent use.
class AuthRepository {
 public:
  virtual ~AuthRepository() = default;
  // ErrAuthInfoAlreadyExists when the request id is present at all (expired or not), ErrAuthCodeAlreadyExists
  // when the code is; else stores info, expiring after ttl, and returns its request id.
  virtual platform::Result<std::string> AddAuthInfo(const platform::Context& ctx, const AuthInfo& info,
                                                    Clock::duration ttl) = 0;
  virtual platform::Result<model::AuthInfo> AuthInfo(const platform::Context& ctx, std::string_view id) = 0;
  // ErrAuthCodeNotExists for an unknown code, else as AuthInfo.
  virtual platform::Result<model::AuthInfo> AuthInfoByAuthCode(const platform::Context& ctx,
                                                               std::string_view code) = 0;
  virtual platform::Result<void> AuthInfoExists(const platform::Context& ctx, std::string_view id) = 0;
  // Removes the session and its code, expired or not; always succeeds.
  virtual platform::Result<void> DeleteSession(const platform::Context& ctx, std::string_view id) = 0;
  // ErrAuthInfoNotExists unless live, ErrAuthCodeUsed when already used; else marks the code used.
  virtual platform::Result<void> SetAuthCodeAsUsed(const platform::Context& ctx, std::string_view id) = 0;
  virtual platform::Result<void> SetUserID(const platform::Context& ctx, std::string_view id,
                                           std::string_view userID) = 0;
};

// The directory connector.
class DsClient {
 public:
  virtual ~DsClient() = default;
  virtual platform::Result<ds::model::RegisteredDS> CurrentRegistration(const platform::Context& ctx) = 0;
  // The user's identifier; ErrConnectorInvalidCredentials when the directory rejects the credentials,
  // ErrConnectorTimeout when it did not answer in time.
  virtual platform::Result<std::string> Login(const platform::Context& ctx, std::string_view login,
                                              std::string_view password) = 0;
};

}  // namespace tambrel::oauth::model
