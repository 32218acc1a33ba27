#include "sevrane/cryptox/aesgcm.h"

#include <gtest/gtest.h>

namespace sevrane::cryptox {
namespace {

std::string Hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The published GCM test vectors 2 (AES-128) and 14 (AES-256): zero key, nonce and plaintext block.
TEST(AESGCM, KnownVectorsAndTampering) {
  const std::string nonce(12, '\0'), block(16, '\0');
  const std::string sealed128 = Hex("0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf");
  const std::string sealed256 = Hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  EXPECT_EQ(AESGCMSeal(std::string(16, '\0'), nonce, block).value(), sealed128);
  EXPECT_EQ(AESGCMOpen(std::string(16, '\0'), nonce, sealed128).value(), block);
  EXPECT_EQ(AESGCMOpen(std::string(32, '\0'), nonce, sealed256).value(), block);
  const std::string key(24, 'k');
  EXPECT_EQ(AESGCMOpen(key, nonce, AESGCMSeal(key, nonce, "text", "aad").value(), "aad").value(), "text");

  std::string tampered = sealed128;
  tampered[3] ^= 1;
  EXPECT_EQ(AESGCMOpen(std::string(16, '\0'), nonce, tampered).error().Message(), "cipher: message authentication failed");
  EXPECT_EQ(AESGCMOpen(std::string(16, '\0'), nonce, "short").error().Message(), "cipher: message authentication failed");
  EXPECT_EQ(AESGCMOpen(std::string(15, '\0'), nonce, sealed128).error().Message(), "crypto/aes: invalid key size 15");
  EXPECT_EQ(AESGCMOpen(std::string(16, '\0'), "12345678", sealed128).error().Message(),
            "cipher: incorrect nonce length given to GCM");
}

}  // namespace
}  // namespace sevrane::cryptox
