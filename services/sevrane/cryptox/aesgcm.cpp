#include "sevrane/cryptox/aesgcm.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include <openssl/crypto.h>

#include "platform/format.h"
#include "platform/text.h"
#include "sevrane/cryptox/openssl.h"

namespace sevrane::cryptox {

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using UniqueCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, OpenSSLDeleter<EVP_CIPHER_CTX_free>>;

// AES-128, -192 and -256 in GCM mode, fetched from the provider once: a cipher named per call is fetched
// again on every initialisation, under the provider's locks.
const EVP_CIPHER* FetchedGCM(std::size_t key_size) {
  static const auto fetch = [](const char* name, const EVP_CIPHER* fallback) -> const EVP_CIPHER* {
    const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    return c != nullptr ? c : fallback;
  };
  static const EVP_CIPHER* const k128 = fetch("AES-128-GCM", EVP_aes_128_gcm());
  static const EVP_CIPHER* const k192 = fetch("AES-192-GCM", EVP_aes_192_gcm());
  static const EVP_CIPHER* const k256 = fetch("AES-256-GCM", EVP_aes_256_gcm());
  return key_size == 16 ? k128 : key_size == 24 ? k192 : k256;
}

platform::Result<const EVP_CIPHER*> Cipher(std::string_view key, std::string_view nonce) {
  if (nonce.size() != kNonceSize) return platform::Failf("cipher: incorrect nonce length given to GCM");
  switch (key.size()) {
    case 16:
    case 24:
    case 32:
      return FetchedGCM(key.size());
    default:
      return platform::Failf("crypto/aes: invalid key size %d", key.size());
  }
}

// A context of this thread's for one direction, kept keyed with the last key it had: a call with the same
// key only sets the nonce, which starts a new message; any other key is set afresh. A failed call forgets
// the key, so the next one sets it again. The copy of the key is wiped when it is replaced and with the
// thread.
class KeptContext {
 public:
  ~KeptContext() { Forget(); }

  // The context ready for a message under key and nonce, or null.
  EVP_CIPHER_CTX* Start(const EVP_CIPHER* cipher, std::string_view key, std::string_view nonce, bool encrypt) {
    if (!ctx_) ctx_.reset(EVP_CIPHER_CTX_new());
    if (!ctx_) return nullptr;
    const bool same = cipher_ == cipher && key.size() == key_size_ && SameKey(key);
    if (!same) Forget();
    const int ok = EVP_CipherInit_ex(ctx_.get(), same ? nullptr : cipher, nullptr, same ? nullptr : Bytes(key),
                                     Bytes(nonce), encrypt ? 1 : 0);
    if (ok != 1) return nullptr;
    if (!same) {
      std::memcpy(key_, key.data(), key.size());
      key_size_ = key.size();
      cipher_ = cipher;
    }
    return ctx_.get();
  }
  // Compares key with the kept one in constant time, eight bytes at a time (the sizes are multiples of 8).
  bool SameKey(std::string_view key) const {
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < key.size(); i += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, key_ + i, 8);
      std::memcpy(&b, key.data() + i, 8);
      diff |= a ^ b;
    }
    return diff == 0;
  }
  void Forget() {
    OPENSSL_cleanse(key_, sizeof key_);
    key_size_ = 0;
    cipher_ = nullptr;
  }

 private:
  UniqueCipherCtx ctx_;
  const EVP_CIPHER* cipher_ = nullptr;
  unsigned char key_[32] = {};
  std::size_t key_size_ = 0;
};

KeptContext& Kept(bool encrypt) {
  thread_local KeptContext sealing, opening;
  return encrypt ? sealing : opening;
}

// Sizes past INT_MAX never reach OpenSSL's int lengths.
bool TooLong(std::string_view a, std::string_view b) { return a.size() > INT_MAX / 2 || b.size() > INT_MAX / 2; }

}  // namespace

namespace {

// Opens the sealed bytes (ciphertext, then tag) into out, which may be sealed's own bytes: the plain bytes'
// count, or the authentication failure, out wiped.
platform::Result<std::size_t> OpenTo(std::string_view key, std::string_view nonce, std::string_view sealed,
                                     std::string_view additional_data, char* out) {
  const EVP_CIPHER* cipher = PLATFORM_TRY(Cipher(key, nonce));
  // Made only on failure: an error value costs an allocation.
  const auto auth = [] { return platform::Error::New("cipher: message authentication failed"); };
  if (sealed.size() < kTagSize || TooLong(sealed, additional_data)) return platform::Fail(auth());
  const std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
  unsigned char tag[kTagSize];
  std::memcpy(tag, sealed.data() + body.size(), kTagSize);
  KeptContext& kept = Kept(false);
  EVP_CIPHER_CTX* ctx = kept.Start(cipher, key, nonce, false);
  auto* o = reinterpret_cast<unsigned char*>(out);
  int n = 0, last = 0;
  const bool ok =
      ctx != nullptr &&
      (additional_data.empty() || EVP_DecryptUpdate(ctx, nullptr, &n, Bytes(additional_data),
                                                    static_cast<int>(additional_data.size())) == 1) &&
      EVP_DecryptUpdate(ctx, o, &n, Bytes(body), static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx, o + n, &last) == 1;
  if (!ok) {
    ERR_clear_error();
    kept.Forget();
    OPENSSL_cleanse(out, body.size());
    return platform::Fail(auth());
  }
  return static_cast<std::size_t>(n + last);
}

}  // namespace

platform::Result<std::string> AESGCMOpen(std::string_view key, std::string_view nonce,
                                         std::string_view sealed, std::string_view additional_data) {
  std::string out;
  platform::text::GrowUninitialized(out, sealed.size() < kTagSize ? 0 : sealed.size() - kTagSize);
  out.resize(PLATFORM_TRY(OpenTo(key, nonce, sealed, additional_data, out.data())));
  return out;
}

platform::Result<void> AESGCMOpenInPlace(std::string_view key, std::string_view nonce, std::string& sealed,
                                         std::string_view additional_data) {
  auto n = OpenTo(key, nonce, sealed, additional_data, sealed.data());
  if (!n) {
    sealed.clear();
    return platform::Fail(n.error());
  }
  sealed.resize(*n);
  return {};
}

platform::Result<void> AESGCMSealTo(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                    std::string_view additional_data, char* out) {
  const EVP_CIPHER* cipher = PLATFORM_TRY(Cipher(key, nonce));
  if (TooLong(plaintext, additional_data)) return platform::Failf("cipher: message too large for GCM");
  KeptContext& kept = Kept(true);
  EVP_CIPHER_CTX* ctx = kept.Start(cipher, key, nonce, true);
  int n = 0, last = 0;
  auto* o = reinterpret_cast<unsigned char*>(out);
  const bool ok = ctx != nullptr &&
                  (additional_data.empty() ||
                   EVP_EncryptUpdate(ctx, nullptr, &n, Bytes(additional_data),
                                     static_cast<int>(additional_data.size())) == 1) &&
                  EVP_EncryptUpdate(ctx, o, &n, Bytes(plaintext), static_cast<int>(plaintext.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx, o + n, &last) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, o + n + last) == 1;
  if (!ok) {
    kept.Forget();
    return platform::Failf("cipher: %s", TakeOpenSSLError("encryption failed"));
  }
  return {};
}

platform::Result<std::string> AESGCMSeal(std::string_view key, std::string_view nonce,
                                         std::string_view plaintext, std::string_view additional_data) {
  std::string out;
  platform::text::GrowUninitialized(out, plaintext.size() + kTagSize);
  PLATFORM_TRY(AESGCMSealTo(key, nonce, plaintext, additional_data, out.data()));
  return out;
}

}  // namespace sevrane::cryptox
