/*
 * Creates, reads, changes and lists credential objects on behalf of a caller whose access is
 * checked against the tenant that holds the object. A plain object's secret is sealed by the
 * encryptor directly. A derived object's secret is sealed with a KEK belonging to its original;
 * that KEK is sealed with an Argon2 hash of the original's secret, and the hash is sealed by the
 * encryptor, so reading walks this chain backwards. Operations on an existing object first read
 * its row, because the tenant and session to check against come from there, and write after the
 * checks have passed. The methods are const and share the configured storage, encryptor and HTTP
 * client.
 */
#include "keshlin/internal/logic/logic.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <boost/uuid/name_generator_md5.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include "keshlin/internal/encryption/hash.h"
#include "keshlin/internal/http/rest/client/client.h"
#include "platform/format.h"
#include "platform/http/url.h"
#include "platform/uuid.h"
#include "sevrane/aesgcm/aesgcm.h"
#include "sevrane/cryptox/base64.h"

namespace keshlin::logic {
namespace {

using platform::Fail;
using platform::Result;

// InternalObjectID hashes names under this namespace. Changing it would give the same tenant and
// name a different ID from the one already stored.
constexpr std::string_view kIDNamespace = "6780c49b-5846-42b9-bb3f-f828bcd9528e";
// Limits the resource management call twice: as the timeout of the HTTP client and as the deadline
// of the context used for the request.
constexpr auto kResourceManagementTimeout = std::chrono::seconds(10);
// The limit is inclusive: 1000 tenants are listed, 1001 are refused.
constexpr std::size_t kMaxListedTenants = 1000;

// For the original named at creation. Its own hash and KEK are joined so that originalKEK can
// reuse them, and the secret is needed when there is no hash yet and one has to be computed.
const dto::GetCredentialsOptions kReadOriginal{
    .IncludeSecret = true, .FillUpdatableMeta = false, .JoinHashAndKEK = "self", .IncludeJoinedKEK = true};
// For reading an object. The join goes to the original, because a derived object's secret opens
// with the original's KEK and not with one of its own.
const dto::GetCredentialsOptions kReadObject{
    .IncludeSecret = true, .FillUpdatableMeta = true, .JoinHashAndKEK = "original", .IncludeJoinedKEK = true};
// For an update. The old secret is left out: the KEK is opened with the stored hash, so the old
// secret is not needed to replace it.
const dto::GetCredentialsOptions kReadForUpdate{
    .IncludeSecret = false, .FillUpdatableMeta = true, .JoinHashAndKEK = "self", .IncludeJoinedKEK = true};
// A second read during the update of a derived object, fetching just what is needed to reach the
// original's KEK.
const dto::GetCredentialsOptions kReadOriginalKEK{.IncludeSecret = false,
                                                  .FillUpdatableMeta = false,
                                                  .JoinHashAndKEK = "original",
                                                  .IncludeJoinedKEK = true};
// For an object named as origin in a read. It is there to prove that the caller knows a matching
// original, which takes its hash or secret but not its KEK.
const dto::GetCredentialsOptions kReadOrigin{
    .IncludeSecret = true, .FillUpdatableMeta = false, .JoinHashAndKEK = "self", .IncludeJoinedKEK = false};

platform::Time nowUTC() {
  return std::chrono::system_clock::now();
}

// The creation parameters for a debug line; the secret shows only as set or not.
std::string describe(const dto::CredentialsCreationParams& p) {
  std::string updatable = "<nil>";
  if (p.Updatable) {
    const auto& u = *p.Updatable;
    updatable =
        platform::Sprintf("{Scope:{Type:%s SubType:%s Value:%s} Description:%s Identity:%s Tag:%s}",
                          u.Scope.Type, u.Scope.SubType, u.Scope.Value, u.Description, u.Identity, u.Tag);
  }
  return platform::Sprintf("{Updatable:%s Secret:%s ID:%s TTL:%d OriginID:%s}", updatable,
                           p.Secret.Secret ? "<hidden>" : "<nil>", p.ID, p.TTL, p.OriginID);
}

std::string describe(const dto::QueryScope& s) {
  return platform::Sprintf("{Orderable:%s OrderMode:%t OffsetBefore:%t OffsetAfter:%t Limit:%d}", s.Orderable,
                           s.OrderMode, s.OffsetBefore, s.OffsetAfter, s.Limit);
}

// Writes the conditions as name and operation number, for example "map[a:1 b:2]". The compared
// values are left out of the line.
std::string describe(const dto::CredentialsQuerySpec& spec) {
  std::string conditions;
  for (const auto& [name, c] : spec.Pattern.Conditions) {
    if (!conditions.empty()) conditions += " ";
    conditions += platform::Sprintf("%s:%d", name, static_cast<int>(c.Operation));
  }
  return platform::Sprintf("{Pattern:{Conditions:map[%s]} Scope:%s}", conditions, describe(spec.Scope));
}

// A row that vanished since it was found: the change has nothing left to do.
Result<void> vanishedIsDone(Result<void> done) {
  // Other errors pass through unchanged. The row can be gone because the lookup and the change are
  // separate storage calls.
  if (!done && platform::Is(done.error(), storage::ErrItemNotFound)) return {};
  return done;
}

// Turns both a parse failure and a parsed but invalid ID into a bad request, so callers can pass
// the error on as it is.
Result<dto::InternalOrExternalID> parseID(std::string_view text) {
  auto id = dto::ParseInternalOrExternalID(text);
  if (!id) return Fail(AsKind<BadRequestError>(id.error()));
  if (!id->IsValid()) return Fail(NewBadRequestError("Bad credentials ID"));
  return std::move(*id);
}

// Translates the storage's not-found error into the one meant for the caller and leaves other
// errors as they are.
platform::Error notFoundOr(platform::Error err) {
  if (platform::Is(err, storage::ErrItemNotFound)) return NewNotFoundError("Credentials object not found");
  return err;
}

// The tenant goes along as the request's Context. The data is taken by value so that a caller
// finished with its plaintext can move it in.
Result<std::string> encryptWithMasterKey(const platform::Context& ctx, encryption::Encryptor& enc,
                                         const std::string& tenant, const monitoring::TracingContext& tracing,
                                         std::string data) {
  auto r = PLATFORM_TRY(enc.Encrypt(ctx, &tracing, {.Context = tenant, .PlainData = std::move(data)}));
  return std::move(r.CipherData);
}

Result<std::string> decryptWithMasterKey(const platform::Context& ctx, encryption::Encryptor& enc,
                                         const std::string& tenant, const monitoring::TracingContext& tracing,
                                         std::string data) {
  auto r = PLATFORM_TRY(enc.Decrypt(ctx, &tracing, {.Context = tenant, .CipherData = std::move(data)}));
  return std::move(r.PlainData);
}

// The key bytes become an AES-256 key, which is 32 bytes long. Callers pass either a KEK or a raw
// Argon2 hash here, so both KEKSize and the Argon2 KeySize have to suit that length.
Result<std::string> encryptWithKey(std::string_view key, std::string_view data) {
  auto aes = PLATFORM_TRY(sevrane::aesgcm::AES256MakeKey(key));
  return sevrane::aesgcm::AES256GCMEncrypt(aes, data);
}

// Opens what encryptWithKey sealed. The single key is wrapped as a key set, and a failure to match
// it shows up as ErrKeyNotFound, which GetCredentials tells apart from other errors.
Result<std::string> decryptWithKey(std::string_view key, std::string_view sealed) {
  auto aes = PLATFORM_TRY(sevrane::aesgcm::AES256MakeKey(key));
  return sevrane::aesgcm::AES256GCMDecrypt(sevrane::aesgcm::SingleKey(aes), sealed);
}

// hash holds the parameters; SaltSize and RawValue are filled in.
Result<void> calculateHash(std::string_view secret, dto::Hash& hash) {
  auto& p = hash.Parameters;
  // bcrypt is refused here although GenerateSecret offers it: this hash is used as a key for the
  // KEK, and its length is set by the Argon2 KeySize.
  if (p.Type != "argon2i" && p.Type != "argon2id") return platform::Failf("unknown hash type");
  // The salt is used as it stands, without Base64 decoding, unlike the salt in a GenerateSecret
  // request.
  if (p.Salt.empty()) return platform::Failf("empty salt");
  hash.RawValue = PLATFORM_TRY(encryption::GenerateArgon2Hash(
      p.Type, secret, p.Salt, p.Argon2.Iterations, p.Argon2.Memory, p.Argon2.Parallelism, p.Argon2.KeySize));
  p.SaltSize = static_cast<std::uint32_t>(p.Salt.size());
  return {};
}

bool hasRawValue(const dto::Hash& hash) {
  return !hash.RawValue.empty();
}

// Returns the plaintext hash of an object's secret, taking the stored hash when there is one and
// otherwise opening the secret and hashing it with the fallback parameters. The stored hash wins
// because it was made with its own salt, and a recomputation under other parameters would not open
// the KEK sealed with it.
Result<std::string> evalDecryptedHashValue(encryption::Encryptor& enc, const std::string& tenant,
                                           const monitoring::TracingContext& tracing, const dto::Hash* hash,
                                           const std::string& sealedSecret,
                                           const dto::HashParameters& fallback) {
  // The encryptor calls run on a background context, so cancelling the caller's request does not
  // interrupt them.
  const platform::Context fresh = platform::Context::Background();
  if (hash != nullptr && hasRawValue(*hash))
    return decryptWithMasterKey(fresh, enc, tenant, tracing, hash->RawValue);
  // With neither a hash nor a secret there is nothing to derive a key from, so this fails before
  // the encryptor is asked.
  if (sealedSecret.empty())
    return platform::Failf("Both original credential object secret and hash are empty");
  std::string secret = PLATFORM_TRY(decryptWithMasterKey(fresh, enc, tenant, tracing, sealedSecret));
  dto::Hash computed{.Parameters = fallback, .RawValue = {}, .Formatted = std::nullopt};
  PLATFORM_TRY(calculateHash(secret, computed));
  return std::move(computed.RawValue);
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
// sides. Its running time does not depend on where the bytes differ, unlike that of an ordinary
// comparison.
bool sameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Holds the configuration and what is built from it once. Nothing in it changes after
// construction, so what methods share lies in the configured collaborators.
class KeshlinImpl final : public Keshlin {
 public:
  explicit KeshlinImpl(ServiceLogicConfig config)
      : config_(std::move(config)),
        constraints_(NewCredObjectConstraints(config_.Constraints)),
        http_(std::make_shared<platform::http::Client>(
            config_.Transport ? config_.Transport : platform::http::NewTransport(),
            platform::http::ClientOptions{.timeout = kResourceManagementTimeout,
                                          .check_redirect = nullptr})) {}

  // Builds a new checker and access model for one caller's authentication; the tenants provider is
  // shared from the configuration.
  std::shared_ptr<access::Checker> NewAccessChecker(
      const sevrane::idp_token::AuthContext& auth) const override {
    return std::make_shared<access::Checker>(
        auth, std::make_shared<access::model::AccessModel>(
                  config_.TenantsProvider, config_.ForceNoAuthorization, config_.OvmeraControlled));
  }
  std::shared_ptr<sevrane::idp_token::Provider> TokenProvider() const override {
    return config_.TokenProvider;
  }
  bool IsPremiseDeployment() const override { return config_.PremiseDeployment; }
  bool ForceNoAuthorization() const override { return config_.ForceNoAuthorization; }
  std::shared_ptr<plessor::TenantHash> TenantHash() const override { return config_.TenantHash; }

  // Checks the caller and the parameters first, then settles lifetime, ID and secret, seals the
  // secret, and inserts the row last. Returns the internal ID, also when the caller supplied an
  // external one.
  Result<std::string> CreateCredentials(const Context& ctx, const std::string& tenantArg,
                                        const dto::CredentialsCreationParams& params,
                                        bool noSession) const override {
    debugf("[CreateCredentials] tenantID: %s, params: %+v", tenantArg, describe(params));
    access::Checker& checker = *ctx.Checker;
    // An empty tenant means the caller's default for the "owner" role. If that is empty too, there
    // is no tenant to check access against, and the request is refused.
    std::string tenant = tenantArg.empty() ? checker.defaultTenantID("owner") : tenantArg;
    if (tenant.empty()) return Fail(NewBadRequestError("Bad tenant ID"));
    if (auto ok = checker.CheckOwnerAccessLevel(tenant, false); !ok) {
      return Fail(AsKind<AccessCheckError>(ok.error()));
    }
    PLATFORM_TRY(constraints_.ValidateCreation(params));
    const platform::Time now = nowUTC();

    // Checked before the value is capped, so an oversized TTL is refused even where the cap would
    // have brought it down.
    std::int64_t ttl = params.TTL;
    // The expiry must stay a time the clock can hold (some 7e9 s from now): past it, it would turn negative.
    if (ttl > std::chrono::duration_cast<std::chrono::seconds>(platform::Time::max() - now).count())
      return Fail(NewBadRequestError("Bad credentials TTL"));
    std::string session;
    // Zero or a negative TTL makes a lasting object, stored as 0 and bound to no session. A
    // positive one is either capped, when no session is wanted, or tied to the caller's session.
    // With a cap of 300 and noSession set, 3600 becomes 300 and 60 stays 60.
    if (ttl < 1) {
      ttl = 0;
    } else if (noSession) {
      ttl = std::min(ttl, config_.MaxNoSessionTTL);
    } else {
      session = checker.Auth().SessionID;
    }

    std::string id;
    std::optional<dto::ExternalID> externalID;
    if (!params.ID.empty()) {
      auto requested = dto::ParseInternalOrExternalID(params.ID);
      if (!requested) return Fail(AsKind<BadRequestError>(requested.error()));
      if (!requested->Internal.empty()) {
        // An internal ID from the caller is not stored as given: it is hashed together with the
        // tenant, so equal names in two tenants lead to different object IDs.
        id = InternalObjectID(tenant, requested->Internal);
      } else if (requested->External) {
        externalID = *requested->External;
      }
    }
    // Also reached when the caller gave an external ID: the object then gets a random UUID, and
    // the external ID is stored beside it.
    if (id.empty()) id = platform::NewUUID();

    std::string secret;
    bool autogenerated = false;
    // A supplied secret arrives as Base64 and is sealed in decoded form. GetCredentials encodes it
    // again on the way out.
    if (params.Secret.Secret) {
      auto decoded = sevrane::cryptox::Base64Decode(*params.Secret.Secret);
      if (!decoded) return Fail(NewBadRequestError("Bad secret format in credential object"));
      secret = std::move(*decoded);
    } else {
      secret = PLATFORM_TRY(encryption::GenerateSecretAsUUID());
      autogenerated = true;
    }

    std::string sealed;
    std::optional<storage::RowID> originRow;
    const storage::Context sctx = ctx.Storage();
    if (params.OriginID.empty()) {
      sealed = PLATFORM_TRY(encryptWithMasterKey(ctx.Ctx, *config_.Encryptor, tenant, ctx.Tracing, secret));
    } else {
      auto originID = PLATFORM_TRY(parseID(params.OriginID));
      // Tests the settled TTL, so a request with a TTL of 0 or below passes as lasting.
      if (ttl > 0) return Fail(NewBadRequestError("derived credential object can't be temporary"));
      auto original = config_.Storage->GetCredentialsWithOptions(ctx.Ctx, sctx, originID, kReadOriginal, now);
      if (!original) return Fail(notFoundOr(original.error()));
      const auto& origMeta = *original->Metadata.Calculated;
      // Possible because an ID built from tenant and name can be known before the object is made,
      // so a request may name the very object it is creating.
      if (origMeta.ID == id) return Fail(NewBadRequestError("can't derive from self"));
      // The new object's tenant must be the original's tenant or one of its parents.
      if (auto ok = checker.Model().IsSameOrParentOf(tenant, origMeta.TenantID); !ok) {
        return Fail(AsKind<AccessCheckError>(ok.error()));
      }
      // An original must be neither temporary nor bound to a session, because derived objects are
      // lasting and depend on its hash and KEK for every read of their secret.
      if (origMeta.TTL > 0) return Fail(NewAccessCheckError("can't derive from temporary credential object"));
      if (!origMeta.SessionID.empty()) {
        return Fail(NewAccessCheckError("can't derive from sessional credential object"));
      }
      // On the first derivation this also stores a hash-and-KEK row for the original. That happens
      // before the new object is inserted, so if the insertion fails the row stays and the next
      // derivation reuses it.
      std::string kek = PLATFORM_TRY(originalKEK(ctx, *original));
      sealed = PLATFORM_TRY(encryptWithKey(kek, secret));
      // Links the new row to the original's row, which is where the "original" join later finds
      // the hash and KEK.
      originRow = original->ID;
    }

    dto::CredentialsMetadata meta;
    meta.Updatable = params.Updatable;
    meta.Calculated = std::make_shared<dto::CredentialsCalculatedMetadata>();
    auto& calc = *meta.Calculated;
    calc.ID = id;
    calc.TenantID = tenant;
    calc.TTL = ttl;
    calc.SessionID = session;
    calc.SessionBound = !session.empty();
    calc.OriginID = params.OriginID;
    calc.Version = 1;
    calc.SecretAutogenerated = autogenerated;
    calc.CreatedAt = now;
    calc.UpdatedAt = now;
    calc.WillExpireAt = dto::NewExpiration(now, ttl);
    auto inserted = config_.Storage->InsertCredentials(ctx.Ctx, sctx, meta, externalID, sealed, originRow);
    // A conflict is reported as such to the caller; other storage errors are passed on unchanged.
    if (!inserted) {
      if (platform::Is(inserted.error(), storage::ErrItemsConflict)) {
        return Fail(NewConflictError("External IDs conflict for >1 credential objects"));
      }
      return Fail(inserted.error());
    }
    return id;
  }

  // Finds the object, lets the caller in as a viewer or as an owner of resources using it, and
  // returns the metadata. The secret needs more: consumer permission or resource ownership, then
  // the session rule, then unsealing along the path that fits a plain or a derived object.
  Result<dto::CredentialsFullObject> GetCredentials(const Context& ctx, const std::string& idText,
                                                    const std::string& origin,
                                                    bool includeSecret) const override {
    debugf("[GetCredentials] intOrExtID: %s, originID: %s", idText, origin);
    auto id = PLATFORM_TRY(parseID(idText));
    // The guard spares the ToString call, which as an argument would run before debugf could look
    // at the log level.
    if (debugging()) debugf("[GetCredentials] parsedID: %+v", id.ToString());
    const storage::Context sctx = ctx.Storage();
    const platform::Time now = nowUTC();
    auto read = config_.Storage->GetCredentialsWithOptions(ctx.Ctx, sctx, id, kReadObject, now);
    if (!read) return Fail(notFoundOr(read.error()));
    const auto& calc = *read->Metadata.Calculated;
    debugf("[GetCredentials] credMeta.ID: %s", calc.ID);

    access::Checker& checker = *ctx.Checker;
    bool resourceOwner = false;
    // Resource ownership is asked for after the viewer check has failed, which saves a remote call
    // in the common case. If the caller owns nothing either, the viewer check's error is returned,
    // since that tells what permission was lacking.
    if (auto viewer = checker.CheckViewerAccessLevel(calc.TenantID, false); !viewer) {
      auto owns = checkOwnsResources(ctx, idText);
      if (!owns) return Fail(AsKind<AccessCheckError>(owns.error()));
      debugf("[checkOwnsResources] Result: %t", *owns);
      if (!*owns) return Fail(AsKind<AccessCheckError>(viewer.error()));
      resourceOwner = true;
    }

    dto::CredentialsFullObject answer = ctx.Factory->NewCredentialsFullObject();
    answer.Metadata = std::make_shared<dto::CredentialsMetadata>(read->Metadata);
    // A request for metadata ends here, so neither consumer permission nor the session rule
    // applies to it.
    if (!includeSecret) return answer;
    if (!resourceOwner) {
      if (auto consumer = checker.HasConsumerPermissions(calc.TenantID, false); !consumer) {
        return Fail(AsKind<AccessCheckError>(consumer.error()));
      }
    }
    PLATFORM_TRY(sessionRule(ctx, calc.TTL, calc.SessionID));
    // A plain object read without an origin: the secret is sealed by the encryptor directly, with
    // no hash or KEK involved.
    if (origin.empty() && calc.OriginID.empty()) {
      std::string secret = PLATFORM_TRY(decryptWithMasterKey(ctx.Ctx, *config_.Encryptor, calc.TenantID,
                                                             ctx.Tracing, std::move(read->SealedSecret)));
      answer.Secret.Secret = sevrane::cryptox::Base64Encode(secret);
      return answer;
    }
    if (calc.OriginID.empty()) {
      return Fail(NewBadRequestError("'origin' set in request for non-derived credential object"));
    }
    // For a derived object these come from the original's row, which originalKEK stored before the
    // object was inserted. If either is missing the chain is broken, and this is an internal
    // error, not a bad request.
    if (!hasRawValue(read->Hash) || read->KEK.empty()) {
      return platform::Failf("No hash or KEK for initial original credential object");
    }
    std::string hashValue = PLATFORM_TRY(
        decryptWithMasterKey(ctx.Ctx, *config_.Encryptor, calc.TenantID, ctx.Tracing, read->Hash.RawValue));
    // The named origin has to be proven before the secret is opened, since the steps below use the
    // stored hash and would succeed whatever origin was named. Without an origin in the request
    // the proof is skipped.
    if (!origin.empty()) PLATFORM_TRY(proveOrigin(ctx, *read, origin, hashValue, now));

    // Two layers come off in order: the original's hash opens the KEK, and the KEK opens this
    // object's secret.
    std::string kek = PLATFORM_TRY(decryptWithKey(hashValue, read->KEK));
    auto secret = decryptWithKey(kek, read->SealedSecret);
    if (!secret) {
      // A KEK that does not fit the sealed secret is reported as an invalid origin; other failures
      // keep their own error.
      if (platform::Is(secret.error(), sevrane::aesgcm::ErrKeyNotFound)) {
        return Fail(NewBadRequestError(
            platform::Sprintf("Invalid origin for derived credential object '%s'", calc.ID)));
      }
      return Fail(secret.error());
    }
    answer.Secret.Secret = sevrane::cryptox::Base64Encode(*secret);
    return answer;
  }

  // Replaces identity and secret in one storage call. If the object serves as an original, its KEK
  // is kept and just sealed anew under the new secret's hash, so the secrets of objects derived
  // from it need no change.
  Result<void> UpdateCredentialsIdentityAndSecret(const Context& ctx, const std::string& idText,
                                                  const std::string& identity,
                                                  const std::string& newSecret) const override {
    debugf("[UpdateCredentialsIdentityAndSecret] intOrExtID: %s, identity: %s", idText, identity);
    auto id = PLATFORM_TRY(parseID(idText));
    const platform::Time now = nowUTC();
    const storage::Context sctx = ctx.Storage();
    auto read = config_.Storage->GetCredentialsWithOptions(ctx.Ctx, sctx, id, kReadForUpdate, now);
    if (!read) return Fail(notFoundOr(read.error()));
    const auto& calc = *read->Metadata.Calculated;
    if (auto ok = ctx.Checker->CheckOwnerAccessLevel(calc.TenantID, false); !ok) {
      return Fail(AsKind<AccessCheckError>(ok.error()));
    }
    PLATFORM_TRY(sessionRule(ctx, calc.TTL, calc.SessionID));
    auto secret = sevrane::cryptox::Base64Decode(newSecret);
    if (!secret) return Fail(NewBadRequestError("Bad secret format in credential object"));
    PLATFORM_TRY(constraints_.ValidateUpdate(read->Metadata, identity, *secret));

    // Both stay empty when the object has no hash-and-KEK row of its own, that is, when nothing
    // has been derived from it yet.
    std::optional<dto::Hash> newHash;
    std::string newKEK;
    encryption::Encryptor& enc = *config_.Encryptor;
    if (hasRawValue(read->Hash) && !read->KEK.empty()) {
      std::string oldHash =
          PLATFORM_TRY(decryptWithMasterKey(ctx.Ctx, enc, calc.TenantID, ctx.Tracing, read->Hash.RawValue));
      // Keeps the stored parameters, salt included, and replaces just the hash value.
      dto::Hash hash{.Parameters = read->Hash.Parameters, .RawValue = {}, .Formatted = std::nullopt};
      PLATFORM_TRY(calculateHash(*secret, hash));
      // The KEK must be opened with the old hash before it can be sealed with the new one. A
      // freshly generated KEK would leave the secrets of derived objects unreadable.
      std::string kek = PLATFORM_TRY(decryptWithKey(oldHash, read->KEK));
      newKEK = PLATFORM_TRY(encryptWithKey(hash.RawValue, kek));
      // Comes after the KEK is sealed, because this step replaces the plaintext hash that served
      // as its key.
      hash.RawValue = PLATFORM_TRY(
          encryptWithMasterKey(ctx.Ctx, enc, calc.TenantID, ctx.Tracing, std::move(hash.RawValue)));
      newHash = std::move(hash);
    }
    std::string sealed;
    // A plain object's secret goes under the encryptor, which is where the plain path of
    // GetCredentials expects it.
    if (calc.OriginID.empty()) {
      sealed = PLATFORM_TRY(encryptWithMasterKey(ctx.Ctx, enc, calc.TenantID, ctx.Tracing, *secret));
    } else {
      // A derived object's secret stays under its original's KEK, where reads open it.
      auto joined = config_.Storage->GetCredentialsWithOptions(ctx.Ctx, sctx, id, kReadOriginalKEK, now);
      if (!joined) return Fail(notFoundOr(joined.error()));
      if (!hasRawValue(joined->Hash) || joined->KEK.empty()) {
        return platform::Failf("No hash or KEK for initial original credential object");
      }
      std::string hashValue =
          PLATFORM_TRY(decryptWithMasterKey(ctx.Ctx, enc, calc.TenantID, ctx.Tracing, joined->Hash.RawValue));
      std::string kek = PLATFORM_TRY(decryptWithKey(hashValue, joined->KEK));
      sealed = PLATFORM_TRY(encryptWithKey(kek, *secret));
    }
    return config_.Storage->UpdateCredentialsIdentityAndSecretAndHashAndKEK(ctx.Ctx, sctx, read->ID, identity,
                                                                            sealed, newHash, newKEK, now);
  }

  // An object that disappears between the lookup and this write counts as updated.
  Result<void> UpdateCredentialsDescription(const Context& ctx, const std::string& idText,
                                            const std::string& description) const override {
    debugf("[UpdateCredentialsDescription] intOrExtID: %s, description: %s", idText, description);
    const storage::Context sctx = ctx.Storage();
    auto found = PLATFORM_TRY(ownedObject(ctx, sctx, idText));
    return vanishedIsDone(
        config_.Storage->UpdateCredentialsDescription(ctx.Ctx, sctx, found.ID, description, nowUTC()));
  }

  // Deleting an object that someone else removed after the lookup succeeds, while one that was
  // already gone at the lookup is reported as not found.
  Result<void> DeleteCredentials(const Context& ctx, const std::string& idText) const override {
    debugf("[DeleteCredentials] intOrExtID: %s", idText);
    const storage::Context sctx = ctx.Storage();
    auto found = PLATFORM_TRY(ownedObject(ctx, sctx, idText));
    return vanishedIsDone(config_.Storage->DeleteCredentials(ctx.Ctx, sctx, found.ID));
  }

  // The tenant check yields the policies that grant access, and the model expands them into the
  // set of tenants to list. An empty set is refused, so the storage is not asked to list without a
  // tenant filter.
  Result<std::vector<dto::CredentialsMetadata>> ListCredentials(
      const Context& ctx, const std::string& tenantArg,
      const dto::CredentialsQuerySpec& spec) const override {
    debugf("[ListCredentials] tenantID: %s, spec: %+v", tenantArg, describe(spec));
    access::Checker& checker = *ctx.Checker;
    const std::string tenant = tenantArg.empty() ? checker.defaultTenantID("") : tenantArg;
    auto policies = checker.CheckViewerAccessLevel(tenant, true);
    if (!policies) return Fail(AsKind<AccessCheckError>(policies.error()));
    auto tenants = checker.Model().BuildTenantTree(*policies, tenant);
    if (!tenants) return Fail(AsKind<AccessCheckError>(tenants.error()));
    if (tenants->empty()) return Fail(NewBadRequestError("no tenant IDs implied by auth scope"));
    if (tenants->size() > kMaxListedTenants) {
      return Fail(NewBadRequestError("too many tenant IDs implied by auth scope"));
    }
    return config_.Storage->ListCredentials(ctx.Ctx, ctx.Storage(), *tenants, spec, nowUTC());
  }

  // Unlike deletion or moving, a vanished object is not taken as done here: the caller expects the
  // new ID to exist afterwards, so the storage error is returned.
  Result<void> CreateExternalID(const Context& ctx, const std::string& idText,
                                const std::string& extText) const override {
    debugf("[CreateExternalID] intOrExtID: %s, extID: %s", idText, extText);
    const storage::Context sctx = ctx.Storage();
    auto [found, ext] = PLATFORM_TRY(administeredObject(ctx, sctx, idText, extText));
    auto done = config_.Storage->InsertExternalID(ctx.Ctx, sctx, found.ID, ext);
    if (!done && platform::Is(done.error(), storage::ErrItemsConflict)) {
      return Fail(NewConflictError("External IDs conflict for >1 credential objects"));
    }
    return done;
  }

  Result<void> DeleteExternalID(const Context& ctx, const std::string& idText,
                                const std::string& extText) const override {
    debugf("[DeleteExternalID] intOrExtID: %s, extID: %s", idText, extText);
    const storage::Context sctx = ctx.Storage();
    auto [found, ext] = PLATFORM_TRY(administeredObject(ctx, sctx, idText, extText));
    return vanishedIsDone(config_.Storage->DeleteExternalID(ctx.Ctx, sctx, found.ID, ext));
  }

  // Moves an external ID from the object that holds it to the object named by idText. The source
  // is found through the external ID itself, so an ID that belongs to no object is reported as not
  // found.
  Result<void> MoveExternalID(const Context& ctx, const std::string& idText,
                              const std::string& extText) const override {
    debugf("[MoveExternalID] intOrExtID: %s, extID: %s", idText, extText);
    auto ext = dto::ParseExternalID(extText);
    if (!ext) return Fail(AsKind<BadRequestError>(ext.error()));
    const storage::Context sctx = ctx.Storage();
    auto source = PLATFORM_TRY(findCredentialsByExtID(ctx.Ctx, sctx, *ext));
    auto target = PLATFORM_TRY(findCredentialsByIntOrExtID(ctx.Ctx, sctx, idText));
    debugf("[MoveExternalID] sourceTenantID: %s", source.TenantID);
    // Both tenants must be administered by the caller, since one object loses the ID and the other
    // gains it. The same goes for the session rule below, and all four checks precede the change.
    if (auto ok = ctx.Checker->CheckAdminAccessLevel(source.TenantID, false); !ok) {
      return Fail(AsKind<AccessCheckError>(ok.error()));
    }
    debugf("[MoveExternalID] targetTenantID: %s", target.TenantID);
    if (auto ok = ctx.Checker->CheckAdminAccessLevel(target.TenantID, false); !ok) {
      return Fail(AsKind<AccessCheckError>(ok.error()));
    }
    PLATFORM_TRY(sessionRule(ctx, source.TTL, source.SessionID));
    PLATFORM_TRY(sessionRule(ctx, target.TTL, target.SessionID));
    return vanishedIsDone(config_.Storage->MoveExternalID(ctx.Ctx, sctx, source.ID, target.ID, *ext));
  }

  // Viewer access is enough, and the session rule is not applied, since no secret is returned and
  // nothing changes.
  Result<std::vector<std::string>> ListExternalIDs(const Context& ctx, const std::string& idText,
                                                   const dto::ExternalIDsQuerySpec& spec) const override {
    debugf("[ListExternalIDs] intOrExtID: %s, spec: %+v", idText, describe(spec.Scope));
    const storage::Context sctx = ctx.Storage();
    auto found = PLATFORM_TRY(findCredentialsByIntOrExtID(ctx.Ctx, sctx, idText));
    if (auto ok = ctx.Checker->CheckViewerAccessLevel(found.TenantID, false); !ok) {
      return Fail(AsKind<AccessCheckError>(ok.error()));
    }
    auto ids = PLATFORM_TRY(config_.Storage->ListExternalIDs(ctx.Ctx, sctx, found.ID, spec));
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const auto& e : ids) out.push_back(e.ToString());
    return out;
  }

  // Makes or takes over a secret and, when asked, hashes it. Works without storage, caller or
  // configuration, and nothing is kept. Secret, salt and raw hash travel as Base64, while hashing
  // works on the decoded bytes.
  Result<dto::SecretWithHash> GenerateSecret(const dto::SecretWithHash& request) const override {
    dto::SecretWithHash answer;
    std::string secret;
    if (request.Secret) {
      secret = PLATFORM_TRY(sevrane::cryptox::Base64Decode(*request.Secret));
      answer.Secret = request.Secret;
    } else {
      secret = PLATFORM_TRY(encryption::GenerateSecretAsUUID());
      answer.Secret = sevrane::cryptox::Base64Encode(secret);
    }
    // Without a hash request the answer holds just the secret.
    if (!request.Hash) return answer;
    const dto::HashParameters& asked = request.Hash->Parameters;
    dto::Hash hash;
    hash.Parameters.Type = asked.Type;
    // A given salt is decoded and used, and SaltSize is then ignored. Otherwise random bytes are
    // made: 16 when the size is 0, or the requested number up to the limit. It is called inside
    // the branches so that an unknown hash type fails without making a salt.
    auto salt = [&]() -> Result<std::string> {
      if (!asked.Salt.empty()) return sevrane::cryptox::Base64Decode(asked.Salt);
      // Asked for before any byte is made: no hash function takes a longer salt.
      if (asked.SaltSize > encryption::kMaxSaltSize) return Fail(NewBadRequestError("invalid salt size"));
      return encryption::GenerateRandomBytes(asked.SaltSize != 0 ? asked.SaltSize : 16);
    };
    std::string raw, saltBytes;
    if (asked.Type == "bcrypt") {
      const std::int32_t cost = asked.Bcrypt.Cost != 0 ? static_cast<std::int32_t>(asked.Bcrypt.Cost) : 12;
      // The values really used go into the answer, defaults included, so the caller can compute
      // the same hash again.
      hash.Parameters.Bcrypt.Cost = static_cast<std::uint32_t>(cost);
      saltBytes = PLATFORM_TRY(salt());
      raw = PLATFORM_TRY(encryption::GenerateBcryptHash(secret, saltBytes, cost));
      // The bcrypt text form has room for a salt of exactly 16 bytes. A request with SaltSize 0
      // therefore gets Formatted, while one with SaltSize 8 gets the raw hash without it.
      if (saltBytes.size() == 16) {
        hash.Formatted = PLATFORM_TRY(encryption::FormatBcryptHashWithSaltAndCost(raw, saltBytes, cost));
      }
    } else if (asked.Type == "argon2i" || asked.Type == "argon2id") {
      auto& a = hash.Parameters.Argon2;
      // Zero stands for not set, so each parameter falls back on its own: a request with just
      // Iterations 5 runs with 5 iterations, 65536 memory, parallelism 2 and a 32-byte key.
      a.Iterations = asked.Argon2.Iterations != 0 ? asked.Argon2.Iterations : 3;
      a.Memory = asked.Argon2.Memory != 0 ? asked.Argon2.Memory : 65536;
      a.Parallelism = asked.Argon2.Parallelism != 0 ? asked.Argon2.Parallelism : 2;
      a.KeySize = asked.Argon2.KeySize != 0 ? asked.Argon2.KeySize : 32;
      saltBytes = PLATFORM_TRY(salt());
      raw = PLATFORM_TRY(encryption::GenerateArgon2Hash(asked.Type, secret, saltBytes, a.Iterations, a.Memory,
                                                        a.Parallelism, a.KeySize));
    } else {
      return platform::Failf("unknown hash type");
    }
    hash.Parameters.Salt = sevrane::cryptox::Base64Encode(saltBytes);
    // The size is that of the salt in bytes, not of its Base64 text: a 16-byte salt reports 16,
    // although the text has 24 characters.
    hash.Parameters.SaltSize = static_cast<std::uint32_t>(saltBytes.size());
    hash.RawValue = sevrane::cryptox::Base64Encode(raw);
    answer.Hash = std::move(hash);
    return answer;
  }

  // Asks the resource management service, in the caller's name, whether the caller owns resources
  // this credential is applied to. GetCredentials falls back on it when the caller is no viewer of
  // the object's tenant.
  Result<bool> checkOwnsResources(const Context& ctx, const std::string& id) const override {
    const auto& auth = ctx.Checker->Auth();
    const std::string tenant = ctx.Checker->defaultTenantID("owner");
    rest::client::APIClient client{
        .BaseURL = config_.ResourceManagementAddress, .HTTPClient = http_, .DoNotParseAPIError = false};
    platform::http::Header header;
    header.Set("X-Apigw-Session-Id", auth.SessionID);
    header.Set("Authorization", auth.SessionToken());
    header.Set("X-Apigw-Tenant-Id", tenant);
    // Tenant and ID are escaped because both may hold characters with a meaning in a query, such
    // as "&", which would otherwise start another parameter.
    const std::string path = "/api/resource_management/v2/owns_resources_applied_to_policy?tenant_id=" +
                             platform::http::QueryEscape(tenant) +
                             "&cred_id=" + platform::http::QueryEscape(id);
    nlohmann::json reply;
    // The request has its own deadline on a background context, so it runs up to 10 seconds
    // regardless of the caller's context.
    auto [fresh, cancel] = platform::WithTimeout(platform::Context::Background(), kResourceManagementTimeout);
    auto done = client.DO(fresh, "GET", path, header, std::monostate{}, &reply);
    // Called before the outcome is examined, so the timer is released on the error path as well.
    cancel();
    if (done.Err) return Fail(*done.Err);
    // Requires a real JSON boolean, so a missing field or the text "true" is an error and not a
    // yes or no. The contains test comes first because indexing a mutable JSON object with a
    // missing key would add that key.
    if (!reply.is_object() || !reply.contains("result") || !reply["result"].is_boolean()) {
      return platform::Failf("unexpected resource management reply: %s", reply.dump());
    }
    return reply["result"].get<bool>();
  }

  Result<storage::FoundCredentials> findCredentialsByIntOrExtID(const platform::Context& ctx,
                                                                const storage::Context& sctx,
                                                                const std::string& id) const override {
    auto parsed = PLATFORM_TRY(parseID(id));
    return find(ctx, sctx, parsed);
  }

  // Wraps the external ID in the combined type so that both lookups go through the same search and
  // error translation.
  Result<storage::FoundCredentials> findCredentialsByExtID(const platform::Context& ctx,
                                                           const storage::Context& sctx,
                                                           const dto::ExternalID& id) const override {
    dto::InternalOrExternalID parsed;
    parsed.External = std::make_shared<dto::ExternalID>(id);
    return find(ctx, sctx, parsed);
  }

 private:
  // Whether a debug line would be written: the lines are formatted only then.
  bool debugging() const {
    return config_.Logger && config_.Logger->Enabled(platform::Context::Background(), skelmar::LevelDebug);
  }
  // The format is applied after the level check, but the arguments are evaluated by the caller
  // beforehand.
  template <class... A>
  void debugf(std::string_view format, const A&... args) const {
    if (debugging()) config_.Logger->Debug(platform::Sprintf(format, args...));
  }

  // Fails when three things hold together: the object is temporary, its session differs from the
  // caller's, and the configuration binds temporary objects to sessions. An object with TTL 0
  // passes from any session.
  Result<void> sessionRule(const Context& ctx, std::int64_t ttl, const std::string& session) const {
    if (ttl > 0 && session != ctx.Checker->Auth().SessionID && config_.TemporaryShouldBeBoundToSession) {
      return Fail(NewAccessCheckError("authenticated session does not match sessional credential object"));
    }
    return {};
  }

  // The object, when the caller owns its tenant and may use it from this session.
  Result<storage::FoundCredentials> ownedObject(const Context& ctx, const storage::Context& sctx,
                                                const std::string& idText) const {
    auto found = PLATFORM_TRY(findCredentialsByIntOrExtID(ctx.Ctx, sctx, idText));
    if (auto ok = ctx.Checker->CheckOwnerAccessLevel(found.TenantID, false); !ok) {
      return Fail(AsKind<AccessCheckError>(ok.error()));
    }
    PLATFORM_TRY(sessionRule(ctx, found.TTL, found.SessionID));
    return found;
  }

  // The parsed external ID and its object, when the caller administers the object's tenant.
  Result<std::pair<storage::FoundCredentials, dto::ExternalID>> administeredObject(
      const Context& ctx, const storage::Context& sctx, const std::string& idText,
      const std::string& extText) const {
    // The external ID is parsed first, so a malformed one is refused without a storage read.
    auto ext = dto::ParseExternalID(extText);
    if (!ext) return Fail(AsKind<BadRequestError>(ext.error()));
    auto found = PLATFORM_TRY(findCredentialsByIntOrExtID(ctx.Ctx, sctx, idText));
    if (auto ok = ctx.Checker->CheckAdminAccessLevel(found.TenantID, false); !ok) {
      return Fail(AsKind<AccessCheckError>(ok.error()));
    }
    PLATFORM_TRY(sessionRule(ctx, found.TTL, found.SessionID));
    return std::pair{std::move(found), std::move(*ext)};
  }

  // The current time goes along with the lookup. A missing object comes back as the caller's
  // not-found error.
  Result<storage::FoundCredentials> find(const platform::Context& ctx, const storage::Context& sctx,
                                         const dto::InternalOrExternalID& id) const {
    auto found = config_.Storage->FindCredentials(ctx, sctx, id, nowUTC());
    if (!found) return Fail(notFoundOr(found.error()));
    return std::move(*found);
  }

  // The original's KEK: opened from its hash-and-KEK row, or made and stored with a new row.
  Result<std::string> originalKEK(const Context& ctx,
                                  const storage::ReadCredentialsWithOptions& original) const {
    const std::string& tenant = original.Metadata.Calculated->TenantID;
    std::string hashValue =
        PLATFORM_TRY(evalDecryptedHashValue(*config_.Encryptor, tenant, ctx.Tracing, &original.Hash,
                                            original.SealedSecret, *config_.HashParameters));
    // An existing KEK has to be reused, because the secrets of earlier derived objects are sealed
    // with it.
    if (hasRawValue(original.Hash) && !original.KEK.empty()) return decryptWithKey(hashValue, original.KEK);
    std::string kek = PLATFORM_TRY(encryption::GenerateRandomBytes(config_.KEKSize));
    // Must precede the sealing of the hash below, which moves the plaintext hash away.
    std::string sealedKEK = PLATFORM_TRY(encryptWithKey(hashValue, kek));
    // The parameters are stored with the hash, so a later update can hash the new secret the same
    // way even if the service then runs with other defaults.
    dto::Hash row{.Parameters = *config_.HashParameters, .RawValue = {}, .Formatted = std::nullopt};
    row.RawValue = PLATFORM_TRY(
        encryptWithMasterKey(ctx.Ctx, *config_.Encryptor, tenant, ctx.Tracing, std::move(hashValue)));
    auto stored =
        config_.Storage->InsertCredentialsHashAndKEK(ctx.Ctx, ctx.Storage(), original.ID, row, sealedKEK);
    if (!stored) {
      // Another request may have stored its own KEK since the original was read. The KEK made here
      // is then not the stored one, so the derivation fails instead of sealing a secret that could
      // not be opened later.
      if (platform::Is(stored.error(), storage::ErrItemsConflict)) {
        return Fail(NewConflictError("Hash and KEK already generated for credential object"));
      }
      return Fail(stored.error());
    }
    return kek;
  }

  // The caller names an origin: it must be the stored original, or an object whose secret hashes the same.
  Result<void> proveOrigin(const Context& ctx, const storage::ReadCredentialsWithOptions& object,
                           const std::string& origin, const std::string& hashValue,
                           platform::Time now) const {
    const auto& calc = *object.Metadata.Calculated;
    auto originID = PLATFORM_TRY(parseID(origin));
    if (calc.TTL > 0)
      return Fail(NewBadRequestError("'origin' set in request for temporary credential object"));
    if (!calc.SessionID.empty()) {
      return Fail(NewBadRequestError("'origin' set in request for sessional credential object"));
    }
    auto named =
        config_.Storage->GetCredentialsWithOptions(ctx.Ctx, ctx.Storage(), originID, kReadOrigin, now);
    if (!named) return Fail(notFoundOr(named.error()));
    const auto& namedMeta = *named->Metadata.Calculated;
    // The named object is the recorded original itself, so no hash has to be compared.
    if (namedMeta.ID == calc.OriginID) return {};
    access::Checker& checker = *ctx.Checker;
    if (namedMeta.TTL > 0 && namedMeta.SessionID != checker.Auth().SessionID &&
        config_.TemporaryShouldBeBoundToSession) {
      return Fail(
          NewAccessCheckError("authenticated session does not match original sessional credential object"));
    }
    // The same relation that creation demands between a derived object and its original is
    // demanded of a substitute.
    if (auto ok = checker.Model().IsSameOrParentOf(calc.TenantID, namedMeta.TenantID); !ok) {
      return Fail(AsKind<AccessCheckError>(ok.error()));
    }
    // If the named object has no stored hash, its secret is hashed with the parameters of the
    // original's hash. Equal secrets give equal hashes only under the same salt and costs, so the
    // service defaults would not do here.
    std::string candidate =
        PLATFORM_TRY(evalDecryptedHashValue(*config_.Encryptor, namedMeta.TenantID, ctx.Tracing, &named->Hash,
                                            named->SealedSecret, object.Hash.Parameters));
    if (sameBytes(candidate, hashValue)) return {};
    return Fail(NewBadRequestError(
        platform::Sprintf("Wrong 'origin'='%s' for derived credential object '%s'", origin, calc.ID)));
  }

  // Must stay the first member: the other two are initialized from it, and members are initialized
  // in the order of their declaration.
  ServiceLogicConfig config_;
  CredObjectConstraints constraints_;
  std::shared_ptr<platform::http::Client> http_;
};

}  // namespace

// Gives a name-based UUID over the tenant, a dot and x, for instance "t1.db" for tenant "t1" and x
// "db". The result depends on nothing else, so the same pair leads to the same ID on every call
// and in every process.
std::string InternalObjectID(std::string_view tenant, std::string_view x) {
  // Parsed once, on the first call; the language makes this initialization safe when threads
  // arrive together.
  static const boost::uuids::uuid ns = boost::uuids::string_generator()(std::string(kIDNamespace));
  boost::uuids::name_generator_md5 gen(ns);
  std::string name;
  name.reserve(tenant.size() + 1 + x.size());
  name.append(tenant).append(".").append(x);
  return boost::uuids::to_string(gen(name));
}

// Fills in what the configuration leaves open and builds the service. Drawing the random salt is
// the one step here that can return an error.
platform::Result<std::shared_ptr<Keshlin>> NewServiceLogic(ServiceLogicConfig config) {
  // The salt is drawn once per service instance, so two instances left to this default hash with
  // different salts. Stored hashes stay usable across them because their parameters are kept in
  // the row.
  if (!config.HashParameters) {
    dto::HashParameters p;
    p.Type = "argon2i";
    p.Salt = PLATFORM_TRY(encryption::GenerateRandomSalt(16));
    p.SaltSize = 16;
    // KeySize 32 matches AES-256, for which this hash serves as the key when a KEK is sealed.
    p.Argon2 = {.Iterations = 3, .Memory = 65536, .Parallelism = 2, .KeySize = 32};
    config.HashParameters = p;
  }
  // Again the key length of AES-256, since the KEK seals the secrets of derived objects.
  if (config.KEKSize == 0) config.KEKSize = 32;
  // Zero and negative both count as not set. Left as they were, they would cap every sessionless
  // temporary object at a TTL of zero or less.
  if (config.MaxNoSessionTTL <= 0) config.MaxNoSessionTTL = 300;
  return std::make_shared<KeshlinImpl>(std::move(config));
}

}  // namespace keshlin::logic
