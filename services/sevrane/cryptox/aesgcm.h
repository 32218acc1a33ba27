// AES in GCM mode with a 12-byte nonce and a 16-byte tag appended to the ciphertext.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace sevrane::cryptox {

// The key length (16, 24 or 32 bytes) chooses AES-128, AES-192 or AES-256. sealed is the ciphertext followed by
// its tag; a wrong key, nonce, data or tag fails with "cipher: message authentication failed".
platform::Result<std::string> AESGCMOpen(std::string_view key, std::string_view nonce, std::string_view sealed,
                                         std::string_view additional_data = {});

// AESGCMOpen over sealed's own bytes: on success sealed holds the plain bytes, on failure nothing.
platform::Result<void> AESGCMOpenInPlace(std::string_view key, std::string_view nonce, std::string& sealed,
                                         std::string_view additional_data = {});

// The reverse of AESGCMOpen: ciphertext followed by the tag.
platform::Result<std::string> AESGCMSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                         std::string_view additional_data = {});
// AESGCMSeal written at out, which has room for the plaintext's size and 16 bytes.
platform::Result<void> AESGCMSealTo(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                    std::string_view additional_data, char* out);

}  // namespace sevrane::cryptox
