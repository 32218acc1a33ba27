#include "sevrane/aesgcm/aesgcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <optional>

#include "platform/format.h"
#include "sevrane/cryptox/aesgcm.h"
#include "sevrane/cryptox/base64.h"

namespace sevrane::aesgcm {

const platform::Error ErrKeyNotFound = platform::Error::New("aesgcm: cannot find encryption key by ID");

namespace {

constexpr std::string_view kAlgorithm = "AES-256-GCM";
constexpr std::size_t kIDSize = 6;

platform::Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return platform::Failf("random source failed");
  }
  return out;
}

std::string KeyID(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::size_t i = 0; id.size() < kIDSize; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0xf];
  }
  return id;
}

// The four "$"-separated fields of a sealed value text, or nothing for any other number of fields.
std::optional<std::array<std::string_view, 4>> Fields(std::string_view text) {
  std::array<std::string_view, 4> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t end = text.find('$', start);
    if (end == std::string_view::npos) return std::nullopt;
    fields[i] = text.substr(start, end - start);
    start = end + 1;
  }
  fields[3] = text.substr(start);
  if (fields[3].find('$') != std::string_view::npos) return std::nullopt;
  return fields;
}

}  // namespace

platform::Result<AES256Key> AES256GenerateNewKey() {
  return AES256MakeKey(PLATFORM_TRY(RandomBytes(kKeySize)));
}

platform::Result<AES256Key> AES256MakeKey(std::string_view data) {
  if (data.size() != kKeySize) return platform::Failf("aesgcm: got invalid aes256 key size");
  return AES256Key{KeyID(data), std::string(data)};
}

platform::Result<std::string> AES256GCMEncrypt(const AES256Key& key, std::string_view plaintext) {
  auto nonce = RandomBytes(kNonceSize);
  if (!nonce) return platform::Failf("aesgcm: cannot generate new nonce: %v", nonce.error());
  return AES256GCMEncryptWithNonce(key, plaintext, *nonce);
}

platform::Result<std::string> AES256GCMEncryptWithNonce(const AES256Key& key, std::string_view plaintext,
                                                        std::string_view nonce) {
  const std::string sealed = PLATFORM_TRY(cryptox::AESGCMSeal(key.Data, nonce, plaintext));
  const std::string encoded_nonce = cryptox::Base64Encode(nonce), encoded = cryptox::Base64Encode(sealed);
  std::string text;
  text.reserve(kAlgorithm.size() + key.ID.size() + encoded_nonce.size() + encoded.size() + 3);
  text.append(kAlgorithm).append(1, '$').append(key.ID).append(1, '$').append(encoded_nonce).append(1, '$');
  text.append(encoded);
  return text;
}

platform::Result<std::string> AES256GCMDecrypt(const KeyLookup& lookup, std::string_view text) {
  const auto parts = Fields(text);
  if (!parts) return platform::Failf("aesgcm: got malformed cipher text");
  const auto& fields = *parts;
  if (fields[0] != kAlgorithm || fields[1].size() != kIDSize || fields[2].empty() || fields[3].empty()) {
    return platform::Failf("aesgcm: got malformed cipher text");
  }
  auto nonce = cryptox::Base64Decode(fields[2]);
  if (!nonce) return platform::Failf("aesgcm: got malformed nonce: %v", nonce.error());
  if (nonce->size() != kNonceSize)
    return platform::Failf("aesgcm: got malformed nonce size: %v", nonce->size());
  auto sealed = cryptox::Base64Decode(fields[3]);
  if (!sealed) return platform::Failf("aesgcm: malformed encoding for cipher text: %v", sealed.error());
  const std::optional<AES256Key> key = lookup ? lookup(fields[1]) : std::nullopt;
  if (!key) {
    return platform::Fail(platform::Error::Wrap(
        platform::Sprintf("%s: '%s'", ErrKeyNotFound.Message(), fields[1]), ErrKeyNotFound));
  }
  return cryptox::AESGCMOpen(key->Data, *nonce, *sealed);
}

KeyLookup SingleKey(AES256Key key) {
  return [key = std::move(key)](std::string_view id) -> std::optional<AES256Key> {
    if (id == key.ID) return key;
    return std::nullopt;
  };
}

}  // namespace sevrane::aesgcm
