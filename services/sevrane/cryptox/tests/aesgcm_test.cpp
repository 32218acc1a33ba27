#include "sevrane/cryptox/aesgcm.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

// A thread keeps its context from call to call: each call gives what it gives on a thread of its own, whatever
// key, nonce, data or failure came before it on this thread.
TEST(AESGCM, CallsOnOneThreadAnswerAsOnAFreshThread) {
  struct Call {
    std::string key, nonce, text, aad;
  };
  const std::string a(32, 'a'), b(32, 'b'), c(16, 'c'), n1(12, '1'), n2(12, '2');
  const std::vector<Call> calls = {{a, n1, "first", ""}, {a, n2, "second", ""}, {a, n1, "first", "x"},
                                   {a, n1, "first", ""}, {b, n1, "first", ""},  {c, n1, "short", ""},
                                   {a, n1, "first", ""}};
  const auto fresh = [](const auto& fn) {
    decltype(fn()) got;
    std::thread([&] { got = fn(); }).join();
    return got;
  };
  std::vector<std::string> sealed;
  for (const Call& call : calls) {
    const std::string s = AESGCMSeal(call.key, call.nonce, call.text, call.aad).value();
    EXPECT_EQ(s, fresh([&] { return AESGCMSeal(call.key, call.nonce, call.text, call.aad).value(); }));
    sealed.push_back(s);
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    // A wrong key and a wrong nonce fail, and the right ones open after them.
    EXPECT_FALSE(AESGCMOpen(call.key == a ? b : a, call.nonce, sealed[i], call.aad)) << i;
    EXPECT_FALSE(AESGCMOpen(call.key, call.nonce == n1 ? n2 : n1, sealed[i], call.aad)) << i;
    EXPECT_EQ(AESGCMOpen(call.key, call.nonce, sealed[i], call.aad).value(), call.text) << i;
  }
}

}  // namespace
}  // namespace sevrane::cryptox
