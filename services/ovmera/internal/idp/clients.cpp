/*
 * Issues tokens for registered clients and keeps what that rests on: client secrets, unit key
 * files and a four-byte salt. A client matches a presented secret under its own lock; issuing then
 * narrows its policies to the requested scopes, takes a token id ending in the salt and has the
 * token signed. Clients share the salt object, so a changed salt shows in the next token of each
 * client that holds it. Failures come back as Result values, while scopes that cannot be granted
 * are dropped.
 */
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <mutex>
#include <random>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/idp/detail/clients.h"
#include "platform/format.h"
#include "sevrane/scopes/scope.h"

namespace ovmera::idp {

using platform::Failf;
using platform::Result;

Result<std::string> generateSecret(std::size_t length) {
  // Exactly 64 characters (26 + 26 + 10 + 2), because the mask below yields indexes 0 to 63; a
  // shorter alphabet would be read past its end.
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  std::string bytes(length, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(length)) != 1) {
    return Failf("generate secret: the random source failed");
  }
  // 64 divides 256: the low six bits of a uniform byte are uniform below 64.
  for (auto& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) & 0x3F];
  return bytes;
}

// ---- salt

namespace {

// Highest byte first, the order newSalt reads back: 0x01020304 is written as 01 02 03 04.
std::string saltBytes(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::uint32_t firstSaltValue() {
  std::mt19937 gen(
      static_cast<std::mt19937::result_type>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count()));
  // Clearing the top bit leaves at least 2^31 increments before the value wraps. Zero is excluded
  // because newSalt takes it for no salt.
  const std::uint32_t v = gen() & 0x7FFFFFFF;
  return v == 0 ? 1 : v;
}

}  // namespace

Result<std::shared_ptr<salt>> salt::newSalt(std::shared_ptr<log::Logger> logger, std::string file,
                                            std::shared_ptr<storage::Storage> stor) {
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<salt> s(new salt(std::move(logger), std::move(file), std::move(stor)));
  auto raw = s->stor_->LoadRaw(s->file_);
  if (!raw) return Failf("create salt: %v", raw.error());
  // A file of another length, an empty one included, or one of four zero bytes counts as no salt
  // and is replaced below. A usable one is kept, so ids made before a restart still carry the
  // current salt.
  if (raw->size() == 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(raw->data());
    const std::uint32_t v =
        std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    if (v != 0) {
      s->data_ = v;
      return s;
    }
  }
  const std::uint32_t v = firstSaltValue();
  s->data_ = v;
  if (auto stored = s->store(v); !stored) return Failf("create salt: %v", stored.error());
  return s;
}

// A failed write counts as success when the storage is read-only: the value then lives in data_
// alone and is gone after a restart. Any other failure goes to the caller.
Result<void> salt::store(std::uint32_t value) {
  auto stored = stor_->StoreRaw(file_, saltBytes(value));
  if (!stored && stor_->ReadOnly()) {
    logger_->Warnf("cannot store salt %s, storage is read-only", file_);
    return {};
  }
  return stored;
}

Result<platform::UUIDBytes> salt::newUUID() const {
  auto u = platform::NewTimeUUID();
  // Loaded once, so that all four bytes come from the same value even if invalidate runs
  // meanwhile.
  const std::uint32_t v = data_.load();
  // For 0x0A0B0C0D the shifts 24, 16, 8 and 0 put 0A, 0B, 0C and 0D into bytes 12 to 15. These
  // belong to the node part, so the time, version and variant bits stay as they were.
  for (int i = 0; i < 4; ++i) u[12 + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  return u;
}

Result<void> salt::invalidate() {
  std::uint32_t v = data_.load() + 1;
  // 0xFFFFFFFF + 1 wraps to 0.
  if (v == 0) v = 1;
  // Set before the file is written, so new ids carry the new salt even when the write fails.
  data_ = v;
  return store(v);
}

// ---- secretStore

namespace {

std::string secretFile(std::string_view name) {
  return fs::DataFile(std::string(name) + ".sec");
}
std::string pubkeyFile(std::string_view name) {
  return fs::DataFile(std::string(name) + ".pub");
}
std::string unitFile(std::string_view unit, std::string_view name) {
  return fs::UnitStateDir(unit) + "/" + std::string(name);
}

}  // namespace

bool secretStore::CanStore(std::string_view name) const {
  // The pointer and checker tests come first, so an unset checker is never called.
  return checker_ && storage_ && fs::CheckFileName(name) && checker_(name);
}

// Needs a storage, unlike CanStore and LoadAll, which also work without one.
Result<void> secretStore::Store(std::string_view name, std::string_view secret) {
  PLATFORM_TRY(fs::CheckFileName(name));
  return storage_->Store(secretFile(name), std::string(secret));
}

Result<std::string> secretStore::Load(std::string_view name) const {
  PLATFORM_TRY(fs::CheckFileName(name));
  std::string secret;
  PLATFORM_TRY(storage_->Load(secretFile(name), secret));
  return secret;
}

// The two lists run in parallel: the secret at index i belongs to the name at index i. One
// unreadable file fails the whole call.
Result<std::pair<std::vector<std::string>, std::vector<std::string>>> secretStore::LoadAll() const {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  if (!storage_) return out;
  const auto paths = PLATFORM_TRY(storage_->Enum(fs::DataFile("*.sec")));
  const std::string dir = fs::DataFile("");
  for (const auto& path : paths) {
    std::string_view name = path;
    // With dir "data", the path "data/unit1.sec" becomes "/unit1.sec", then "unit1.sec", then
    // "unit1".
    if (name.starts_with(dir)) name.remove_prefix(dir.size());
    while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
    if (name.ends_with(".sec")) name.remove_suffix(4);
    std::string secret;
    PLATFORM_TRY(storage_->Load(path, secret));
    out.first.emplace_back(name);
    out.second.push_back(std::move(secret));
  }
  return out;
}

Result<void> secretStore::StorePubkey(std::string_view name, std::string_view bytes) {
  PLATFORM_TRY(fs::CheckFileName(name));
  return storage_->StoreRaw(pubkeyFile(name), bytes);
}

Result<std::string> secretStore::LoadPubkey(std::string_view name) const {
  PLATFORM_TRY(fs::CheckFileName(name));
  return storage_->LoadRaw(pubkeyFile(name));
}

Result<sevrane::rsax::Keys> secretStore::LoadUnitKeys(std::string_view unit) const {
  PLATFORM_TRY(fs::CheckFileName(unit));
  sevrane::rsax::Keys keys;
  keys.PrivatePEM = PLATFORM_TRY(storage_->LoadRaw(unitFile(unit, kUnitPrivateKeyFile)));
  keys.PublicPEM = PLATFORM_TRY(storage_->LoadRaw(unitFile(unit, kUnitPublicKeyFile)));
  return keys;
}

// The private half first: a pair cut short by a crash is a mismatch, replaced at the next start.
Result<void> secretStore::StoreUnitKeys(std::string_view unit, const sevrane::rsax::Keys& keys) {
  PLATFORM_TRY(fs::CheckFileName(unit));
  PLATFORM_TRY(storage_->StoreRaw(unitFile(unit, kUnitPrivateKeyFile), keys.PrivatePEM));
  return storage_->StoreRaw(unitFile(unit, kUnitPublicKeyFile), keys.PublicPEM);
}

// ---- clientInfo

std::optional<std::string> clientInfo::firstSecret() const {
  std::shared_lock lock(mu_);
  if (secrets_.empty()) return std::nullopt;
  // Returned as a copy, since the list may change once the lock is released.
  return secrets_.front();
}

void clientInfo::AddSecret(std::string secret) {
  std::unique_lock lock(mu_);
  secrets_.push_back(std::move(secret));
  // Oldest secrets stand in front: a 17th makes 17 - 16 = 1 entry to erase there.
  if (secrets_.size() > kMaxClientSecrets) {
    secrets_.erase(secrets_.begin(),
                   secrets_.begin() + static_cast<std::ptrdiff_t>(secrets_.size() - kMaxClientSecrets));
  }
}

bool clientInfo::MatchRemovingNotMatchedSecrets(std::string_view id, std::string_view secret) {
  std::unique_lock lock(mu_);
  // An empty secret is refused outright, because a client constructed with one holds an empty
  // entry that would compare equal. A refusal leaves the list unchanged.
  if (id != id_ || secret.empty()) return false;
  const std::string* found = nullptr;
  for (const auto& s : secrets_) {
    // Every secret is compared in full, in constant time.
    const bool equal = s.size() == secret.size() && CRYPTO_memcmp(s.data(), secret.data(), s.size()) == 0;
    if (equal && found == nullptr) found = &s;
  }
  if (found == nullptr) return false;
  // Copied out first, because found points into the list that assign overwrites.
  std::string keep = *found;
  secrets_.assign(1, std::move(keep));
  return true;
}

// Scopes that fail to parse or match no policy are skipped, so the result may be empty even though
// the client has policies.
std::vector<AccessPolicy> clientInfo::scopeAccessPolicies(const std::vector<std::string>& scopes) const {
  if (accessPolicies_.empty()) return {};
  if (scopes.empty()) return accessPolicies_;
  std::vector<AccessPolicy> out;
  for (const auto& text : scopes) {
    auto scope = sevrane::scopes::NewScope(text);
    if (!scope) {
      // An unknown namespace is skipped without a warning; other parse errors are logged.
      if (!platform::Is(scope.error(), sevrane::scopes::ErrUnknownScopeNamespace)) {
        logger_->Warnf("invalid or unknown scope requested: %s", text);
      }
      continue;
    }
    auto matched = scope->Match(accessPolicies_);
    if (!matched) {
      logger_->Warnf("scope not matching any access policy: %s", text);
      continue;
    }
    out.push_back(std::move(*matched));
  }
  return out;
}

Result<sevrane::idp_token::Token> clientInfo::IssueToken(const platform::Context&,
                                                         const std::vector<std::string>& scopes) {
  std::shared_lock lock(mu_);
  auto policies = scopeAccessPolicies(scopes);
  const auto tokenID = PLATFORM_TRY(salt_->newUUID());
  auto token =
      PLATFORM_TRY(clientJwtToken(issName_, id_, *keyManager_, "RS256", lifetime_, policies, tokenID));
  // The scopes reported are derived from the granted policies, not copied from the request, so the
  // caller can see what was left out.
  return sevrane::idp_token::Token{std::move(token.Token), sevrane::scopes::AccessPoliciesToScopes(policies),
                                   token.Expires};
}

}  // namespace ovmera::idp
