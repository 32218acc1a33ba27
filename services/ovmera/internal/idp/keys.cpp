/*
 * Keeps the RSA keys that sign local tokens and one shared PEM key pair, both mirrored in files,
 * and replaces them on a timer. newKeyManager loads what the files hold, generates what is missing
 * and then starts the thread that runs keyRotationLoop. rsaKeys_ runs from oldest to newest:
 * getKey signs with the last, while GetJwks publishes the whole list so that tokens signed before
 * a rotation still verify. Once that thread runs, mx_ guards rsaKeys_ and shared_; loopMu_ guards
 * only the stop flag.
 */
#include "ovmera/internal/idp/detail/keys.h"

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "platform/format.h"
#include "platform/uuid.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/cryptox/pem.h"

namespace ovmera::idp {

using platform::Failf;
using platform::Result;
using sevrane::rsax::PKey;

namespace {

constexpr std::string_view kBlockType = "RSA PRIVATE KEY";
constexpr std::string_view kCreatedAt = "CreatedAt";
constexpr std::string_view kKeyID = "KeyID";

std::string rsaFile() {
  return fs::TempFile("rsa.prv");
}
std::string sharedPrivateFile() {
  return fs::TempFile("shared.prv");
}
std::string sharedPublicFile() {
  return fs::TempFile("shared.pub");
}

// The two PEM headers carry what the DER bytes do not: the creation time, by which generateRSAKey
// drops old keys, and the id under which GetJwks publishes the key. A block lacking either is
// refused.
Result<rsaPrivateKey> decodeKey(const sevrane::cryptox::PemBlock& block) {
  if (block.Type != kBlockType) return Failf("invalid block type: %s", block.Type);
  const auto created = block.Headers.find(std::string(kCreatedAt));
  if (created == block.Headers.end()) return Failf("%s header not exists", kCreatedAt);
  const auto id = block.Headers.find(std::string(kKeyID));
  if (id == block.Headers.end()) return Failf("%s header not exists", kKeyID);
  rsaPrivateKey key;
  key.id = id->second;
  key.createdAt = PLATFORM_TRY(platform::ParseRFC3339(created->second));
  key.value = PLATFORM_TRY(sevrane::rsax::ParsePrivateDER(block.Bytes));
  if (!key.value->IsRSA()) return Failf("not an RSA key");
  return key;
}

}  // namespace

// Writes the blocks in list order. The order matters after a reload, since getKey takes the last
// key as the current one.
Result<std::string> encodeKeys(const std::vector<rsaPrivateKey>& keys) {
  std::string out;
  for (const auto& key : keys) {
    sevrane::cryptox::PemBlock block;
    block.Type = std::string(kBlockType);
    block.Headers[std::string(kCreatedAt)] = platform::FormatRFC3339Nano(key.createdAt, platform::Zone::kUTC);
    block.Headers[std::string(kKeyID)] = key.id;
    block.Bytes = PLATFORM_TRY(sevrane::rsax::MarshalPKCS1PrivateKey(*key.value));
    out += sevrane::cryptox::PemEncode(block);
  }
  return out;
}

// One bad block fails the whole text, so no partial list is returned. Text without any PEM block
// is no error: it gives an empty list, and newKeyManager then generates a key.
Result<std::vector<rsaPrivateKey>> decodeKeys(std::string_view text) {
  std::vector<rsaPrivateKey> keys;
  std::string_view rest = text;
  while (auto block = sevrane::cryptox::PemDecode(rest, &rest)) {
    auto key = decodeKey(*block);
    if (!key) return Failf("decode rsa private keys: %w", key.error());
    keys.push_back(std::move(*key));
  }
  return keys;
}

keyManager::keyManager(keyManagerConfig cfg)
    : cfg_(std::move(cfg)), done_(donePromise_.get_future().share()) {}

// The join must come before the members go away, because the loop thread works on this object
// through a raw pointer. After a newKeyManager that failed early, no thread was started and
// joinable() is false.
keyManager::~keyManager() {
  Shutdown();
  if (loop_.joinable()) loop_.join();
}

// Fails without storage, or when a needed key cannot be made; files that do not load are only
// logged and their keys made anew. cfg.logger must be set, as it is dereferenced here and in the
// loop.
Result<std::shared_ptr<keyManager>> keyManager::newKeyManager(keyManagerConfig cfg) {
  constexpr std::string_view kCreate = "create key manager";
  if (!cfg.storage) return platform::Fail(errors::Wrap(errors::BugErrorf("storage is nil"), kCreate));
  if (cfg.keyRotationInterval == platform::Duration::zero()) cfg.keyRotationInterval = std::chrono::hours(24);
  if (cfg.keyRotationGracePeriod == platform::Duration::zero())
    cfg.keyRotationGracePeriod = std::chrono::minutes(1);
  std::shared_ptr<keyManager> km(new keyManager(std::move(cfg)));
  const auto& logger = *km->cfg_.logger;
  auto& files = *km->cfg_.storage;

  if (files.Exists(rsaFile())) {
    logger.Infof("rsa key already exists, load");
    // Neither this assignment nor loadSharedKeys takes mx_: the loop thread has not started and no
    // caller holds the manager yet.
    if (auto keys = km->loadRSAKeys(); keys) {
      km->rsaKeys_ = std::move(*keys);
    } else {
      logger.Errorf("%v", keys.error());
    }
  }
  // Also reached when the file exists but did not load; with writable storage the new key then
  // replaces the file's content. A loaded key is used whatever its age, until the first rotation.
  if (km->rsaKeys_.empty()) {
    logger.Infof("generate rsa key");
    if (auto made = km->generateRSAKey(km->cfg_.rsaLen); !made) {
      return Failf("%s: %w", kCreate, made.error());
    }
  }
  if (files.Exists(sharedPrivateFile()) && files.Exists(sharedPublicFile())) {
    logger.Infof("shared keys already exist, load");
    if (auto loaded = km->loadSharedKeys(); !loaded) logger.Errorf("%v", loaded.error());
  }
  if (km->cfg_.generateSharedKeys) {
    // Refused even if a pair was just loaded, because each later rotation has to write a new pair.
    if (files.ReadOnly()) return Failf("%s: storage is read-only", kCreate);
    if (km->shared_.PrivatePEM.empty() || km->shared_.PublicPEM.empty()) {
      logger.Infof("generate pki shared keys");
      if (auto made = km->generateSharedKeys(); !made) return Failf("%s: %w", kCreate, made.error());
    }
  }
  // The thread gets a raw pointer on purpose: a shared_ptr held by the loop would keep the manager
  // alive, and the destructor that stops the loop would not run.
  km->loop_ = std::thread([raw = km.get()] { raw->keyRotationLoop(); });
  logger.Infof("all keys were generated successfully");
  return km;
}

void keyManager::Shutdown() {
  {
    // Setting the flag under loopMu_ keeps the loop from missing the wake-up between testing
    // cancelled_ and going to sleep. Calling this again does no harm, and the destructor does so.
    std::lock_guard lock(loopMu_);
    cancelled_ = true;
  }
  loopCv_.notify_all();
}

void keyManager::keyRotationLoop() {
  const auto& logger = *cfg_.logger;
  logger.Infof("start key rotation loop with interval %v",
               platform::FormatDuration(cfg_.keyRotationInterval));
  auto wait = cfg_.keyRotationInterval;
  for (;;) {
    {
      std::unique_lock lock(loopMu_);
      // Waits before the first rotation, so keys from start-up serve one full interval. wait_for
      // returns true only on cancellation; a rotation already under way is finished first.
      if (loopCv_.wait_for(lock, wait, [this] { return cancelled_; })) break;
    }
    logger.Infof("keyRotationLoop: generate keys");
    if (auto rotated = generateKeys(); !rotated) {
      logger.Errorf("keyRotationLoop: generate keys: %v", rotated.error());
      // A failed rotation is tried again after 5 seconds instead of a whole interval, and the
      // normal wait returns after the first success.
      wait = std::chrono::seconds(5);
    } else {
      logger.Infof("keyRotationLoop: generate keys ok");
      wait = cfg_.keyRotationInterval;
    }
  }
  donePromise_.set_value();
}

// The shared pair goes first; if it fails, the RSA key is left for the retry. A retry after an RSA
// failure makes another shared pair too.
Result<void> keyManager::generateKeys() {
  if (cfg_.generateSharedKeys) PLATFORM_TRY(generateSharedKeys());
  return generateRSAKey(cfg_.rsaLen);
}

Result<void> keyManager::generateRSAKey(int bits) {
  constexpr std::string_view kGenerate = "generate RSA key";
  if (bits == 0) bits = 2048;
  // Only 0 selects the default of 2048; other values below 16, negative ones included, are raised
  // to 16.
  if (bits < 16) bits = 16;
  auto made = sevrane::rsax::GenerateRSAKey(bits);
  if (!made) return Failf("%s: %w", kGenerate, made.error());
  const auto created = now();
  rsaPrivateKey key{platform::NewUUID(), created, made->Key};

  std::unique_lock lock(mx_);
  // The key is in use from here on, even if storing it fails below and the error is returned.
  rsaKeys_.push_back(std::move(key));
  const auto keep = cfg_.maxTokenAge + cfg_.keyRotationGracePeriod;
  // Finds the first key younger than keep and drops all before it but one. That one signed until
  // its successor was made, less than keep ago, so its tokens may still be valid. With a keep of
  // 24 h 1 min and keys aged 72, 48, 24 and 0 h, i stops at 2 and one key is erased, leaving 48,
  // 24 and 0 h.
  for (std::size_t i = 0; i < rsaKeys_.size(); ++i) {
    if (created - rsaKeys_[i].createdAt < keep) {
      if (i > 1) rsaKeys_.erase(rsaKeys_.begin(), rsaKeys_.begin() + static_cast<std::ptrdiff_t>(i - 1));
      break;
    }
  }
  if (!cfg_.storage->ReadOnly()) {
    if (auto stored = storeRSAKey(rsaKeys_); !stored) {
      // mx_ is released before onNewKey on both paths, so that the callback may call getKey or
      // GetJwks, which lock it themselves.
      lock.unlock();
      if (cfg_.onNewKey) cfg_.onNewKey();
      return Failf("%s: %w", kGenerate, stored.error());
    }
  }
  lock.unlock();
  if (cfg_.onNewKey) cfg_.onNewKey();
  return {};
}

Result<void> keyManager::storeRSAKey(const std::vector<rsaPrivateKey>& keys) {
  auto encoded = encodeKeys(keys);
  if (!encoded) return Failf("store rsa key: %w", encoded.error());
  if (auto stored = cfg_.storage->StoreRaw(rsaFile(), *encoded); !stored) {
    return Failf("store rsa key: %w", stored.error());
  }
  return {};
}

Result<std::vector<rsaPrivateKey>> keyManager::loadRSAKeys() const {
  auto raw = cfg_.storage->LoadRaw(rsaFile());
  if (!raw) return Failf("load rsa key: %w", raw.error());
  auto keys = decodeKeys(*raw);
  if (!keys) return Failf("load rsa key: %w", keys.error());
  return keys;
}

Result<void> keyManager::loadSharedKeys() {
  constexpr std::string_view kLoad = "load shared keys";
  // The age test needs a storage that can tell modification times; with any other it is skipped.
  // At an interval of 24 hours, a file 23 hours old is loaded and one of exactly 24 hours is
  // refused, which makes newKeyManager generate a pair if so configured.
  if (const auto* stater = dynamic_cast<const storage::Stater*>(cfg_.storage.get())) {
    for (const auto& path : {sharedPrivateFile(), sharedPublicFile()}) {
      auto info = stater->Stat(path);
      if (!info) return Failf("%s: %w", kLoad, info.error());
      if (now() - info->ModTime >= cfg_.keyRotationInterval) {
        return Failf("%s: shared key file older than key rotation period %v", kLoad,
                     platform::FormatDuration(cfg_.keyRotationInterval));
      }
    }
  }
  auto priv = cfg_.storage->LoadRaw(sharedPrivateFile());
  if (!priv) return Failf("%s: %w", kLoad, priv.error());
  auto pub = cfg_.storage->LoadRaw(sharedPublicFile());
  if (!pub) return Failf("%s: %w", kLoad, pub.error());
  // The signer and verifier are built only to prove that each PEM text parses, then discarded;
  // shared_ stays untouched unless both succeed.
  if (auto signer = sevrane::rsax::CreateSigner(*priv); !signer) {
    return Failf("%s: validate private key: %w", kLoad, signer.error());
  }
  if (auto verifier = sevrane::rsax::CreateVerifier(*pub); !verifier) {
    return Failf("%s: validate public key: %w", kLoad, verifier.error());
  }
  shared_ = {std::move(*priv), std::move(*pub)};
  return {};
}

Result<void> keyManager::generateSharedKeys() {
  constexpr std::string_view kGenerate = "generate pki shared keys";
  auto keys = sevrane::rsax::GenerateSignKeys();
  if (!keys) return Failf("%s: %w", kGenerate, keys.error());
  auto& files = *cfg_.storage;
  const auto privTemp = fs::TempFile("shared_temp.prv");
  const auto pubTemp = fs::TempFile("shared_temp.pub");

  std::lock_guard lock(mx_);
  // The steps run in order and stop at the first failure. Both halves are written in full under
  // temporary names before either rename, so a failed write leaves the current files as they were.
  for (auto step : std::initializer_list<std::function<Result<void>()>>{
           [&] { return files.StoreRaw(privTemp, keys->PrivatePEM); },
           [&] { return files.StoreRaw(pubTemp, keys->PublicPEM); },
           [&] { return files.Rename(privTemp, sharedPrivateFile()); },
           [&] { return files.Rename(pubTemp, sharedPublicFile()); }}) {
    if (auto done = step(); !done) return Failf("%s: %w", kGenerate, done.error());
  }
  // Reached only after all four steps, so on failure callers go on getting the previous pair.
  shared_ = std::move(*keys);
  return {};
}

// The shared pointer lets the caller sign after mx_ is released, even if a rotation drops the key
// from the list meanwhile.
Result<std::pair<std::shared_ptr<const PKey>, std::string>> keyManager::getKey(
    std::string_view method) const {
  std::lock_guard lock(mx_);
  if (method != "RS256") return Failf("unsupported sign method: %v", method);
  if (rsaKeys_.empty()) return platform::Fail(errors::BugErrorf("rsa keys was not generated"));
  return std::make_pair(rsaKeys_.back().value, rsaKeys_.back().id);
}

Result<std::vector<sevrane::idp_token::JSONWebKey>> keyManager::GetJwks() {
  std::lock_guard lock(mx_);
  std::vector<sevrane::idp_token::JSONWebKey> out;
  out.reserve(rsaKeys_.size());
  for (const auto& key : rsaKeys_) {
    auto numbers = PLATFORM_TRY(sevrane::rsax::PublicNumbersOf(*key.value));
    out.push_back({key.id, "RSA", sevrane::cryptox::Base64URLEncode(numbers.Modulus),
                   sevrane::cryptox::Base64URLEncode(numbers.Exponent)});
  }
  return out;
}

// Returns a copy taken under the lock, so both halves come from the same generation. Both are
// empty if no pair was loaded or made.
sevrane::rsax::Keys keyManager::getPkiSharedKeys() const {
  std::lock_guard lock(mx_);
  return shared_;
}

}  // namespace ovmera::idp
