#include "quorvane/internal/cryptox/cert_pool.h"

#include <optional>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "sevrane/cryptox/openssl.h"
#include "sevrane/cryptox/pem.h"

namespace quorvane::cryptox {

namespace {

std::string Hex(const unsigned char* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

std::optional<std::string> PinOfDER(const std::string& der) {
  const unsigned char* p = sevrane::cryptox::Bytes(der);
  sevrane::cryptox::UniqueX509 cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return std::nullopt;
  unsigned char* spki = nullptr;
  const int spki_len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
  if (spki_len <= 0) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  const bool ok =
      EVP_Digest(spki, static_cast<std::size_t>(spki_len), digest, &digest_len, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(spki);
  if (!ok) return std::nullopt;
  return Hex(digest, digest_len);
}

}  // namespace

std::vector<std::string> CertificateBlocks(std::string_view pem) {
  std::vector<std::string> out;
  std::string_view rest = pem;
  while (auto block = sevrane::cryptox::PemDecode(rest, &rest)) {
    if (block->Type == "CERTIFICATE" && block->Headers.empty()) out.push_back(std::move(block->Bytes));
  }
  return out;
}

bool CertPool::AppendCertsFromPEM(std::string_view pem) {
  bool added = false;
  for (const auto& der : CertificateBlocks(pem)) {
    if (auto pin = PinOfDER(der)) {
      pins_.push_back(std::move(*pin));
      added = true;
    }
  }
  ERR_clear_error();
  return added;
}

std::string CertPool::GetPubkeySha256() const {
  std::string out;
  for (const auto& pin : pins_) {
    if (!out.empty()) out.push_back('+');
    out += pin;
  }
  return out;
}

}  // namespace quorvane::cryptox
