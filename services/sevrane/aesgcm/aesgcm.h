// Sealed values: bytes encrypted with AES-256-GCM under a 32-byte key and written as one line of text that
// names the key by a short identifier, "AES-256-GCM$<key id>$<nonce>$<ciphertext and tag>".
//
// Keys are immutable and may be shared between threads; every operation is a pure function of its arguments
// and the random source. Opening asks the caller which key an identifier stands for, so the caller decides
// which keys are acceptable (one key, or a ring of them):
//
//   auto key = PLATFORM_TRY(aesgcm::AES256GenerateNewKey());
//   std::string text = PLATFORM_TRY(aesgcm::AES256GCMEncrypt(key, "secret"));
//   std::string plain = PLATFORM_TRY(aesgcm::AES256GCMDecrypt(aesgcm::SingleKey(key), text));
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace sevrane::aesgcm {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;

// ID is the first 6 lower-case hexadecimal characters of the SHA-256 of Data (32 bytes).
struct AES256Key {
  std::string ID;
  std::string Data;
};

// The look-up of AES256GCMDecrypt: the key with an identifier, or none.
using KeyLookup = std::function<std::optional<AES256Key>(std::string_view id)>;

// The kind of the failure of a look-up that knows no key by the text's identifier; that failure's text is
// "aesgcm: cannot find encryption key by ID: '<key id>'".
extern const platform::Error ErrKeyNotFound;

platform::Result<AES256Key> AES256GenerateNewKey();
// Exactly 32 bytes, else "aesgcm: got invalid aes256 key size".
platform::Result<AES256Key> AES256MakeKey(std::string_view data);

// Seals with a fresh random nonce.
platform::Result<std::string> AES256GCMEncrypt(const AES256Key& key, std::string_view plaintext);
// Seals with the given 12-byte nonce. A nonce must never be used twice with one key: tests only.
platform::Result<std::string> AES256GCMEncryptWithNonce(const AES256Key& key, std::string_view plaintext,
                                                        std::string_view nonce);
// Opens a sealed value text with the key the look-up gives for its identifier.
platform::Result<std::string> AES256GCMDecrypt(const KeyLookup& lookup, std::string_view text);
// Opens a sealed value text with the key of keys under its identifier (a ring of keys, read in place).
platform::Result<std::string> AES256GCMDecrypt(const std::map<std::string, AES256Key>& keys,
                                               std::string_view text);

// A look-up that answers only for key's identifier.
KeyLookup SingleKey(AES256Key key);

}  // namespace sevrane::aesgcm
