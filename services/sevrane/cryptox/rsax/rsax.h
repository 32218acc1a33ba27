// RSA key pairs, their PEM forms and RSASSA-PKCS1-v1_5 signers and verifiers.
//
// The PEM forms are read by other programs and are fixed: the private key is PKCS #8 under the label
// "RSA PRIVATE KEY" (with the key's headers), the public key a PKIX SubjectPublicKeyInfo under the label
// "RSA PUBLIC KEY".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

struct evp_pkey_st;
struct evp_md_ctx_st;

namespace sevrane::rsax {

enum class Hash { kSHA256, kSHA384, kSHA512 };

// A key value of any type: a private key (which holds its public half) or a public key alone.
class PKey {
 public:
  // Takes over one reference of key.
  PKey(evp_pkey_st* key, bool is_private);
  bool IsPrivate() const { return private_; }
  bool IsRSA() const;
  // The modulus size in bytes.
  int Size() const;
  evp_pkey_st* native() const { return key_.get(); }
  // A context set up once to verify RSASSA-PKCS1-v1_5 signatures with this key and hash, for verifiers to
  // copy instead of setting up their own; nullptr when OpenSSL refuses (its error left on the queue).
  const evp_md_ctx_st* verifyContext(Hash hash) const;
  // The same for RSASSA-PKCS1-v1_5 signatures, for signers to copy; nullptr as well for a public key.
  const evp_md_ctx_st* signContext(Hash hash) const;

 private:
  struct Prepared;
  std::shared_ptr<evp_pkey_st> key_;
  bool private_;
  std::shared_ptr<Prepared> prepared_;
};

struct Keys {
  std::string PrivatePEM;
  std::string PublicPEM;
};

struct RSAKey {
  std::shared_ptr<const PKey> Key;
  std::map<std::string, std::string> Headers;
};

class Signer {
 public:
  virtual ~Signer() = default;
  virtual platform::Result<std::string> Sign(std::string_view data) const = 0;
};

class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual platform::Result<void> Verify(std::string_view data, std::string_view signature) const = 0;
};

platform::Result<Keys> GenerateSignKeys();
platform::Result<RSAKey> GenerateRSAKey(int bits);
platform::Result<std::string> PrivatePEM(const RSAKey& key);
platform::Result<std::string> PublicPEM(const RSAKey& key);
// PKCS #8 or PKCS #1 DER.
platform::Result<std::shared_ptr<const PKey>> ParsePrivateDER(std::string_view der);
// The PKCS #1 RSAPrivateKey DER of a private RSA key.
platform::Result<std::string> MarshalPKCS1PrivateKey(const PKey& key);

platform::Result<std::unique_ptr<Signer>> CreateSigner(std::string_view pem);
platform::Result<std::unique_ptr<Verifier>> CreateVerifier(std::string_view pem);

// The primitives under the signers, also used for JWT signatures.
platform::Result<std::string> SignPKCS1v15(const PKey& key, Hash hash, std::string_view data);
// Fails with "rsa: verification error" when the signature does not match.
platform::Result<void> VerifyPKCS1v15(const PKey& key, Hash hash, std::string_view data,
                                      std::string_view signature);

// The big-endian bytes of an RSA key's modulus and public exponent.
struct PublicNumbers {
  std::string Modulus;
  std::string Exponent;
};
// Fails with "rsax: not an RSA key" for a key of another type.
platform::Result<PublicNumbers> PublicNumbersOf(const PKey& key);
// A big-endian unsigned integer written in decimal digits.
std::string Decimal(std::string_view bigEndian);

// An RSA public key from its big-endian modulus and exponent.
platform::Result<std::shared_ptr<const PKey>> NewPublicKey(std::string_view modulus,
                                                           std::string_view exponent);

}  // namespace sevrane::rsax
