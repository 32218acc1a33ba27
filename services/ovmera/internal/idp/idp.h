// The agent core's local identity provider: it issues RS256 tokens to local clients and units, verifies the
// bearer tokens that reach the local API (its own, the upstream identity provider's and "pki." tokens signed
// by units), keeps its signing keys, client secrets and token-id salt in files, and expands roles into access
// policies through the roles model of the package access.
//
//   auto idp = PLATFORM_TRY(idp::NewManager({.localAgentID = id, .localTokenIssuerName = "ovmera", ...}));
//   auto client = PLATFORM_TRY(idp->RegisterLocalClient(ctx, unitClaims, "morlent"));
//   auto token = PLATFORM_TRY(idp->IssueToken(ctx, client.client_id, client.client_secret, {}));
//   auto claims = PLATFORM_TRY(idp->AuthByBearerToken(ctx, token.access_token));
//   ...
//   idp->Shutdown();
//   idp->Done().wait();
//
// Three callers see it through three interfaces: the local API (ServerIdpAPI), the routing proxy and the log
// stager (ClientIdpAPI) and the registration manager (IDP). No token, secret or key is ever logged.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/idp/access/access.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/svc/parts.h"
#include "ovmera/records.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/time.h"
#include "sevrane/idp_token/claims.h"
#include "sevrane/idp_token/parser.h"
#include "sevrane/idp_token/provider.h"

namespace ovmera::idp {

// "token was invalidated": a local token issued before the salt changed, inside AuthByBearerToken's error.
extern const platform::Error& ErrTokenInvalidated;

using sevrane::idp_token::Claims;
using sevrane::idp_token::TrustedIssuer;

// A token text and its expiry.
struct AccessToken {
  std::string Token;
  platform::Time Expires;
};

// What the local API asks of the provider.
class ServerIdpAPI {
 public:
  virtual ~ServerIdpAPI() = default;
  virtual platform::Result<Claims> AuthByBearerToken(const platform::Context& ctx,
                                                     std::string_view token) = 0;
  // Whether a bearer token verifies with what is at hand, fetching and loading nothing, so that a request's
  // head may be judged on a network thread; AuthByBearerToken still decides. False when not sure.
  virtual bool VerifiesAtHand(std::string_view) { return false; }
  virtual platform::Result<Claims> AuthLocalUser(const platform::Context& ctx, std::string_view user,
                                                 std::string_view password) = 0;
  // An empty location: the authorisation-code flow is not served.
  virtual platform::Result<std::string> AuthRequest(const platform::Context& ctx,
                                                    std::string_view grantType) = 0;
  virtual Claims AuthTrustedLocalClient(const platform::Context& ctx, std::string_view unitName) = 0;
  virtual platform::Result<Claims> AuthTrustedLocalUser(const platform::Context& ctx,
                                                        std::string_view sid) = 0;
  virtual platform::Result<Jwks> GetJwks(const platform::Context& ctx) = 0;
  virtual platform::Duration GetMaxTokenAge(const platform::Context& ctx) = 0;
  virtual IdpServerMetadata GetServerMetadata(const platform::Context& ctx,
                                              std::string_view defaultAddress) = 0;
  // The client-credentials grant.
  virtual platform::Result<OAuth2Token> IssueToken(const platform::Context& ctx, std::string_view clientID,
                                                   std::string_view clientSecret,
                                                   const std::vector<std::string>& scopes) = 0;
  virtual platform::Result<OAuth2Client> RegisterLocalClient(const platform::Context& ctx,
                                                             const Claims& caller,
                                                             std::string_view clientID) = 0;
  virtual platform::Result<void> SetPublicKey(const platform::Context& ctx, std::string_view unitName,
                                              std::string_view pem) = 0;
  // Whether token is a "pki." token of unitName signed with the key stored for that unit (not the shared
  // one every unit holds); its replay is not looked at.
  virtual bool SignedWithUnitKey(std::string_view /*token*/, std::string_view /*unitName*/) { return false; }
  // The account a token's subject acts for: the caller that registered a client without a secret file of
  // its own, else the subject itself.
  virtual std::string AccountOf(std::string_view subject) const { return std::string(subject); }
  virtual platform::Result<void> UpdateRoles(const platform::Context& ctx) = 0;
  // The JWT-bearer grant: a valid token exchanged for the agent's upstream token.
  virtual platform::Result<OAuth2Token> UpstreamToken(const platform::Context& ctx,
                                                      std::string_view assertion,
                                                      const std::vector<std::string>& scopes) = 0;
};

// What the routing proxy and the log stager ask of the provider.
class ClientIdpAPI {
 public:
  virtual ~ClientIdpAPI() = default;
  // A local token on behalf of the caller whose claims are given (none: refused).
  virtual platform::Result<AccessToken> GetLocalAccessToken(const platform::Context& ctx,
                                                            const Claims* claims) = 0;
  virtual platform::Result<AccessToken> GetUpstreamAccessToken(const platform::Context& ctx,
                                                               const Claims* claims) = 0;
  virtual void InvalidateUpstreamTokenProviderCache(const platform::Context& ctx) = 0;
  // The agent core's own token to its units.
  virtual platform::Result<std::string> IssueAgentToken(const platform::Context& ctx) = 0;
  virtual platform::Result<void> RegisterUpstream(const platform::Context& ctx, const TrustedIssuer& issuer,
                                                  std::shared_ptr<sevrane::idp_token::Provider> provider,
                                                  std::string_view tenantID, bool renew) = 0;
  virtual void UnregisterUpstream(const platform::Context& ctx) = 0;
};

// What the registration manager asks of the provider.
class IDP {
 public:
  virtual ~IDP() = default;
  virtual platform::Result<void> SetTrustedIssuer(std::string_view name, std::string_view address) = 0;
  virtual platform::Result<void> UpdateRoles(const platform::Context& ctx) = 0;
};

// Whether a client's secret may be kept in a file: the service shell answers true for the name of a managed
// unit that the unit supervisor knows.
using SecretChecker = std::function<bool(std::string_view clientName)>;

struct ManagerConfig {
  std::optional<TrustedIssuer> upstreamTrustedIssuer;
  std::string localAgentID;
  std::string localTokenIssuerName;
  std::string localTokenIssuerAddr;
  bool allowUnsigned = false;
  std::shared_ptr<log::Logger> logger;
  int rsaLen = 0;  // 0: 2048
  bool generateSharedKeys = false;
  platform::Duration keyRotationInterval{};     // 0: 24 hours
  platform::Duration keyRotationGracePeriod{};  // 0: 1 minute
  platform::Duration maxTokenAge{};             // 0: 24 hours
  SecretChecker checker;
  std::shared_ptr<storage::Storage> storage;
  // The roles loader's way out, held without owning it (its owner, the routing proxy, uses this provider).
  std::weak_ptr<comm::Forwarder> forwarder;
  std::shared_ptr<platform::http::Transport> transport;
};

// The files of a unit's own key pair in its data folder, in the PEM forms of the shared pair.
inline constexpr std::string_view kUnitPrivateKeyFile = "unit.prv";
inline constexpr std::string_view kUnitPublicKeyFile = "unit.pub";

class Manager : public ServerIdpAPI, public ClientIdpAPI, public IDP, public svc::IdentityProvider {
 public:
  platform::Result<void> UpdateRoles(const platform::Context& ctx) override = 0;
  // As the agent core registers a managed unit and before each start of it: the unit's own key pair
  // (kUnitPrivateKeyFile and kUnitPublicKeyFile in its data folder, owner only) is made when it is missing or
  // unusable and kept otherwise, and its public half is stored as the key that checks the unit's "pki."
  // tokens, so that the shared key does not sign for the unit. With a read-only storage nothing is made or
  // stored.
  virtual platform::Result<void> ProvideUnitKeys(std::string_view unitName) = 0;
  // Stops the key rotation task; Done is ready once it has ended.
  void Shutdown() override = 0;
  std::shared_future<void> Done() const override = 0;
};

// Loads or makes the keys, the salt and the roles, loads the clients of the secret files and starts the key
// rotation; every failure reads "create idp manager: <cause>".
platform::Result<std::shared_ptr<Manager>> NewManager(ManagerConfig config);

}  // namespace ovmera::idp
