// The key manager of the local identity provider: the RS256 signing keys of local tokens (the newest signs,
// older ones stay published while tokens they signed may live) and the shared key pair with which units
// without a key pair of their own sign their "pki." tokens. Both live in files of the run folder, are renewed
// by a background task, and the signing keys are the token parser's key source for the local issuer.
//
//   rsa.prv      the signing keys, oldest first: PEM blocks "RSA PRIVATE KEY" with the headers "CreatedAt"
//                and "KeyID" and a PKCS #1 body
//   shared.prv   the shared private key (PKCS #8 under "RSA PRIVATE KEY")
//   shared.pub   the shared public key (PKIX under "RSA PUBLIC KEY")
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ovmera/internal/log/log.h"
#include "ovmera/internal/storage/storage.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/time.h"
#include "sevrane/cryptox/rsax/rsax.h"
#include "sevrane/idp_token/parser.h"

namespace ovmera::idp {

using Clock = std::function<platform::Time()>;

struct rsaPrivateKey {
  std::string id;  // random UUID, the "kid"
  platform::Time createdAt;
  std::shared_ptr<const sevrane::rsax::PKey> value;
};

struct keyManagerConfig {
  std::shared_ptr<log::Logger> logger;
  std::shared_ptr<storage::Storage> storage;
  int rsaLen = 0;  // 0: 2048
  bool generateSharedKeys = false;
  platform::Duration keyRotationInterval{};     // 0: 24 hours
  platform::Duration keyRotationGracePeriod{};  // 0: 1 minute
  platform::Duration maxTokenAge{};
  Clock now;  // the system clock when empty
  // Called after each new signing key, outside the key manager's lock.
  std::function<void()> onNewKey;
};

// The PEM blocks of rsa.prv in list order.
platform::Result<std::string> encodeKeys(const std::vector<rsaPrivateKey>& keys);
// Every block of text in turn; text without a block is an empty list. Failures are wrapped with
// "decode rsa private keys".
platform::Result<std::vector<rsaPrivateKey>> decodeKeys(std::string_view text);

class keyManager final : public sevrane::idp_token::JwksLoader {
 public:
  // Loads or makes the keys and starts the rotation task.
  static platform::Result<std::shared_ptr<keyManager>> newKeyManager(keyManagerConfig cfg);
  ~keyManager() override;
  keyManager(const keyManager&) = delete;
  keyManager& operator=(const keyManager&) = delete;

  // The newest key and its id; only "RS256" is signed with.
  platform::Result<std::pair<std::shared_ptr<const sevrane::rsax::PKey>, std::string>> getKey(
      std::string_view method) const;
  // The public halves of the signing keys, oldest first.
  platform::Result<std::vector<sevrane::idp_token::JSONWebKey>> GetJwks() override;
  sevrane::rsax::Keys getPkiSharedKeys() const;

  // One rotation: the shared pair (when it is generated), then a signing key.
  platform::Result<void> generateKeys();
  platform::Result<void> generateRSAKey(int bits);
  platform::Result<void> generateSharedKeys();

  // Stops the rotation task; Done is ready once it has ended.
  void Shutdown();
  std::shared_future<void> Done() const { return done_; }

 private:
  explicit keyManager(keyManagerConfig cfg);
  platform::Time now() const { return cfg_.now ? cfg_.now() : std::chrono::system_clock::now(); }
  platform::Result<void> loadSharedKeys();
  platform::Result<std::vector<rsaPrivateKey>> loadRSAKeys() const;
  platform::Result<void> storeRSAKey(const std::vector<rsaPrivateKey>& keys);
  void keyRotationLoop();

  const keyManagerConfig cfg_;

  mutable std::mutex mx_;  // rsaKeys_ and shared_; nothing else is locked while it is held
  std::vector<rsaPrivateKey> rsaKeys_;
  sevrane::rsax::Keys shared_;

  std::mutex loopMu_;
  std::condition_variable loopCv_;
  bool cancelled_ = false;
  std::promise<void> donePromise_;
  std::shared_future<void> done_;
  std::thread loop_;
};

}  // namespace ovmera::idp
