/*
 * Turns PEM texts into OpenSSL objects and checks them: key pairs, trust pools and public-key
 * pins. ParseCertificates is the base of CheckKeyPair and PoolOf, while PubkeyPin and CheckPins
 * work on single DER certificates. OpenSSL keeps its errors in a queue per thread, so the
 * functions empty it after calls that may fail, lest a later caller read a stale error.
 */
#include "sevrane/netx/httpx/detail/certs.h"

#include <openssl/pem.h>
#include <openssl/sha.h>

#include "platform/format.h"
#include "sevrane/cryptox/pem.h"

namespace sevrane::httpx {

using platform::Failf;
using platform::Result;

std::vector<cryptox::UniqueX509> ParseCertificates(std::string_view pem, std::vector<std::string>* invalid) {
  std::vector<cryptox::UniqueX509> out;
  std::string_view rest = pem;
  while (auto block = cryptox::PemDecode(rest, &rest)) {
    if (block->Type != "CERTIFICATE") continue;
    const unsigned char* p = cryptox::Bytes(block->Bytes);
    cryptox::UniqueX509 cert(d2i_X509(nullptr, &p, long(block->Bytes.size())));
    // d2i_X509 moves p past what it read, so a block with bytes left over after the certificate
    // counts as invalid too.
    const bool whole = cert != nullptr && p == cryptox::Bytes(block->Bytes) + block->Bytes.size();
    ERR_clear_error();
    if (whole) {
      out.push_back(std::move(cert));
    } else if (invalid != nullptr) {
      invalid->push_back(std::move(block->Bytes));
    }
  }
  return out;
}

Result<void> CheckKeyPair(std::string_view cert_pem, std::string_view key_pem) {
  const auto chain = ParseCertificates(cert_pem);
  if (chain.empty()) return Failf("tls: failed to find any PEM data in certificate input");
  cryptox::UniqueBIO bio(BIO_new_mem_buf(key_pem.data(), int(key_pem.size())));
  // An empty pass phrase: an encrypted key fails instead of prompting on the terminal.
  cryptox::UniqueEVPPKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
  ERR_clear_error();
  if (key == nullptr) return Failf("tls: failed to find any PEM data in key input");
  // Only the first certificate is compared with the key, so the leaf must come before its
  // intermediates.
  if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
    ERR_clear_error();
    return Failf("tls: private key does not match public key");
  }
  return {};
}

cryptox::UniqueX509Store PoolOf(const std::vector<std::string>& pems, int* added) {
  cryptox::UniqueX509Store store(X509_STORE_new());
  *added = 0;
  for (const auto& pem : pems) {
    for (auto& cert : ParseCertificates(pem)) {
      // The store takes its own reference, so the certificate outlives the temporary vector.
      if (X509_STORE_add_cert(store.get(), cert.get()) == 1) ++*added;
    }
  }
  ERR_clear_error();
  return store;
}

Result<std::string> PubkeyPin(std::string_view certificate_der) {
  const unsigned char* p = cryptox::Bytes(certificate_der);
  cryptox::UniqueX509 cert(d2i_X509(nullptr, &p, long(certificate_der.size())));
  if (cert == nullptr) return Failf("x509: %s", cryptox::TakeOpenSSLError("malformed certificate"));
  unsigned char* spki = nullptr;
  // With a null spki, OpenSSL allocates the output buffer itself, hence the OPENSSL_free once the
  // digest is taken.
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
  if (len <= 0) return Failf("x509: %s", cryptox::TakeOpenSSLError("malformed public key"));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(spki, std::size_t(len), digest);
  OPENSSL_free(spki);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : digest) {
    // High half first: the byte 0xaf gives "af", and the 32 bytes give 64 characters.
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

Result<void> CheckPins(std::string_view pins, const std::vector<std::string>& chain) {
  for (const auto& der : chain) {
    // A certificate that does not parse ends the check with its error, even if a later one would
    // match.
    const std::string pin = PLATFORM_TRY(PubkeyPin(der));
    for (std::string_view rest = pins;;) {
      const auto plus = rest.find('+');
      // The comparison is exact. For "aa+bb" the first pass compares "aa" and drops three
      // characters, the second compares "bb", finds no further "+" and moves to the next
      // certificate.
      if (rest.substr(0, plus) == pin) return {};
      if (plus == std::string_view::npos) break;
      rest.remove_prefix(plus + 1);
    }
  }
  return Failf("httpx: peer public key mismatch");
}

}  // namespace sevrane::httpx
