// The provider object behind the three interfaces of idp.h.
//
// Lock order, outermost first: mu_, the lock of one client, the key manager's mutex. The upstream provider is
// copied out under the read lock and called without any lock held.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "ovmera/internal/idp/access/access.h"
#include "ovmera/internal/idp/detail/clients.h"
#include "ovmera/internal/idp/detail/keys.h"
#include "ovmera/internal/idp/idp.h"
#include "sevrane/idp_token/parser.h"

namespace ovmera::idp {

// Claims of tokens whose signature and issuer were checked lately, by the token's exact text, so that a
// token presented again is not parsed and verified again. Entries live at most kVerifiedTokenLifetime and
// are all dropped when the trusted issuers or the signing keys change; the time, the token id and the salt
// are still checked on every use.
class verifiedTokens {
 public:
  static constexpr std::size_t kCapacity = 1024;
  static constexpr std::chrono::seconds kVerifiedTokenLifetime{60};

  // The hash a token is kept under: computed once for the Get and the Put of one check.
  static std::size_t Hash(std::string_view token);
  std::optional<Claims> Get(std::string_view token, std::size_t hash);
  void Put(std::string_view token, std::size_t hash, Claims claims);  // the copy is made before locking
  void Clear();

 private:
  struct Key {
    std::string_view token;  // views the text in lru_
    std::size_t hash;
    bool operator==(const Key& other) const { return token == other.token; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return key.hash; }
  };
  struct Entry {
    Claims claims;
    std::chrono::steady_clock::time_point verifiedAt;
    std::list<std::pair<std::string, std::size_t>>::iterator position;
  };
  std::mutex mu_;
  std::list<std::pair<std::string, std::size_t>> lru_;  // tokens and hashes, most recently used first
  std::unordered_map<Key, Entry, KeyHash> entries_;
};

// The bodies of the "pki." tokens already accepted, each kept for a lifetime (that of the local tokens it
// buys): a body presented again within it is a replay. At most kCapacity bodies are kept, the oldest going
// first.
class usedSignIns {
 public:
  static constexpr std::size_t kCapacity = 65536;

  // False when body was already taken within its lifetime; otherwise it is taken now.
  bool Take(std::string_view body, platform::Duration lifetime);

 private:
  std::mutex mu_;
  std::list<std::pair<std::string, std::chrono::steady_clock::time_point>> order_;  // oldest first
  std::unordered_map<std::string_view, std::list<std::pair<std::string, std::chrono::steady_clock::time_point>>::iterator>
      bodies_;  // views the texts in order_
};

class ManagerImpl final : public Manager {
 public:
  static platform::Result<std::shared_ptr<ManagerImpl>> New(ManagerConfig config);
  ~ManagerImpl() override;

  // ServerIdpAPI
  platform::Result<Claims> AuthByBearerToken(const platform::Context& ctx, std::string_view token) override;
  bool VerifiesAtHand(std::string_view token) override;
  platform::Result<Claims> AuthLocalUser(const platform::Context& ctx, std::string_view user,
                                         std::string_view password) override;
  platform::Result<std::string> AuthRequest(const platform::Context& ctx,
                                            std::string_view grantType) override;
  Claims AuthTrustedLocalClient(const platform::Context& ctx, std::string_view unitName) override;
  platform::Result<Claims> AuthTrustedLocalUser(const platform::Context& ctx, std::string_view sid) override;
  platform::Result<Jwks> GetJwks(const platform::Context& ctx) override;
  platform::Duration GetMaxTokenAge(const platform::Context& ctx) override;
  IdpServerMetadata GetServerMetadata(const platform::Context& ctx, std::string_view defaultAddress) override;
  platform::Result<OAuth2Token> IssueToken(const platform::Context& ctx, std::string_view clientID,
                                           std::string_view clientSecret,
                                           const std::vector<std::string>& scopes) override;
  platform::Result<OAuth2Client> RegisterLocalClient(const platform::Context& ctx, const Claims& caller,
                                                     std::string_view clientID) override;
  platform::Result<void> SetPublicKey(const platform::Context& ctx, std::string_view unitName,
                                      std::string_view pem) override;
  bool SignedWithUnitKey(std::string_view token, std::string_view unitName) override;
  std::string AccountOf(std::string_view subject) const override;
  platform::Result<void> UpdateRoles(const platform::Context& ctx) override;
  platform::Result<OAuth2Token> UpstreamToken(const platform::Context& ctx, std::string_view assertion,
                                              const std::vector<std::string>& scopes) override;

  // ClientIdpAPI
  platform::Result<AccessToken> GetLocalAccessToken(const platform::Context& ctx,
                                                    const Claims* claims) override;
  platform::Result<AccessToken> GetUpstreamAccessToken(const platform::Context& ctx,
                                                       const Claims* claims) override;
  void InvalidateUpstreamTokenProviderCache(const platform::Context& ctx) override;
  platform::Result<std::string> IssueAgentToken(const platform::Context& ctx) override;
  platform::Result<void> RegisterUpstream(const platform::Context& ctx, const TrustedIssuer& issuer,
                                          std::shared_ptr<sevrane::idp_token::Provider> provider,
                                          std::string_view tenantID, bool renew) override;
  void UnregisterUpstream(const platform::Context& ctx) override;

  // IDP
  platform::Result<void> SetTrustedIssuer(std::string_view name, std::string_view address) override;

  platform::Result<void> ProvideUnitKeys(std::string_view unitName) override;

  void Shutdown() override;
  std::shared_future<void> Done() const override;

  // Internals, also for tests.
  void invalidateLocalTokens();  // takes mu_
  void updateLocalClients();     // takes mu_
  std::int64_t timeDelta() const { return timeDelta_.load(); }
  std::uint32_t saltValue() const { return salt_->value(); }
  std::size_t clientCount() const;
  const std::shared_ptr<idp::keyManager>& keys() const { return keyManager_; }
  void syncTimeWithServerNow();

 private:
  explicit ManagerImpl(const ManagerConfig& config);

  platform::Result<void> initLocalClients();
  // The callers of these hold mu_ for writing.
  std::string getTenantID() const;  // mu_ held
  localClient newLocalClient(const std::string& id, std::string secret,
                             const std::vector<AccessPolicy>& policies);
  platform::Result<std::string> setupLocalClient(const std::string& id, const Claims& caller);
  platform::Result<std::string> loadSecret(const std::string& name);
  void updateLocalClientsLocked();
  void invalidateLocalTokensLocked();
  void rememberRegistrar(const std::string& registrar, const std::string& id);
  void touch(const std::string& registrar, const std::string& id);

  std::optional<localClient> loadLocalClient(const std::string& id) const;
  platform::Result<Claims> authByJWT(std::string_view token);
  platform::Result<Claims> authByPKI(std::string_view token);
  struct pkiToken {
    std::string body;
    std::string signature;
    std::string name;
  };
  static platform::Result<pkiToken> parsePKI(std::string_view token);
  platform::Result<void> validateClaims(const Claims& claims);
  platform::Result<platform::Time> getServerTime();
  platform::Result<sevrane::idp_token::Token> getUpstreamToken(const platform::Context& ctx,
                                                               const std::vector<std::string>& scopes);

  std::shared_ptr<log::Logger> logger_;
  std::shared_ptr<sevrane::idp_token::Parser> tokenParser_;
  std::shared_ptr<keyManager> keyManager_;
  std::shared_ptr<sevrane::idp_token::Provider> upstreamTokenProvider_;
  std::optional<TrustedIssuer> upstreamTrustedIssuer_;
  std::shared_ptr<access::RolesProvider> roles_;
  const std::string signingMethod_ = "RS256";
  std::string localAgentID_;
  std::string localTokenIssuerName_;
  std::string localTokenIssuerAddr_;
  mutable std::shared_mutex mu_;
  std::map<std::string, localClient> clients_;
  std::unique_ptr<secretStore> secrets_;
  std::string tenantID_;
  std::shared_ptr<salt> salt_;
  platform::Duration maxTokenAge_{};
  std::atomic<std::int64_t> timeDelta_{0};  // nanoseconds, server minus local
  std::shared_ptr<platform::http::Transport> transport_;
  std::uint64_t started_;  // the time of this run's first token id: earlier ones are of another run

  verifiedTokens verified_;
  usedSignIns signIns_;
  std::atomic<std::int64_t> lastSync_{0};  // steady-clock nanoseconds of the last measurement; 0: never
  std::mutex lruMu_;                       // registrars_; taken after mu_
  std::map<std::string, std::list<std::string>> registrars_;  // most recently used first
};

}  // namespace ovmera::idp
