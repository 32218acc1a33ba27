// Local OAuth2 clients: their records with secrets and access policies, the files that keep the secrets of
// managed units (<client>.sec), the public keys of units (<unit>.pub) and the units' own key pairs in their
// data folders, and the salt (jti.salt) carried in the id of every local token so that all local tokens can
// be invalidated at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovmera/internal/idp/detail/keys.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/storage/storage.h"
#include "platform/error.h"
#include "platform/uuid.h"
#include "sevrane/cryptox/rsax/rsax.h"
#include "sevrane/idp_token/provider.h"
#include "sevrane/scopes/access_policy.h"

namespace ovmera::idp {

using sevrane::scopes::AccessPolicy;

// Most secrets a client holds until one is used; more drop the oldest.
inline constexpr std::size_t kMaxClientSecrets = 16;
// Most clients without a secret file that one caller subject keeps; more drop the least recently used.
inline constexpr std::size_t kMaxClientsPerRegistrar = 64;

// length characters of a-z, A-Z, 0-9, "-" and "_", from the cryptographic random source.
platform::Result<std::string> generateSecret(std::size_t length);

// The four salt bytes of jti.salt; never zero.
class salt {
 public:
  static platform::Result<std::shared_ptr<salt>> newSalt(std::shared_ptr<log::Logger> logger,
                                                         std::string file,
                                                         std::shared_ptr<storage::Storage> stor);
  // A version-1 UUID whose bytes 12 to 15 are the salt.
  platform::Result<platform::UUIDBytes> newUUID() const;
  // Adds 1 (0 becomes 1) and stores the file.
  platform::Result<void> invalidate();
  std::uint32_t value() const { return data_.load(); }

 private:
  salt(std::shared_ptr<log::Logger> logger, std::string file, std::shared_ptr<storage::Storage> stor)
      : file_(std::move(file)), stor_(std::move(stor)), logger_(std::move(logger)) {}
  platform::Result<void> store(std::uint32_t value);

  std::string file_;
  std::atomic<std::uint32_t> data_{0};
  std::shared_ptr<storage::Storage> stor_;
  std::shared_ptr<log::Logger> logger_;
};

class secretStore {
 public:
  secretStore(SecretChecker checker, std::shared_ptr<storage::Storage> storage)
      : checker_(std::move(checker)), storage_(std::move(storage)) {}
  bool CanStore(std::string_view name) const;
  platform::Result<void> Store(std::string_view name, std::string_view secret);
  platform::Result<std::string> Load(std::string_view name) const;
  // The clients of the *.sec files and their secrets.
  platform::Result<std::pair<std::vector<std::string>, std::vector<std::string>>> LoadAll() const;
  platform::Result<void> StorePubkey(std::string_view name, std::string_view bytes);
  // Empty when there is no file.
  platform::Result<std::string> LoadPubkey(std::string_view name) const;
  // A unit's own key pair in its data folder; a missing file gives an empty text.
  platform::Result<sevrane::rsax::Keys> LoadUnitKeys(std::string_view unit) const;
  platform::Result<void> StoreUnitKeys(std::string_view unit, const sevrane::rsax::Keys& keys);
  bool ReadOnly() const { return storage_->ReadOnly(); }

 private:
  SecretChecker checker_;
  std::shared_ptr<storage::Storage> storage_;
};

// One registered client, and the issuer behind its token cache.
class clientInfo final : public sevrane::idp_token::Issuer {
 public:
  clientInfo(std::string issName, std::shared_ptr<keyManager> km, std::string id,
             std::vector<AccessPolicy> accessPolicies, std::string secret,
             std::shared_ptr<log::Logger> logger, std::shared_ptr<const salt> salt,
             platform::Duration lifetime)
      : issName_(std::move(issName)),
        keyManager_(std::move(km)),
        id_(std::move(id)),
        accessPolicies_(std::move(accessPolicies)),
        secrets_{std::move(secret)},
        logger_(std::move(logger)),
        salt_(std::move(salt)),
        lifetime_(lifetime) {}

  const std::string& id() const { return id_; }
  const std::vector<AccessPolicy>& accessPolicies() const { return accessPolicies_; }
  // The first secret, none when it holds none.
  std::optional<std::string> firstSecret() const;

  void AddSecret(std::string secret);
  // Whether id and secret authenticate this client; a match leaves the matching secret the only one.
  bool MatchRemovingNotMatchedSecrets(std::string_view id, std::string_view secret);
  // The client's policies granted for the requested scopes (all without any).
  std::vector<AccessPolicy> scopeAccessPolicies(const std::vector<std::string>& scopes) const;
  platform::Result<sevrane::idp_token::Token> IssueToken(const platform::Context& ctx,
                                                         const std::vector<std::string>& scopes) override;

 private:
  const std::string issName_;
  const std::shared_ptr<keyManager> keyManager_;
  const std::string id_;
  const std::vector<AccessPolicy> accessPolicies_;
  mutable std::shared_mutex mu_;  // secrets_
  std::vector<std::string> secrets_;
  const std::shared_ptr<log::Logger> logger_;
  const std::shared_ptr<const salt> salt_;
  const platform::Duration lifetime_;
};

struct localClient {
  std::shared_ptr<clientInfo> info;
  std::shared_ptr<sevrane::idp_token::ProviderCache> tokenProvider;  // 32 tokens
  std::string registrar;  // the subject that registered a client without a secret file; empty otherwise
};

// A signed local token and its expiry.
platform::Result<AccessToken> clientJwtToken(std::string_view issuer, std::string_view subject,
                                             const keyManager& km, std::string_view method,
                                             platform::Duration lifetime,
                                             const std::vector<AccessPolicy>& policies,
                                             const platform::UUIDBytes& tokenID);

}  // namespace ovmera::idp
