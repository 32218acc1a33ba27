#include "quorvane/internal/cryptox/cert_pool.h"

#include <memory>
#include <optional>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace quorvane::cryptox {

namespace {

struct OpenSSLFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
using OpenSSLString = std::unique_ptr<char, OpenSSLFree>;
using OpenSSLBytes = std::unique_ptr<unsigned char, OpenSSLFree>;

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

std::optional<std::string> PinOfDER(const unsigned char* der, long len) {
  const unsigned char* p = der;
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, len), X509_free);
  if (!cert) return std::nullopt;
  unsigned char* spki = nullptr;
  int spki_len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
  if (spki_len <= 0) return std::nullopt;
  OpenSSLBytes owned(spki);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(spki, static_cast<std::size_t>(spki_len), digest, &digest_len, EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  return Hex(digest, digest_len);
}

}  // namespace

bool CertPool::AppendCertsFromPEM(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  if (!bio) return false;
  bool added = false;
  while (BIO_eof(bio.get()) == 0) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      // A broken block is passed over like any unusable one; only running out of blocks ends the scan.
      bool no_more = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
      ERR_clear_error();
      if (no_more) break;
      continue;
    }
    OpenSSLString owned_name(name), owned_header(header);
    OpenSSLBytes owned_data(data);
    if (std::string_view(name) != "CERTIFICATE" || (header != nullptr && header[0] != '\0')) continue;
    if (auto pin = PinOfDER(data, len)) {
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
