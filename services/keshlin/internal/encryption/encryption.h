// The encryptors of the credentials store: every secret is sealed by the one chosen at start-up.
//
// "builtin" seals with AES-256-GCM under data keys kept in the database, sealed by a master key in a key
// file; "system" does the same with the master key in the system credential store and a reference to it in
// the file; "vault" leaves sealing to the transit engine of a Vault server.
//
//   auto enc = PLATFORM_TRY(encryption::New(ctx, config, "credentials_store", nodeID, nullptr, varDir,
//                                           storage, logger));
//   auto sealed = PLATFORM_TRY(enc->Encrypt(ctx, &tracing, {.Context = tenantID, .PlainData = secret}));
//
// An encryptor is built once and may then serve any number of threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "keshlin/internal/encryption/keyring.h"
#include "keshlin/internal/encryption/keys.h"
#include "keshlin/internal/env/sections.h"
#include "keshlin/internal/monitoring/stopwatch.h"
#include "platform/context.h"
#include "platform/error.h"
#include "sevrane/metrics/metrics.h"
#include "skelmar/skelmar.h"

namespace keshlin::encryption {

struct EncryptRequest {
  std::string Context;  // the caller's encryption context (the credential's tenant)
  std::string PlainData;
};

struct EncryptResult {
  std::string CipherData;
};

struct DecryptRequest {
  std::string Context;
  std::string CipherData;
};

struct DecryptResult {
  std::string PlainData;
};

// An integer status, and no error when the encryptor is ready.
struct HealthStatus {
  int Status = 0;
  std::optional<platform::Error> Err;
};

class Encryptor {
 public:
  virtual ~Encryptor() = default;
  virtual platform::Result<DecryptResult> Decrypt(const platform::Context& ctx,
                                                  const monitoring::TracingContext* tracing,
                                                  const DecryptRequest& request) = 0;
  virtual platform::Result<EncryptResult> Encrypt(const platform::Context& ctx,
                                                  const monitoring::TracingContext* tracing,
                                                  const EncryptRequest& request) = 0;
  virtual HealthStatus GetHealthStatus() = 0;
  virtual std::string Type() const = 0;
};

// What the encryptors reach outside the process; tests replace parts of it.
struct Surroundings {
  // Null: the credential file in the var directory.
  KeyringOpener OpenKeyring;
};

// type "vault", "builtin" or "system" (exactly); anything else fails with "got unknown encryptor type: %s".
// serviceName, nodeID and metrics (none allowed) serve only the Vault client.
platform::Result<std::shared_ptr<Encryptor>> New(const platform::Context& ctx,
                                                 const env::EncryptionConfig& config,
                                                 const std::string& serviceName, const std::string& nodeID,
                                                 std::shared_ptr<sevrane::metrics::MetricsFactory> metrics,
                                                 const std::string& varDirectory, KeyStorage& storage,
                                                 std::shared_ptr<skelmar::Skelmar> logger,
                                                 Surroundings surroundings = {});

// The master key in a key file: its single meaningful line is the canonical Base64 of the 32 key bytes.
std::unique_ptr<MasterKeyLocation> NewMasterKeyFileLocation(std::string fileName, bool readOnly,
                                                            std::string dirName,
                                                            std::shared_ptr<skelmar::Skelmar> logger);
// The master key in the credential store; the file holds "SystemCredentialsStorage|<entry name>".
std::unique_ptr<MasterKeyLocation> NewSystemKeyFileLocation(std::string fileName, std::string dirName,
                                                            KeyringOpener openKeyring,
                                                            std::shared_ptr<skelmar::Skelmar> logger);

}  // namespace keshlin::encryption
