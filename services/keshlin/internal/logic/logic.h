// The credential logic: for every request it resolves the tenant, checks the caller's access level, applies
// the object constraints, binds temporary objects to the caller's session, seals secrets and opens them
// again. A derived object's secret is sealed under a KEK that only the hash of its original's secret opens.
//
//   auto logic = PLATFORM_TRY(logic::NewServiceLogic(config));
//   logic::Context lctx{ctx, logic->NewAccessChecker(auth), factory, tracing};
//   std::string id = PLATFORM_TRY(logic->CreateCredentials(lctx, tenant, params, noSession));
//
// One Keshlin serves every request at once and never changes after it is built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keshlin/internal/access/checker.h"
#include "keshlin/internal/dto/credentials.h"
#include "keshlin/internal/dto/query.h"
#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/env/config.h"
#include "keshlin/internal/logic/constraints.h"
#include "keshlin/internal/logic/errors.h"
#include "keshlin/internal/monitoring/stopwatch.h"
#include "keshlin/internal/storage/storage.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "plessor/tenant_hash.h"
#include "sevrane/idp_token/auth_context.h"
#include "sevrane/idp_token/provider.h"
#include "sevrane/tenants/tenants.h"
#include "skelmar/skelmar.h"

namespace keshlin::logic {

// One request's view of the logic.
struct Context {
  platform::Context Ctx;
  std::shared_ptr<access::Checker> Checker;
  std::shared_ptr<const dto::Factory> Factory;  // none for operations that return no record
  monitoring::TracingContext Tracing;

  storage::Context Storage() const { return storage::Context{Factory, Tracing}; }
};

struct ServiceLogicConfig {
  std::shared_ptr<storage::Storage> Storage;
  std::shared_ptr<encryption::Encryptor> Encryptor;
  std::shared_ptr<sevrane::tenants::Descriptor> TenantsProvider;  // may be none
  // Parameters of new hashes of originals; Salt holds raw bytes. Absent: argon2i, a random 16-byte salt,
  // 65536 KiB, 3 iterations, parallelism 2, key size 32.
  std::optional<dto::HashParameters> HashParameters;
  std::uint32_t KEKSize = 32;
  std::int64_t MaxNoSessionTTL = 300;  // seconds
  env::CredentialsConstraintsConfig Constraints;
  bool ForceNoAuthorization = false;
  bool TemporaryShouldBeBoundToSession = false;
  bool OvmeraControlled = false;
  std::shared_ptr<skelmar::Skelmar> Logger;              // may be none
  std::shared_ptr<platform::http::Transport> Transport;  // none: the process's default
  std::string ResourceManagementAddress;
  std::shared_ptr<sevrane::idp_token::Provider> TokenProvider;  // kept for the REST layer
  bool PremiseDeployment = false;                               // kept for the REST layer
  std::shared_ptr<plessor::TenantHash> TenantHash;              // kept for the REST layer; may be none
};

class Keshlin {
 public:
  virtual ~Keshlin() = default;

  // A checker of the caller with a fresh per-request cache of the tenant tree.
  virtual std::shared_ptr<access::Checker> NewAccessChecker(
      const sevrane::idp_token::AuthContext& auth) const = 0;
  virtual std::shared_ptr<sevrane::idp_token::Provider> TokenProvider() const = 0;
  virtual bool IsPremiseDeployment() const = 0;
  virtual bool ForceNoAuthorization() const = 0;
  // The converter between tenant identifiers and UUIDs; may be none.
  virtual std::shared_ptr<plessor::TenantHash> TenantHash() const = 0;

  // The new object's ID. tenant may be empty: the caller's default owner tenant.
  virtual platform::Result<std::string> CreateCredentials(const Context& ctx, const std::string& tenant,
                                                          const dto::CredentialsCreationParams& params,
                                                          bool noSession) const = 0;
  // id is internal or external; origin (may be empty) proves knowledge of a derived object's original.
  virtual platform::Result<dto::CredentialsFullObject> GetCredentials(const Context& ctx,
                                                                      const std::string& id,
                                                                      const std::string& origin,
                                                                      bool includeSecret) const = 0;
  // new_secret is standard base64; an original's KEK moves under the new secret's hash, so its derived
  // objects stay readable.
  virtual platform::Result<void> UpdateCredentialsIdentityAndSecret(const Context& ctx, const std::string& id,
                                                                    const std::string& identity,
                                                                    const std::string& newSecret) const = 0;
  virtual platform::Result<void> UpdateCredentialsDescription(const Context& ctx, const std::string& id,
                                                              const std::string& description) const = 0;
  virtual platform::Result<void> DeleteCredentials(const Context& ctx, const std::string& id) const = 0;
  // The objects of the tenant (empty: the caller's) and its descendants, at most 1000 tenants.
  virtual platform::Result<std::vector<dto::CredentialsMetadata>> ListCredentials(
      const Context& ctx, const std::string& tenant, const dto::CredentialsQuerySpec& spec) const = 0;
  virtual platform::Result<void> CreateExternalID(const Context& ctx, const std::string& id,
                                                  const std::string& externalID) const = 0;
  virtual platform::Result<void> DeleteExternalID(const Context& ctx, const std::string& id,
                                                  const std::string& externalID) const = 0;
  // Moves externalID from whichever object holds it to the object id.
  virtual platform::Result<void> MoveExternalID(const Context& ctx, const std::string& id,
                                                const std::string& externalID) const = 0;
  virtual platform::Result<std::vector<std::string>> ListExternalIDs(
      const Context& ctx, const std::string& id, const dto::ExternalIDsQuerySpec& spec) const = 0;
  // A secret (the request's, or a generated one) with its hash when the request names a hash type. No
  // access check, nothing stored.
  virtual platform::Result<dto::SecretWithHash> GenerateSecret(const dto::SecretWithHash& request) const = 0;

  // Whether the resource-management service says the caller owns the object.
  virtual platform::Result<bool> checkOwnsResources(const Context& ctx, const std::string& id) const = 0;
  virtual platform::Result<storage::FoundCredentials> findCredentialsByIntOrExtID(
      const platform::Context& ctx, const storage::Context& sctx, const std::string& id) const = 0;
  virtual platform::Result<storage::FoundCredentials> findCredentialsByExtID(
      const platform::Context& ctx, const storage::Context& sctx, const dto::ExternalID& id) const = 0;
};

// Fails only when no random salt can be made.
platform::Result<std::shared_ptr<Keshlin>> NewServiceLogic(ServiceLogicConfig config);

// The name-based (version 3) ID of an object created with the internal "id" x in tenant.
std::string InternalObjectID(std::string_view tenant, std::string_view x);

}  // namespace keshlin::logic
