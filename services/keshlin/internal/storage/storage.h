// The credentials store's database: credential rows with their hash rows, external identifiers, listing
// and bulk deletion.
//
//   auto store = PLATFORM_TRY(storage::New(ctx, varDir, db.User, db.Password, logger, settings));
//   PLATFORM_TRY(store->InsertCredentials(ctx, sctx, meta, externalID, sealedSecret, std::nullopt));
//   auto [meta, sealed] = PLATFORM_TRY(store->GetCredentials(ctx, sctx, id, now));
//
// A row id is the integer key of a credentials row; it never leaves the service. Secrets are handed in and
// out only in their sealed form. One storage serves every task at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "keshlin/internal/dto/credentials.h"
#include "keshlin/internal/dto/query.h"
#include "keshlin/internal/encryption/keys.h"
#include "keshlin/internal/storage/context/context.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/time.h"

namespace keshlin::storage {

using RowID = std::int64_t;

// A single-row read or find matched nothing, or an update or delete affected no row.
inline const platform::Error ErrItemNotFound = platform::Error::New("item not found");
// An external identifier (or a hash row) breaks a unique key: it belongs to another object.
inline const platform::Error ErrItemsConflict = platform::Error::New("items conflict");

struct FoundCredentials {
  RowID ID = 0;
  std::string TenantID;
  std::string SessionID;
  std::int64_t TTL = 0;
};

struct ReadCredentials {
  dto::CredentialsMetadata Metadata;
  std::string SealedSecret;
};

struct ReadCredentialsWithOptions {
  RowID ID = 0;
  dto::CredentialsMetadata Metadata;
  std::string SealedSecret;
  dto::Hash Hash;  // empty texts and zero numbers without a joined hash row
  std::string KEK;
};

// The storage is also where the encryptors keep their data keys (KeyStorage).
class Storage : public encryption::KeyStorage {
 public:
  virtual ~Storage() = default;

  virtual platform::Result<void> Close() = 0;
  virtual platform::Result<void> DeleteCredentials(const platform::Context& ctx, const Context& sctx,
                                                   RowID id) = 0;
  // Removes the objects whose expiry is set and not later than now, with their external IDs and hash rows.
  virtual platform::Result<void> DeleteExpiredCredentials(const platform::Context& ctx, const Context& sctx,
                                                          platform::Time now) = 0;
  virtual platform::Result<void> DeleteExternalID(const platform::Context& ctx, const Context& sctx, RowID id,
                                                  const dto::ExternalID& externalID) = 0;
  virtual platform::Result<void> DeleteTenantCredentials(const platform::Context& ctx, const Context& sctx,
                                                         const std::string& tenantID) = 0;
  // With a now, expired objects are not found.
  virtual platform::Result<FoundCredentials> FindCredentials(const platform::Context& ctx,
                                                             const Context& sctx,
                                                             const dto::InternalOrExternalID& id,
                                                             std::optional<platform::Time> now) = 0;
  virtual platform::Result<ReadCredentials> GetCredentials(const platform::Context& ctx, const Context& sctx,
                                                           const dto::InternalOrExternalID& id,
                                                           std::optional<platform::Time> now) = 0;
  virtual platform::Result<ReadCredentialsWithOptions> GetCredentialsWithOptions(
      const platform::Context& ctx, const Context& sctx, const dto::InternalOrExternalID& id,
      const dto::GetCredentialsOptions& options, std::optional<platform::Time> now) = 0;
  // An object whose ID exists is left unchanged; a given external ID is attached to the stored row.
  virtual platform::Result<void> InsertCredentials(const platform::Context& ctx, const Context& sctx,
                                                   const dto::CredentialsMetadata& meta,
                                                   const std::optional<dto::ExternalID>& externalID,
                                                   const std::string& sealedSecret,
                                                   std::optional<RowID> originID) = 0;
  // The hash-and-KEK row of an object from which others are derived; ErrItemsConflict when it has one.
  virtual platform::Result<void> InsertCredentialsHashAndKEK(const platform::Context& ctx,
                                                             const Context& sctx, RowID id,
                                                             const dto::Hash& hash,
                                                             const std::string& kek) = 0;
  virtual platform::Result<void> InsertExternalID(const platform::Context& ctx, const Context& sctx, RowID id,
                                                  const dto::ExternalID& externalID) = 0;
  virtual platform::Result<std::vector<dto::CredentialsMetadata>> ListCredentials(
      const platform::Context& ctx, const Context& sctx, const std::vector<std::string>& tenantIDs,
      const dto::CredentialsQuerySpec& listing, std::optional<platform::Time> now) = 0;
  virtual platform::Result<std::vector<dto::ExternalID>> ListExternalIDs(
      const platform::Context& ctx, const Context& sctx, RowID id,
      const dto::ExternalIDsQuerySpec& listing) = 0;
  platform::Result<encryption::CipherKeysSnapshot> LoadCipherKeys(
      const platform::Context& ctx, const monitoring::TracingContext* tracing,
      encryption::MasterKeyLocation& location) override = 0;
  virtual platform::Result<void> MoveExternalID(const platform::Context& ctx, const Context& sctx,
                                                RowID source, RowID target,
                                                const dto::ExternalID& externalID) = 0;
  virtual std::string Type() const = 0;
  virtual platform::Result<void> UpdateCredentialsDescription(const platform::Context& ctx,
                                                              const Context& sctx, RowID id,
                                                              const std::string& description,
                                                              platform::Time updatedAt) = 0;
  // The hash row is changed only when a hash and a KEK are given; any failure changes nothing.
  virtual platform::Result<void> UpdateCredentialsIdentityAndSecretAndHashAndKEK(
      const platform::Context& ctx, const Context& sctx, RowID id, const std::string& identity,
      const std::string& sealedSecret, const std::optional<dto::Hash>& hash, const std::string& kek,
      platform::Time updatedAt) = 0;
};

}  // namespace keshlin::storage
