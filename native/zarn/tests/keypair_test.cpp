#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.h"
#include "zarn/keypair.h"

namespace zarn {
namespace {

using testing::LogCapture;
using testing::take;

std::string text_of(zarn_error* (*getter)(zarn_keypair*, char*, uint64_t, uint64_t*), zarn_keypair* pair) {
  uint64_t length = 0;
  char probe[1];
  auto small = take(getter(pair, probe, 0, &length));
  EXPECT_EQ(small.result_code, 11);
  // Exactly the text's length is enough, and nothing follows the text.
  std::string buffer(length + 1, '#');
  EXPECT_EQ(getter(pair, buffer.data(), length, &length), nullptr);
  EXPECT_EQ(buffer.back(), '#');
  buffer.pop_back();
  return buffer;
}

bool verifies(const std::string& public_pem, const std::string& message, const std::string& signature) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

TEST(KeyPairs, GeneratedPairSignsAgainAndAgain) {
  zarn_keypair* pair = nullptr;
  ASSERT_EQ(zarn_generate_rsa_keypair(&pair), nullptr);
  const std::string private_text = text_of(zarn_keypair_get_private_key, pair);
  const std::string public_text = text_of(zarn_keypair_get_public_key, pair);
  EXPECT_THAT(private_text, ::testing::StartsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
  EXPECT_THAT(public_text, ::testing::StartsWith("-----BEGIN PUBLIC KEY-----\n"));

  const std::string message = "unit-a:1700000000";
  const std::string first = sign_sha256(*pair, message);
  const std::string second = sign_sha256(*pair, message);
  EXPECT_EQ(first.size(), 256u);
  EXPECT_TRUE(verifies(public_text, message, first));
  EXPECT_TRUE(verifies(public_text, message, second));
  EXPECT_FALSE(verifies(public_text, message + "x", first));
  EXPECT_EQ(text_of(zarn_keypair_get_private_key, pair), private_text);

  zarn_keypair* copy = copy_keypair(*pair);
  EXPECT_EQ(private_key_text(*copy), private_text);
  EXPECT_EQ(public_key_text(*copy), public_text);
  free_keypair(copy);
  EXPECT_EQ(zarn_keypair_free(pair), nullptr);
  EXPECT_EQ(take(zarn_keypair_free(nullptr)).result_code, 1);
}

TEST(KeyPairs, LoadedTextsComeBackByteForByteAndAreParsedOnlyWhenUsed) {
  const std::string private_text("not a key\0 with a zero", 22);
  const std::string public_text = "public";
  zarn_keypair* pair = nullptr;
  ASSERT_EQ(zarn_load_rsa_keypair(private_text.data(), 22, public_text.data(), 6, &pair), nullptr);
  EXPECT_EQ(text_of(zarn_keypair_get_private_key, pair), private_text);
  EXPECT_EQ(text_of(zarn_keypair_get_public_key, pair), public_text);
  EXPECT_THROW(sign_sha256(*pair, "m"), RsaException);
  zarn_keypair_free(pair);

  LogCapture log;
  zarn_keypair* none = nullptr;
  auto negative = take(zarn_load_rsa_keypair("k", -1, "p", 1, &none));
  EXPECT_EQ(negative.result_code, 7);
  EXPECT_THAT(negative.text, ::testing::StartsWith("failed to load rsa key pair: "));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(log.lines().at(0), "level=err; message=" + negative.text);
  EXPECT_EQ(take(zarn_load_rsa_keypair(nullptr, 0, "p", 1, &none)).result_code, 1);
}

TEST(KeyPairs, PublicKeyFromAJsonWebKey) {
  // The exponent AQAB is 65537.
  const std::string n =
      "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_"
      "BJECPebWKRXjBZCiFV4n3oknjhMs"
      "tn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_"
      "FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5h"
      "ajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-"
      "kEgU8awapJzKnqDKgw";
  const std::string pem = public_key_pem_from_jwk(n, "AQAB");
  EXPECT_THAT(pem, ::testing::StartsWith("-----BEGIN PUBLIC KEY-----\n"));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  ASSERT_TRUE(key);
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  EXPECT_EQ(BN_get_word(e), 65537u);
  BN_free(e);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);

  for (const char* bad : {"AQAB=", "AQ+B", "A"}) {
    try {
      public_key_pem_from_jwk(n, bad);
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Invalid input") << bad;
    }
  }
}

}  // namespace
}  // namespace zarn
