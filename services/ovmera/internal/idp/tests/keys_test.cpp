// The signing keys and the shared key pair: their files, loading, rotation and pruning.
#include <gtest/gtest.h>

#include <filesystem>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/idp/detail/keys.h"
#include "ovmera/internal/idp/tests/testing.h"
#include "sevrane/cryptox/pem.h"

namespace ovmera::idp {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

class KeysTest : public testing::IdpTest {
 protected:
  std::shared_ptr<keyManager> Make(keyManagerConfig cfg) {
    auto km = keyManager::newKeyManager(std::move(cfg));
    EXPECT_TRUE(km) << km.error().Message();
    return km ? *km : nullptr;
  }
  static std::vector<std::string> Kids(keyManager& km) {
    std::vector<std::string> out;
    auto jwks = km.GetJwks();
    for (const auto& k : *jwks) out.push_back(k.Kid);
    return out;
  }
  static std::string Block(std::string type, std::map<std::string, std::string> headers, std::string body) {
    return sevrane::cryptox::PemEncode({std::move(type), std::move(headers), std::move(body)});
  }
};

TEST_F(KeysTest, FilesRoundTrip) {
  auto km = Make(KeyConfig());
  ASSERT_TRUE(km);
  for (const auto* name : {"rsa.prv", "shared.prv", "shared.pub"}) {
    const auto path = fs::TempFile(name);
    ASSERT_TRUE(stdfs::exists(path)) << name;
    EXPECT_EQ(stdfs::status(path).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write);
  }
  EXPECT_EQ(
      stdfs::status(stdfs::path(fs::TempFile("rsa.prv")).parent_path()).permissions() & stdfs::perms::all,
      stdfs::perms::owner_all);
  EXPECT_FALSE(stdfs::exists(fs::TempFile("shared_temp.prv")));

  clock_.Advance(1h);
  ASSERT_TRUE(km->generateRSAKey(1024));
  const auto raw = Read(fs::TempFile("rsa.prv"));
  auto first = sevrane::cryptox::PemDecode(raw);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Type, "RSA PRIVATE KEY");
  EXPECT_NE(raw.find("CreatedAt: "), std::string::npos);
  EXPECT_LT(raw.find("CreatedAt: "), raw.find("KeyID: "));

  auto decoded = decodeKeys(raw);
  ASSERT_TRUE(decoded) << decoded.error().Message();
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((std::vector<std::string>{(*decoded)[0].id, (*decoded)[1].id}), Kids(*km));
  auto again = encodeKeys(*decoded);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, raw);  // creation times survive to the nanosecond

  const auto shared = km->getPkiSharedKeys();
  const auto kids = Kids(*km);
  km.reset();
  auto reloaded = Make(KeyConfig());
  EXPECT_TRUE(logger_->has("INFO rsa key already exists, load"));
  EXPECT_TRUE(logger_->has("INFO shared keys already exist, load"));
  EXPECT_EQ(Kids(*reloaded), kids);
  EXPECT_EQ(reloaded->getPkiSharedKeys().PrivatePEM, shared.PrivatePEM);
  EXPECT_EQ(reloaded->getPkiSharedKeys().PublicPEM, shared.PublicPEM);
}

TEST_F(KeysTest, DecodeFailures) {
  auto made = sevrane::rsax::GenerateRSAKey(1024);
  ASSERT_TRUE(made);
  const auto der = *sevrane::rsax::MarshalPKCS1PrivateKey(*made->Key);
  const std::map<std::string, std::string> headers{{"CreatedAt", "2024-05-01T10:20:30.5Z"}, {"KeyID", "k1"}};
  struct Case {
    std::string text, want;
  };
  for (const auto& c : std::vector<Case>{
           {Block("PRIVATE KEY", headers, der), "decode rsa private keys: invalid block type: PRIVATE KEY"},
           {Block("RSA PRIVATE KEY", {{"KeyID", "k1"}}, der),
            "decode rsa private keys: CreatedAt header not exists"},
           {Block("RSA PRIVATE KEY", {{"CreatedAt", "2024-05-01T10:20:30Z"}}, der),
            "decode rsa private keys: KeyID header not exists"},
           {Block("RSA PRIVATE KEY", {{"CreatedAt", "yesterday"}, {"KeyID", "k1"}}, der),
            "decode rsa private keys: "},
           {Block("RSA PRIVATE KEY", headers, "not der"), "decode rsa private keys: "},
           {Block("RSA PRIVATE KEY", headers, der) + Block("CERTIFICATE", {}, "x"),
            "decode rsa private keys: invalid block type: CERTIFICATE"},
       }) {
    auto keys = decodeKeys(c.text);
    ASSERT_FALSE(keys) << c.want;
    EXPECT_TRUE(keys.error().Message().starts_with(c.want)) << keys.error().Message();
  }
  auto none = decodeKeys("no block here");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto one = decodeKeys(Block("RSA PRIVATE KEY", headers, der));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(platform::FormatRFC3339Nano((*one)[0].createdAt, platform::Zone::kUTC), "2024-05-01T10:20:30.5Z");
}

TEST_F(KeysTest, UnusableKeyFileIsReplacedAtStart) {
  for (const std::string content : {"", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"}) {
    ASSERT_TRUE(storage_->StoreRaw(fs::TempFile("rsa.prv"), content));
    logger_ = testing::recordingLogger::make();
    auto km = Make(KeyConfig());
    EXPECT_EQ(Kids(*km).size(), 1u);
    EXPECT_TRUE(logger_->has("INFO generate rsa key"));
    EXPECT_EQ(logger_->has("ERROR load rsa key: decode rsa private keys: invalid block type: PRIVATE KEY"),
              !content.empty());
    EXPECT_EQ(decodeKeys(Read(fs::TempFile("rsa.prv")))->size(), 1u);
  }
}

TEST_F(KeysTest, RotationsKeepTheKeysOfLiveTokens) {
  auto km = Make(KeyConfig());
  std::vector<std::size_t> counts{Kids(*km).size()};
  for (int i = 0; i < 4; ++i) {
    clock_.Advance(24h);
    ASSERT_TRUE(km->generateKeys());
    counts.push_back(Kids(*km).size());
    auto [key, kid] = *km->getKey("RS256");
    EXPECT_EQ(kid, Kids(*km).back());
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 3, 3, 3}));
  EXPECT_EQ(decodeKeys(Read(fs::TempFile("rsa.prv")))->size(), 3u);

  auto bad = km->getKey("RS512");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unsupported sign method: RS512");
}

TEST_F(KeysTest, SharedKeysOlderThanTheRotationPeriodAreRenewed) {
  auto first = Make(KeyConfig())->getPkiSharedKeys();
  struct Case {
    platform::Duration age;
    bool kept;
  };
  for (const auto& c : {Case{23h, true}, Case{25h, false}}) {
    for (const auto* name : {"shared.prv", "shared.pub"}) {
      stdfs::last_write_time(fs::TempFile(name), stdfs::file_time_type::clock::now() - c.age);
    }
    logger_ = testing::recordingLogger::make();
    auto now = Make(KeyConfig())->getPkiSharedKeys();
    EXPECT_EQ(now.PrivatePEM == first.PrivatePEM, c.kept);
    EXPECT_EQ(logger_->has("ERROR load shared keys: shared key file older than key rotation period 24h0m0s"),
              !c.kept);
    EXPECT_EQ(logger_->has("INFO generate pki shared keys"), !c.kept);
    EXPECT_EQ(Read(fs::TempFile("shared.prv")), now.PrivatePEM);
  }
}

TEST_F(KeysTest, ReadOnlyStorage) {
  storage_ = std::make_shared<storage::FileStorage>(true);
  auto refused = keyManager::newKeyManager(KeyConfig());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "create key manager: storage is read-only");

  auto cfg = KeyConfig();
  cfg.generateSharedKeys = false;
  auto km = Make(cfg);
  EXPECT_EQ(Kids(*km).size(), 1u);
  EXPECT_TRUE(km->getPkiSharedKeys().PublicPEM.empty());
  ASSERT_TRUE(km->generateKeys());
  EXPECT_EQ(Kids(*km).size(), 2u);
  EXPECT_FALSE(stdfs::exists(fs::TempFile("rsa.prv")));

  cfg.storage = nullptr;
  EXPECT_EQ(keyManager::newKeyManager(cfg).error().Message(), "create key manager: [bug] storage is nil");
}

TEST_F(KeysTest, RotationTaskRunsUntilShutdown) {
  auto cfg = KeyConfig();
  cfg.generateSharedKeys = false;
  cfg.keyRotationInterval = 50ms;
  std::atomic<int> newKeys{0};
  cfg.onNewKey = [&] { ++newKeys; };
  auto km = Make(cfg);
  EXPECT_TRUE(units::testing::eventually([&] { return newKeys >= 3; }));
  km->Shutdown();
  EXPECT_EQ(km->Done().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(logger_->has("INFO start key rotation loop with interval 50ms"));
  EXPECT_TRUE(logger_->has("INFO keyRotationLoop: generate keys ok"));
}

}  // namespace
}  // namespace ovmera::idp
