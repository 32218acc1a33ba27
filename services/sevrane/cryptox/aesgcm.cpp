#include "sevrane/cryptox/aesgcm.h"

#include <climits>

#include "platform/format.h"
#include "sevrane/cryptox/openssl.h"

namespace sevrane::cryptox {

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using UniqueCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, OpenSSLDeleter<EVP_CIPHER_CTX_free>>;

platform::Result<const EVP_CIPHER*> Cipher(std::string_view key, std::string_view nonce) {
  if (nonce.size() != kNonceSize) return platform::Failf("cipher: incorrect nonce length given to GCM");
  switch (key.size()) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      return platform::Failf("crypto/aes: invalid key size %d", key.size());
  }
}

// Sizes past INT_MAX never reach OpenSSL's int lengths.
bool TooLong(std::string_view a, std::string_view b) { return a.size() > INT_MAX / 2 || b.size() > INT_MAX / 2; }

}  // namespace

platform::Result<std::string> AESGCMOpen(std::string_view key, std::string_view nonce, std::string_view sealed,
                                         std::string_view additional_data) {
  const EVP_CIPHER* cipher = PLATFORM_TRY(Cipher(key, nonce));
  // Made only on failure: an error value costs an allocation.
  const auto auth = [] { return platform::Error::New("cipher: message authentication failed"); };
  if (sealed.size() < kTagSize || TooLong(sealed, additional_data)) return platform::Fail(auth());
  const std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
  std::string tag(sealed.substr(body.size()));
  UniqueCipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string out(body.size(), '\0');
  int n = 0, last = 0;
  const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, Bytes(key), Bytes(nonce)) == 1 &&
                  (additional_data.empty() ||
                   EVP_DecryptUpdate(ctx.get(), nullptr, &n, Bytes(additional_data),
                                     static_cast<int>(additional_data.size())) == 1) &&
                  EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, Bytes(body),
                                    static_cast<int>(body.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &last) == 1;
  ERR_clear_error();
  if (!ok) return platform::Fail(auth());
  out.resize(static_cast<std::size_t>(n + last));
  return out;
}

platform::Result<std::string> AESGCMSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                         std::string_view additional_data) {
  const EVP_CIPHER* cipher = PLATFORM_TRY(Cipher(key, nonce));
  if (TooLong(plaintext, additional_data)) return platform::Failf("cipher: message too large for GCM");
  UniqueCipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string out(plaintext.size() + kTagSize, '\0');
  int n = 0, last = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, Bytes(key), Bytes(nonce)) == 1 &&
                  (additional_data.empty() ||
                   EVP_EncryptUpdate(ctx.get(), nullptr, &n, Bytes(additional_data),
                                     static_cast<int>(additional_data.size())) == 1) &&
                  EVP_EncryptUpdate(ctx.get(), o, &n, Bytes(plaintext), static_cast<int>(plaintext.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx.get(), o + n, &last) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + n + last) == 1;
  if (!ok) return platform::Failf("cipher: %s", TakeOpenSSLError("encryption failed"));
  out.resize(static_cast<std::size_t>(n + last) + kTagSize);
  return out;
}

}  // namespace sevrane::cryptox
