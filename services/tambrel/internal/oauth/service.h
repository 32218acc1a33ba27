// The sign-in service: begins a sign-in for an authorization request (its session sealed into the value
// req that the browser carries, nothing stored: sealed.h), checks the user's directory credentials against
// it and only then stores the session with its user and authorization code, hands out the relying party's
// redirect with that code, and trades the code (or a user name and password) for an ID token of the issuer.
// A flood of authorization requests, from wherever, takes no room from anyone's begun sign-in. The endpoints
// are thin wrappers of it; it holds no lock of its own, so concurrent changes between its store calls surface
// as the next call's error, and a code yields at most one token because the store marks it used under its
// lock.
//
//   auto svc = PLATFORM_TRY(oauth::New(log, ds, issuer, repo, {}));
//   auto req = PLATFORM_TRY(svc->CreateAuthReqID(ctx, session));
//   PLATFORM_TRY(svc->LogonWay(ctx, req, "alice", password));
//   auto redirect = PLATFORM_TRY(svc->GetCallbackURI(ctx, req));  // ...?code=...&state=...
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "skelmar/skelmar.h"
#include "tambrel/internal/oauth/logons.h"
#include "tambrel/internal/oauth/model/model.h"
#include "tambrel/internal/oauth/token/issuer.h"

namespace tambrel::oauth {

inline constexpr std::chrono::hours kStoreTTL{1};
// How long a begun sign-in's value holds (the store's lifetime when that is shorter).
inline constexpr std::chrono::minutes kBegunTTL{5};

// The only sign-in way.
inline constexpr std::string_view kDomainWay = "domain";

class Service {
 public:
  virtual ~Service() = default;
  // The session of the value id: as stored once signed in, else as begun (no user) while the value holds.
  virtual platform::Result<model::AuthInfo> AuthInfo(const platform::Context& ctx, std::string_view id) = 0;
  // Succeeds, with nothing, for the way "domain" only: "unexpected authorize way: <way>".
  virtual platform::Result<std::string> AuthorizeForm(const platform::Context& ctx, std::string_view way) = 0;
  // The value req of a sign-in begun for info (its code's expiry kept, the code itself made at sign-in),
  // holding kBegunTTL; nothing is stored. A value that is not this service's, has expired or was ended is
  // ErrAuthInfoNotExists wherever it is given.
  virtual platform::Result<std::string> CreateAuthReqID(const platform::Context& ctx,
                                                        const model::AuthInfo& info) = 0;
  virtual platform::Result<token::IDToken> CreateToken(const platform::Context& ctx,
                                                       const model::IssueTokenRequest& request) = 0;
  // The session's redirect URI with its code and state, the query rewritten in form encoding, sorted.
  virtual platform::Result<std::string> GetCallbackURI(const platform::Context& ctx, std::string_view id) = 0;
  virtual token::JSONWebKeySet GetKeySet(const platform::Context& ctx) = 0;
  virtual platform::Result<token::PubKey> GetSignedKeyPub(const platform::Context& ctx) = 0;
  // Checks login (which must be the session's login hint, byte for byte) and password with the directory
  // connector and stores the session with its user. The tenth wrong password of a sign-in ends it; the
  // check itself is bounded and counted as Logons tells (its RetryLater refusals), against the client
  // address of ctx (WithClientAddress) and its device (WithDevice). The password grant of CreateToken is
  // checked the same way.
  virtual platform::Result<void> LogonWay(const platform::Context& ctx, std::string_view id,
                                          std::string_view login, std::string_view password) = 0;
  // Whether a registered client's secret is right (check tells, comparing in constant time). A right one is
  // never refused; a wrong one counts against the client address of ctx alone (Logons), and one from an
  // address that failed too often is answered with a RetryLater refusal.
  virtual platform::Result<bool> CheckClientSecret(const platform::Context& ctx,
                                                   const std::function<bool()>& check) = 0;
  virtual platform::Result<void> ValidateAuthReqID(const platform::Context& ctx, std::string_view id) = 0;
};

// Fails with "repository not initialized", "token issuer not initialized" or "morlent client not
// initialized" (each an ErrNotInitialized), checked in that order. A null logger is the default one; a
// zero storeTTL is kStoreTTL.
platform::Result<std::shared_ptr<Service>> New(std::shared_ptr<skelmar::Skelmar> l,
                                               std::shared_ptr<model::DsClient> dsClient,
                                               std::shared_ptr<token::Issuer> issuer,
                                               std::shared_ptr<model::AuthRepository> repo,
                                               std::chrono::seconds storeTTL, const LogonLimits& limits = {});

}  // namespace tambrel::oauth
