// The "vault" encryptor: secrets are sealed and opened by the transit engine of a Vault server, reached
// over its HTTP API with an AppRole login whose client token is cached for its lease less two hours.
//
//   auto client = PLATFORM_TRY(NewVaultClient(config.Vault, "credentials_store", nodeID, metrics, logger));
//   auto sealed = PLATFORM_TRY(client->Encrypt(ctx, &tracing, {.Context = tenantID, .PlainData = secret}));
//   if (auto* vr = platform::As<VaultResponse>(sealed.error())) vr->Status;  // on failure
//
// With a fingerprint the server must be https and present a certificate of that SHA-256 digest: the leaf
// itself, or a certificate of its chain that the leaf verifies up to (host names are not checked).
#pragma once

#include <memory>
#include <string>

#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/env/sections.h"
#include "platform/error.h"
#include "sevrane/metrics/metrics.h"
#include "skelmar/skelmar.h"

namespace keshlin::encryption {

enum class VaultResponseStatus : int {
  VaultStatusSuccess = 0,
  VaultStatusUnreachable = 1,       // no answer
  VaultStatusBackendMalformed = 2,  // a redirect, an unreadable body, 500 or an unexpected code
  VaultStatusBackendNotReady = 3,   // 503; 429 and 473 outside a health check
  VaultStatusUnmarshalFailed = 4,   // the answer lacks what was needed
  VaultStatusError = 5,             // 400, 403, 404
};

// The status's name, or its decimal number for other values.
std::string StatusName(VaultResponseStatus status);

// The outcome of one exchange; a failed one is the error that callers get (platform::As finds it).
struct VaultResponse final : platform::ErrorImpl {
  VaultResponseStatus Status = VaultResponseStatus::VaultStatusSuccess;
  int StatusCode = -1;  // -1: no answer, or the failure came after it
  std::string StatusDetails;
  std::string ResponseBody;  // the trimmed JSON body, else empty

  // "" for success; the status name; or "<name>, details: <details>".
  std::string String() const;
  std::string Message() const override { return String(); }
  platform::Error AsError() const;
};

class VaultClient : public Encryptor {
 public:
  // The health request's answer, unclassified by the timed-request rules.
  virtual VaultResponse GetHealth() = 0;
};

// Checks the settings (every text trimmed), builds the client and logs in once; a failed login is only
// logged.
platform::Result<std::shared_ptr<VaultClient>> NewVaultClient(
    const env::VaultConfig& config, const std::string& serviceName, const std::string& nodeID,
    std::shared_ptr<sevrane::metrics::MetricsFactory> metrics, std::shared_ptr<skelmar::Skelmar> logger);

}  // namespace keshlin::encryption
