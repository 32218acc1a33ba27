/*
 * Exercises reading and generating a master key file, both through locations that
 * NewMasterKeyFileLocation builds. One test writes different contents to the same file and
 * compares the result or the exact error text; the other covers file names, generation and the key
 * kept in memory. Each test works in a temporary folder of its own, which the fixture makes and
 * removes.
 */
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keshlin/internal/encryption/encryption.h"
#include "platform/uuid.h"
#include "sevrane/cryptox/base64.h"

namespace keshlin::encryption {
namespace {

namespace fs = std::filesystem;

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The UUID keeps tests that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("keshlin-keyfile-" + platform::NewUUID());
    fs::create_directories(dir_ / "keys");
  }
  void TearDown() override { fs::remove_all(dir_); }

  platform::Result<MasterKeyRead> Read(const std::string& name, bool mayGenerate = false) {
    // A new location for each call, so a key kept from an earlier read can't answer for the
    // current file.
    return NewMasterKeyFileLocation(name, false, dir_.string(), nullptr)
        ->ReadOrGenerateMasterKey(mayGenerate);
  }

  fs::path dir_;
};

TEST_F(KeyFileTest, ReadingTheKeyLine) {
  const std::string key = sevrane::cryptox::Base64Encode(std::string(32, 'k'));
  const std::string path = (dir_ / "keys/master.key").string();
  // 32 bytes encode to 44 characters, the last one '=', so the 43-character case lacks only its
  // padding. Bytes of 0xfb encode to "+/v7...", which covers the two symbols that "-_" replaces in
  // the rejected case.
  struct Case {
    std::string content, want;  // want: "" for the key
  } cases[] = {
      {key, ""},
      {"# master key\n\n   " + key + "  \r\n\n# end\n", ""},
      {key + "\n" + key + "\n", "empty file content: " + path},
      {"\n# only a comment\n", "empty file content: " + path},
      {"", "empty file content: " + path},
      {sevrane::cryptox::Base64Encode(std::string(31, 'k')),
       "failed to read key from master key file: aesgcm: got invalid aes256 key size"},
      {sevrane::cryptox::Base64Encode(std::string(33, 'k')),
       "failed to read key from master key file: aesgcm: got invalid aes256 key size"},
      {sevrane::cryptox::Base64Encode(std::string(32, '\xfb')), ""},
      {"-_" + key.substr(2), "invalid master key file encoding: " + path},
      {key.substr(0, 43), "invalid master key file encoding: " + path},
  };
  for (const auto& c : cases) {
    // The stream is a temporary, so the file is flushed and closed before Read opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    auto r = Read("keys/master.key");
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.content << ": " << r.error().Message();
      EXPECT_FALSE(r->Generated);
      EXPECT_EQ(r->Key.Data.size(), 32u);
    } else {
      ASSERT_FALSE(r) << c.content;
      EXPECT_EQ(r.error().Message(), c.want) << c.content;
    }
  }
}

TEST_F(KeyFileTest, NamesAndGeneration) {
  EXPECT_EQ(Read("", true).error().Message(), "invalid master key file name: empty file name");
  // An absolute name is used as it stands; the key is kept after the first read.
  const std::string absolute = (dir_ / "abs.key").string();
  auto location = NewMasterKeyFileLocation(absolute, false, "/nonexistent", nullptr);
  auto made = location->ReadOrGenerateMasterKey(true);
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_TRUE(made->Generated);
  // With the file gone and generation not allowed, only the kept key can answer the next call.
  fs::remove(absolute);
  auto cached = location->ReadOrGenerateMasterKey(false);
  ASSERT_TRUE(cached);
  EXPECT_FALSE(cached->Generated);
  EXPECT_EQ(cached->Key.ID, made->Key.ID);
  // A folder that does not exist fails the write, and leaves no temporary file.
  auto failed = Read("nosuch/master.key", true);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(fs::exists(dir_ / "nosuch"));
}

}  // namespace
}  // namespace keshlin::encryption
