#include "keshlin/internal/encryption/encryption.h"

#include <filesystem>

#include "keshlin/internal/encryption/detail/log.h"
#include "keshlin/internal/encryption/vault.h"

namespace keshlin::encryption {

bool SystemCredentialsSupported(const KeyringOpener& open);  // masterkey.cpp

namespace {

namespace aesgcm = sevrane::aesgcm;
using detail::Logf;
using platform::Fail;
using platform::Failf;
using platform::Result;
using skelmar::LevelInfo;

class builtinEncryptionClient final : public Encryptor {
 public:
  explicit builtinEncryptionClient(CipherKeysSnapshot keys) : Keys(std::move(keys)) {}

  Result<DecryptResult> Decrypt(const platform::Context&, const monitoring::TracingContext*,
                                const DecryptRequest& request) override {
    return DecryptResult{PLATFORM_TRY(aesgcm::AES256GCMDecrypt(Keys.EncryptionKeys, request.CipherData))};
  }

  Result<EncryptResult> Encrypt(const platform::Context&, const monitoring::TracingContext*,
                                const EncryptRequest& request) override {
    const auto it = Keys.EncryptionKeys.find(Keys.DefaultKeyID);
    if (it == Keys.EncryptionKeys.end())
      return Failf("Cannot find encryption key its ID: '%s'", Keys.DefaultKeyID);
    return EncryptResult{PLATFORM_TRY(aesgcm::AES256GCMEncrypt(it->second, request.PlainData))};
  }

  HealthStatus GetHealthStatus() override { return {200, std::nullopt}; }

  std::string Type() const override { return "builtin"; }

 private:
  const CipherKeysSnapshot Keys;
};

Result<std::shared_ptr<Encryptor>> newBuiltinEncryptor(const platform::Context& ctx,
                                                       const std::string& fileName, bool readOnly,
                                                       const std::string& varDirectory, KeyStorage& storage,
                                                       const std::shared_ptr<skelmar::Skelmar>& logger) {
  Logf(logger, LevelInfo,
       "Trying to initialize builtin encryptor, master key file name: %s, read-only: %v...", fileName,
       readOnly);
  auto location = NewMasterKeyFileLocation(fileName, readOnly, varDirectory, logger);
  auto keys = PLATFORM_TRY(storage.LoadCipherKeys(ctx, nullptr, *location));
  return std::make_shared<builtinEncryptionClient>(std::move(keys));
}

Result<std::shared_ptr<Encryptor>> newSystemEncryptor(const platform::Context& ctx,
                                                      const std::string& fileName, bool readOnly,
                                                      const std::string& varDirectory, KeyStorage& storage,
                                                      const std::shared_ptr<skelmar::Skelmar>& logger,
                                                      KeyringOpener openKeyring) {
  Logf(logger, LevelInfo, "Trying to initialize system encryptor, master key file name: %s, read-only: %v...",
       fileName, readOnly);
  if (!openKeyring)
    openKeyring = CredentialFileKeyring((std::filesystem::path(varDirectory) / kCredentialFileName).string());
  if (!SystemCredentialsSupported(openKeyring)) {
    Logf(logger, LevelInfo, "System encryptor not supported, falling back to builtin...");
    return newBuiltinEncryptor(ctx, fileName, readOnly, varDirectory, storage, logger);
  }
  auto location = NewSystemKeyFileLocation(fileName, varDirectory, std::move(openKeyring), logger);
  auto keys = PLATFORM_TRY(storage.LoadCipherKeys(ctx, nullptr, *location));
  return std::make_shared<builtinEncryptionClient>(std::move(keys));
}

}  // namespace

Result<std::shared_ptr<Encryptor>> New(const platform::Context& ctx, const env::EncryptionConfig& config,
                                       const std::string& serviceName, const std::string& nodeID,
                                       std::shared_ptr<sevrane::metrics::MetricsFactory> metrics,
                                       const std::string& varDirectory, KeyStorage& storage,
                                       std::shared_ptr<skelmar::Skelmar> logger, Surroundings surroundings) {
  Logf(logger, LevelInfo, "Trying to create encryptor: %s...", config.Type);
  const auto& builtin = config.Builtin;
  if (config.Type == "vault") {
    return NewVaultClient(config.Vault, serviceName, nodeID, std::move(metrics), std::move(logger));
  }
  if (config.Type == "builtin")
    return newBuiltinEncryptor(ctx, builtin.MasterKeyFile, builtin.MasterKeyReadOnly, varDirectory, storage,
                               logger);
  if (config.Type == "system")
    return newSystemEncryptor(ctx, builtin.MasterKeyFile, builtin.MasterKeyReadOnly, varDirectory, storage,
                              logger, std::move(surroundings.OpenKeyring));
  return Failf("got unknown encryptor type: %s", config.Type);
}

}  // namespace keshlin::encryption
