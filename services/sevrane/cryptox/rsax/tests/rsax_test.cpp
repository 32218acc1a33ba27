#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "sevrane/cryptox/openssl.h"
#include "sevrane/cryptox/pem.h"
#include "sevrane/cryptox/rsax/rsax.h"

namespace sevrane::rsax {
namespace {

template <class F>
std::string Der(F encode) {
  unsigned char* der = nullptr;
  const int len = encode(&der);
  std::string out(reinterpret_cast<char*>(der), len);
  OPENSSL_free(der);
  return out;
}

std::string Pem(const std::string& type, const std::string& der) {
  return cryptox::PemEncode({type, {}, der});
}

// An elliptic-curve key pair as PKCS #8 and PKIX DER.
std::pair<std::string, std::string> ECKeyDer() {
  cryptox::UniqueEVPPKey key(EVP_EC_gen("P-256"));
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key.get());
  std::string priv = Der([&](unsigned char** der) { return i2d_PKCS8_PRIV_KEY_INFO(p8, der); });
  PKCS8_PRIV_KEY_INFO_free(p8);
  std::string pub = Der([&](unsigned char** der) { return i2d_PUBKEY(key.get(), der); });
  return {priv, pub};
}

class RsaxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new RSAKey(*GenerateRSAKey(2048)); }
  static RSAKey* key_;
};
RSAKey* RsaxTest::key_ = nullptr;

TEST_F(RsaxTest, PemFormsHaveTheirLabelsAndBodies) {
  const std::string priv = *PrivatePEM(*key_);
  const std::string pub = *PublicPEM(*key_);
  auto pb = cryptox::PemDecode(priv);
  ASSERT_TRUE(pb);
  EXPECT_EQ(pb->Type, "RSA PRIVATE KEY");
  const unsigned char* p = cryptox::Bytes(pb->Bytes);
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(pb->Bytes.size()));
  EXPECT_NE(p8, nullptr) << "private body is PKCS #8";
  PKCS8_PRIV_KEY_INFO_free(p8);
  auto ub = cryptox::PemDecode(pub);
  ASSERT_TRUE(ub);
  EXPECT_EQ(ub->Type, "RSA PUBLIC KEY");
  p = cryptox::Bytes(ub->Bytes);
  cryptox::UniqueEVPPKey spki(d2i_PUBKEY(nullptr, &p, long(ub->Bytes.size())));
  EXPECT_NE(spki, nullptr) << "public body is a SubjectPublicKeyInfo";
  EXPECT_EQ(key_->Key->Size(), 256);

  RSAKey with_headers{key_->Key, {{"kid", "k1"}, {"Created", "today"}}};
  const std::string headed = *PrivatePEM(with_headers);
  EXPECT_NE(headed.find("\nCreated: today\nkid: k1\n\n"), std::string::npos);
  EXPECT_EQ(cryptox::PemDecode(*PublicPEM(with_headers))->Headers.size(), 0u);
  EXPECT_EQ(PrivatePEM(RSAKey{}).error().Message(), "rsax: invalid key");
  EXPECT_EQ(PublicPEM(RSAKey{}).error().Message(), "rsax: invalid key");
}

TEST_F(RsaxTest, SignerAndVerifierOfOneKeyAgree) {
  auto signer = CreateSigner(*PrivatePEM(*key_));
  auto verifier = CreateVerifier(*PublicPEM(*key_));
  ASSERT_TRUE(signer && verifier);
  std::string data = "the signed bytes";
  const std::string sig = *(*signer)->Sign(data);
  EXPECT_EQ(sig.size(), 256u);
  EXPECT_TRUE((*verifier)->Verify(data, sig));
  data[3] ^= 1;
  auto bad = (*verifier)->Verify(data, sig);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "rsax: verify: rsa: verification error");

  auto other = GenerateSignKeys();
  ASSERT_TRUE(other);
  EXPECT_FALSE((*CreateVerifier(other->PublicPEM))->Verify("the signed bytes", sig));
}

// Signing and verification contexts are set up once per key and hash and shared: each hash keeps its own,
// and threads signing and verifying with one key at once neither disturb one another nor take a mismatch
// for a match. PKCS #1 v1.5 signatures are deterministic: every thread makes the same ones.
TEST_F(RsaxTest, OneKeySignsAndVerifiesEachHashFromManyThreads) {
  const PKey& key = *key_->Key;
  const Hash hashes[] = {Hash::kSHA256, Hash::kSHA384, Hash::kSHA512};
  std::vector<std::string> sigs;
  for (Hash h : hashes) sigs.push_back(*SignPKCS1v15(key, h, "data"));
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t h = 0; h < 3; ++h) {
          if (round % 5 == 0 && SignPKCS1v15(key, hashes[h], "data") != sigs[h]) ++wrong;
          if (!VerifyPKCS1v15(key, hashes[h], "data", sigs[h])) ++wrong;
          if (VerifyPKCS1v15(key, hashes[h], "date", sigs[h])) ++wrong;
          if (VerifyPKCS1v15(key, hashes[h], "data", sigs[(h + 1) % 3])) ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(RsaxTest, SignerAcceptsPkcs8AndPkcs1UnderAnyLabel) {
  const std::string pkcs1 = Der([](unsigned char** der) { return i2d_PrivateKey(key_->Key->native(), der); });
  const std::string pkcs8 = cryptox::PemDecode(*PrivatePEM(*key_))->Bytes;
  auto verifier = *CreateVerifier(*PublicPEM(*key_));
  for (const auto& pem : {Pem("PRIVATE KEY", pkcs8), Pem("RSA PRIVATE KEY", pkcs1), Pem("WHATEVER", pkcs1)}) {
    auto signer = CreateSigner(pem);
    ASSERT_TRUE(signer) << signer.error().Message();
    EXPECT_TRUE(verifier->Verify("x", *(*signer)->Sign("x")));
  }
}

TEST_F(RsaxTest, RefusesWhatIsNotAnRsaKey) {
  const auto [ec_priv, ec_pub] = ECKeyDer();
  // PKCS #1 RSAPublicKey, not a SubjectPublicKeyInfo.
  const std::string rsa_public_key =
      Der([](unsigned char** der) { return i2d_PublicKey(key_->Key->native(), der); });
  struct Case {
    std::string pem;
    std::string want;  // whole message, or its prefix when it ends with ": "
  };
  const Case signer_cases[] = {
      {"", "rsax: cannot create signer: the key is empty"},
      {"not pem", "rsax: cannot create signer: failed to decode private key"},
      {Pem("RSA PRIVATE KEY", "\x30\x03\x02\x01\x00"),
       "rsax: cannot create signer: rsax: cannot parse der: "},
      {Pem("PRIVATE KEY", ec_priv), "rsax: cannot create signer: invalid private key"},
  };
  for (const auto& c : signer_cases) {
    auto got = CreateSigner(c.pem);
    ASSERT_FALSE(got) << c.want;
    EXPECT_TRUE(c.want.ends_with(": ") ? got.error().Message().starts_with(c.want)
                                       : got.error().Message() == c.want)
        << got.error().Message();
  }
  const Case verifier_cases[] = {
      {"", "rsax: cannot create verifier: the key is empty"},
      {"not pem", "rsax: cannot create verifier: failed to decode public key"},
      {Pem("RSA PUBLIC KEY", rsa_public_key), "rsax: cannot create verifier: "},
      {Pem("PUBLIC KEY", ec_pub), "rsax: cannot create verifier: invalid public key"},
  };
  for (const auto& c : verifier_cases) {
    auto got = CreateVerifier(c.pem);
    ASSERT_FALSE(got) << c.want;
    EXPECT_TRUE(c.want.ends_with(": ") ? got.error().Message().starts_with(c.want)
                                       : got.error().Message() == c.want)
        << got.error().Message();
  }
  EXPECT_EQ(ParsePrivateDER("").error().Message(), "rsax: empty der");
}

}  // namespace
}  // namespace sevrane::rsax
