#include "sevrane/aesgcm/aesgcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <optional>

#include "platform/format.h"
#include "platform/text.h"
#include "sevrane/cryptox/aesgcm.h"
#include "sevrane/cryptox/base64.h"

namespace sevrane::aesgcm {

const platform::Error ErrKeyNotFound = platform::Error::New("aesgcm: cannot find encryption key by ID");

namespace {

constexpr std::string_view kAlgorithm = "AES-256-GCM";
constexpr std::size_t kIDSize = 6;
constexpr std::size_t kTagSize = 16;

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

// The first three "$"-separated fields of a sealed value text and the rest, or nothing for fewer than four.
// The rest is one field only when it holds no "$": the caller checks that when its base64 decoding fails
// (a decoded rest holds none).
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
  return fields;
}

// The look-up of SingleKey.
struct SingleKeyLookup {
  AES256Key key;
  std::optional<AES256Key> operator()(std::string_view id) const {
    if (id == key.ID) return key;
    return std::nullopt;
  }
};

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
  // The sealed bytes go to a buffer of this thread's, kept while it is small, and from there in base64 into
  // the text, which is the only allocation of a usual call.
  constexpr std::size_t kKeptScratch = 64 * 1024;
  thread_local std::string kept;
  std::string large;
  const std::size_t sealed = plaintext.size() + kTagSize;
  std::string& scratch = sealed <= kKeptScratch ? kept : large;
  if (scratch.size() < sealed) platform::text::GrowUninitialized(scratch, sealed);
  PLATFORM_TRY(cryptox::AESGCMSealTo(key.Data, nonce, plaintext, {}, scratch.data()));
  std::string text;
  text.reserve(kAlgorithm.size() + key.ID.size() + (nonce.size() + 2) / 3 * 4 + (sealed + 2) / 3 * 4 + 3);
  text.append(kAlgorithm).append(1, '$').append(key.ID).append(1, '$');
  cryptox::Base64Append(text, nonce);
  text.append(1, '$');
  cryptox::Base64Append(text, std::string_view(scratch.data(), sealed));
  return text;
}

namespace {

// Opens text with the key that find(id) lends (null: none), which stays valid for the call.
template <class Find>
platform::Result<std::string> Open(std::string_view text, const Find& find) {
  const auto parts = Fields(text);
  if (!parts) return platform::Failf("aesgcm: got malformed cipher text");
  const auto& fields = *parts;
  if (fields[0] != kAlgorithm || fields[1].size() != kIDSize || fields[2].empty() || fields[3].empty()) {
    return platform::Failf("aesgcm: got malformed cipher text");
  }
  // More than four fields are malformed before any other failure.
  const auto malformed = [&] { return fields[3].find('$') != std::string_view::npos; };
  auto nonce = cryptox::Base64Decode(fields[2]);
  if (!nonce || nonce->size() != kNonceSize) {
    if (malformed()) return platform::Failf("aesgcm: got malformed cipher text");
    if (!nonce) return platform::Failf("aesgcm: got malformed nonce: %v", nonce.error());
    return platform::Failf("aesgcm: got malformed nonce size: %v", nonce->size());
  }
  auto sealed = cryptox::Base64Decode(fields[3]);
  if (!sealed) {
    if (malformed()) return platform::Failf("aesgcm: got malformed cipher text");
    return platform::Failf("aesgcm: malformed encoding for cipher text: %v", sealed.error());
  }
  const AES256Key* key = find(fields[1]);
  if (key == nullptr) {
    return platform::Fail(platform::Error::Wrap(
        platform::Sprintf("%s: '%s'", ErrKeyNotFound.Message(), fields[1]), ErrKeyNotFound));
  }
  // The plain bytes replace the decoded ones.
  PLATFORM_TRY(cryptox::AESGCMOpenInPlace(key->Data, *nonce, *sealed));
  return std::move(*sealed);
}

}  // namespace

platform::Result<std::string> AES256GCMDecrypt(const KeyLookup& lookup, std::string_view text) {
  // A look-up of SingleKey's answers with its own key, read in place rather than copied.
  if (const auto* single = lookup.target<SingleKeyLookup>()) {
    return Open(text, [&](std::string_view id) { return id == single->key.ID ? &single->key : nullptr; });
  }
  std::optional<AES256Key> found;
  return Open(text, [&](std::string_view id) -> const AES256Key* {
    if (lookup) found = lookup(id);
    return found ? &*found : nullptr;
  });
}

platform::Result<std::string> AES256GCMDecrypt(const std::map<std::string, AES256Key>& keys,
                                               std::string_view text) {
  return Open(text, [&](std::string_view id) -> const AES256Key* {
    const auto it = keys.find(std::string(id));
    return it == keys.end() ? nullptr : &it->second;
  });
}

KeyLookup SingleKey(AES256Key key) {
  return SingleKeyLookup{std::move(key)};
}

}  // namespace sevrane::aesgcm
