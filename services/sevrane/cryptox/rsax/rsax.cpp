/*
 * Makes, reads, writes and uses RSA keys for PKCS #1 v1.5 signatures, with OpenSSL doing the
 * arithmetic. A PEM text passes through PemDecode and a DER parser into a shared PKey, which a
 * signer or verifier then holds for its lifetime. Signing and verifying ask the key for a context
 * prepared for the hash, copy it through OneShot and finish on the copy. The prepared contexts are
 * filled in atomically on first use, so callers take no lock for them.
 */
#include "sevrane/cryptox/rsax/rsax.h"

#include <algorithm>
#include <atomic>

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "platform/format.h"
#include "sevrane/cryptox/openssl.h"
#include "sevrane/cryptox/pem.h"

namespace sevrane::rsax {

using cryptox::Bytes;
using cryptox::TakeOpenSSLError;
using platform::Failf;
using platform::Result;

// Caches the contexts set up for a key, so that the set-up is paid once per hash and direction.
// The numeric value of Hash is the index, so it must stay within 0 to 2. A slot is null until
// Prepare fills it and is not replaced afterwards.
struct PKey::Prepared {
  // By Hash, made on first use.
  std::atomic<EVP_MD_CTX*> verify[3] = {};
  std::atomic<EVP_MD_CTX*> sign[3] = {};
  ~Prepared() {
    for (auto& ctx : verify) EVP_MD_CTX_free(ctx.load());
    for (auto& ctx : sign) EVP_MD_CTX_free(ctx.load());
  }
};

// Takes ownership of key, so callers must not free it. is_private is taken from the caller and not
// checked against the key.
PKey::PKey(evp_pkey_st* key, bool is_private)
    : key_(key, EVP_PKEY_free), private_(is_private), prepared_(std::make_shared<Prepared>()) {}

// RSA-PSS keys have an id of their own and do not count as RSA here.
bool PKey::IsRSA() const {
  return EVP_PKEY_get_base_id(key_.get()) == EVP_PKEY_RSA;
}

// For RSA this is the modulus length in bytes, which is also the signature length: 256 for a
// 2048-bit key.
int PKey::Size() const {
  return EVP_PKEY_get_size(key_.get());
}

namespace {

const EVP_MD* Digest(Hash hash) {
  switch (hash) {
    case Hash::kSHA384:
      return EVP_sha384();
    case Hash::kSHA512:
      return EVP_sha512();
    case Hash::kSHA256:
      break;
  }
  return EVP_sha256();
}

// Tests for null first, since a default RSAKey may hold no key. PublicPEM uses it too, so even the
// public half is written only from a private key.
bool IsRSAPrivate(const RSAKey& key) {
  return key.Key != nullptr && key.Key->IsPrivate() && key.Key->IsRSA();
}

// Fixes the hash to SHA-256, as StdVerifier does; the two must change together or signatures stop
// verifying.
class StdSigner final : public Signer {
 public:
  explicit StdSigner(std::shared_ptr<const PKey> key) : key_(std::move(key)) {}
  Result<std::string> Sign(std::string_view data) const override {
    auto sig = SignPKCS1v15(*key_, Hash::kSHA256, data);
    if (!sig) return Failf("rsax: sign: %v", sig.error());
    return sig;
  }

 private:
  std::shared_ptr<const PKey> key_;
};

class StdVerifier final : public Verifier {
 public:
  explicit StdVerifier(std::shared_ptr<const PKey> key) : key_(std::move(key)) {}
  Result<void> Verify(std::string_view data, std::string_view signature) const override {
    auto ok = VerifyPKCS1v15(*key_, Hash::kSHA256, data, signature);
    if (!ok) return Failf("rsax: verify: %v", ok.error());
    return {};
  }

 private:
  std::shared_ptr<const PKey> key_;
};

}  // namespace

Result<Keys> GenerateSignKeys() {
  RSAKey key = PLATFORM_TRY(GenerateRSAKey(2048));
  Keys keys;
  keys.PrivatePEM = PLATFORM_TRY(PrivatePEM(key));
  keys.PublicPEM = PLATFORM_TRY(PublicPEM(key));
  return keys;
}

Result<RSAKey> GenerateRSAKey(int bits) {
  cryptox::UniqueEVPPKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  // The order matters: the size and the number of primes can be set only once key generation has
  // been initialised on the context.
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 2) <= 0 || EVP_PKEY_generate(ctx.get(), &pkey) <= 0) {
    return Failf("rsax: cannot generate keys: %v", TakeOpenSSLError("key generation failed"));
  }
  return RSAKey{std::make_shared<const PKey>(pkey, true), {}};
}

// The body is PKCS #8 under the label "RSA PRIVATE KEY". CreateSigner reads it back because it
// ignores the label and ParsePrivateDER tries PKCS #8 first.
Result<std::string> PrivatePEM(const RSAKey& key) {
  if (!IsRSAPrivate(key)) return Failf("rsax: invalid key");
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key.Key->native());
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer and the caller frees it. A failed conversion gives
  // -1 and so shares the error path below.
  const int len = p8 == nullptr ? -1 : i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (len <= 0) return Failf("rsax: cannot marshal private key: %v", TakeOpenSSLError("encoding failed"));
  cryptox::PemBlock block{"RSA PRIVATE KEY", key.Headers, std::string(reinterpret_cast<char*>(der), len)};
  // Wipes the private bytes before releasing them; the public encoding needs only OPENSSL_free.
  OPENSSL_clear_free(der, len);
  return cryptox::PemEncode(block);
}

Result<std::string> PublicPEM(const RSAKey& key) {
  if (!IsRSAPrivate(key)) return Failf("rsax: invalid key");
  unsigned char* der = nullptr;
  // Writes a SubjectPublicKeyInfo, the form that CreateVerifier expects, rather than the bare PKCS
  // #1 numbers.
  const int len = i2d_PUBKEY(key.Key->native(), &der);
  if (len <= 0) return Failf("rsax: cannot marshal public key: %v", TakeOpenSSLError("encoding failed"));
  cryptox::PemBlock block{"RSA PUBLIC KEY", {}, std::string(reinterpret_cast<char*>(der), len)};
  OPENSSL_free(der);
  return cryptox::PemEncode(block);
}

// Tries PKCS #8, then PKCS #1. The first form can carry other algorithms, so a caller that needs
// RSA must test IsRSA on the result, as CreateSigner does.
Result<std::shared_ptr<const PKey>> ParsePrivateDER(std::string_view der) {
  if (der.empty()) return Failf("rsax: empty der");
  const unsigned char* p = Bytes(der);
  if (PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(der.size()))) {
    EVP_PKEY* pkey = EVP_PKCS82PKEY(p8);
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (pkey != nullptr) {
      ERR_clear_error();
      return std::make_shared<const PKey>(pkey, true);
    }
  }
  // TakeOpenSSLError reports the oldest error, so without this the message would give the PKCS #8
  // failure instead of the PKCS #1 one.
  ERR_clear_error();
  // The first decoder may have moved p past the structure it read, so the second attempt starts
  // again from the beginning.
  p = Bytes(der);
  EVP_PKEY* pkey = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(der.size()));
  if (pkey == nullptr) {
    return Failf("rsax: cannot parse der: %v", TakeOpenSSLError("not a PKCS #1 RSA private key"));
  }
  return std::make_shared<const PKey>(pkey, true);
}

Result<std::string> MarshalPKCS1PrivateKey(const PKey& key) {
  if (!key.IsPrivate() || !key.IsRSA()) return Failf("rsax: invalid key");
  unsigned char* der = nullptr;
  const int len = i2d_PrivateKey(key.native(), &der);
  if (len <= 0) return Failf("rsax: cannot marshal private key: %v", TakeOpenSSLError("encoding failed"));
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_clear_free(der, len);
  return out;
}

// Returns both numbers as big-endian bytes without leading zeros, the form NewPublicKey takes:
// exponent 65537 becomes the three bytes 01 00 01.
Result<PublicNumbers> PublicNumbersOf(const PKey& key) {
  if (!key.IsRSA()) return Failf("rsax: not an RSA key");
  const auto param = [&key](const char* name) -> Result<std::string> {
    BIGNUM* raw = nullptr;
    // A null raw makes OpenSSL allocate the number, which bn then owns.
    if (EVP_PKEY_get_bn_param(key.native(), name, &raw) <= 0) {
      return Failf("rsax: cannot read public key: %v", TakeOpenSSLError("no parameter"));
    }
    cryptox::UniqueBN bn(raw);
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn.get())), '\0');
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
  };
  PublicNumbers numbers;
  numbers.Modulus = PLATFORM_TRY(param(OSSL_PKEY_PARAM_RSA_N));
  numbers.Exponent = PLATFORM_TRY(param(OSSL_PKEY_PARAM_RSA_E));
  return numbers;
}

// The bytes 01 00 01 give "65537" and empty input gives "0"; an empty result therefore means that
// OpenSSL failed.
std::string Decimal(std::string_view bigEndian) {
  cryptox::UniqueBN bn(BN_bin2bn(Bytes(bigEndian), static_cast<int>(bigEndian.size()), nullptr));
  char* text = bn == nullptr ? nullptr : BN_bn2dec(bn.get());
  if (text == nullptr) return {};
  std::string out(text);
  OPENSSL_free(text);
  return out;
}

Result<std::unique_ptr<Signer>> CreateSigner(std::string_view pem) {
  if (pem.empty()) return Failf("rsax: cannot create signer: the key is empty");
  // Only the first well-formed block is tried; later blocks in the text are not looked at.
  auto block = cryptox::PemDecode(pem);
  if (!block) return Failf("rsax: cannot create signer: failed to decode private key");
  auto key = ParsePrivateDER(block->Bytes);
  if (!key) return Failf("rsax: cannot create signer: %v", key.error());
  if (!(*key)->IsRSA()) return Failf("rsax: cannot create signer: invalid private key");
  return std::make_unique<StdSigner>(std::move(*key));
}

Result<std::unique_ptr<Verifier>> CreateVerifier(std::string_view pem) {
  if (pem.empty()) return Failf("rsax: cannot create verifier: the key is empty");
  auto block = cryptox::PemDecode(pem);
  if (!block) return Failf("rsax: cannot create verifier: failed to decode public key");
  const unsigned char* p = Bytes(block->Bytes);
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, long(block->Bytes.size()));
  if (pkey == nullptr) {
    return Failf("rsax: cannot create verifier: %v", TakeOpenSSLError("not a PKIX public key"));
  }
  auto key = std::make_shared<const PKey>(pkey, false);
  if (!key->IsRSA()) return Failf("rsax: cannot create verifier: invalid public key");
  return std::make_unique<StdVerifier>(std::move(key));
}

namespace {

// The context in slot, set up by init (EVP_DigestSignInit or EVP_DigestVerifyInit) with PKCS #1 v1.5 padding
// on the first call; nullptr when OpenSSL refuses.
template <class Init>
const EVP_MD_CTX* Prepare(std::atomic<EVP_MD_CTX*>& slot, const Init& init) {
  // The acquire pairs with the release in the exchange below, so a thread that sees the pointer
  // also sees the finished set-up. A failed set-up leaves the slot null, and the next call tries
  // again.
  if (EVP_MD_CTX* ctx = slot.load(std::memory_order_acquire)) return ctx;
  cryptox::UniqueEVPMDCtx made(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (made == nullptr || init(made.get(), &pctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0) {
    return nullptr;
  }
  EVP_MD_CTX* expected = nullptr;
  // Of several threads racing here one stores its context. For the others the exchange puts the
  // winner's pointer in expected, and made frees their own copy on return.
  if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return made.release();
  return expected;  // another thread made it first
}

// A copy of prepared for one signature or verification; its final step need not keep it reusable.
cryptox::UniqueEVPMDCtx OneShot(const EVP_MD_CTX* prepared) {
  cryptox::UniqueEVPMDCtx ctx(EVP_MD_CTX_new());
  // A null from Prepare is passed on as null, so callers test only this result.
  if (prepared == nullptr || ctx == nullptr || EVP_MD_CTX_copy_ex(ctx.get(), prepared) <= 0) return nullptr;
  EVP_MD_CTX_set_flags(ctx.get(), EVP_MD_CTX_FLAG_FINALISE);
  return ctx;
}

}  // namespace

const evp_md_ctx_st* PKey::verifyContext(Hash hash) const {
  return Prepare(prepared_->verify[static_cast<int>(hash)], [&](EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx) {
    return EVP_DigestVerifyInit(ctx, pctx, Digest(hash), nullptr, key_.get());
  });
}

const evp_md_ctx_st* PKey::signContext(Hash hash) const {
  return Prepare(prepared_->sign[static_cast<int>(hash)], [&](EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx) {
    return EVP_DigestSignInit(ctx, pctx, Digest(hash), nullptr, key_.get());
  });
}

Result<std::string> SignPKCS1v15(const PKey& key, Hash hash, std::string_view data) {
  const auto ctx = OneShot(key.signContext(hash));
  // len goes in as the buffer's capacity and comes out as the length written. A size of zero or
  // less becomes 0 and is refused below.
  std::size_t len = static_cast<std::size_t>(std::max(key.Size(), 0));
  std::string sig(len, '\0');
  if (ctx == nullptr || len == 0 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, Bytes(data), data.size()) <= 0) {
    return Failf("%s", TakeOpenSSLError("signing failed"));
  }
  sig.resize(len);
  return sig;
}

Result<void> VerifyPKCS1v15(const PKey& key, Hash hash, std::string_view data, std::string_view signature) {
  const auto ctx = OneShot(key.verifyContext(hash));
  if (ctx == nullptr) return Failf("%s", TakeOpenSSLError("verification failed"));
  // Takes the data itself, not its digest. Only 1 means a match; a mismatch and an internal error
  // give the same message, and the queue is cleared because its text is not used.
  const int rc = EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(data), data.size());
  ERR_clear_error();
  if (rc != 1) return Failf("rsa: verification error");
  return {};
}

// Builds a key from big-endian numbers, the reverse of PublicNumbersOf. Empty input reads as zero
// and is refused.
Result<std::shared_ptr<const PKey>> NewPublicKey(std::string_view modulus, std::string_view exponent) {
  cryptox::UniqueBN n(BN_bin2bn(Bytes(modulus), int(modulus.size()), nullptr));
  cryptox::UniqueBN e(BN_bin2bn(Bytes(exponent), int(exponent.size()), nullptr));
  if (n == nullptr || e == nullptr || BN_is_zero(n.get()) || BN_is_zero(e.get())) {
    return Failf("rsa: invalid public key");
  }
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
  // The builder refers to n and e until this call copies them into params, so both must live until
  // here and the builder can go right after.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  OSSL_PARAM_BLD_free(bld);
  cryptox::UniqueEVPPKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  const bool ok = params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) > 0 &&
                  EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) > 0;
  // Released before ok is tested, so that both outcomes free it.
  OSSL_PARAM_free(params);
  if (!ok) return Failf("rsa: invalid public key: %v", TakeOpenSSLError("cannot build key"));
  return std::make_shared<const PKey>(pkey, false);
}

}  // namespace sevrane::rsax
