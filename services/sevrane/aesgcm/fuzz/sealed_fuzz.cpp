// Sealed value texts: opening never crashes, and a text that opens is one the fixed key sealed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sevrane/aesgcm/aesgcm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const sevrane::aesgcm::AES256Key key = *sevrane::aesgcm::AES256MakeKey(std::string(32, 'k'));
  static const sevrane::aesgcm::KeyLookup lookup =
      [](std::string_view id) -> std::optional<sevrane::aesgcm::AES256Key> {
    // Any identifier answers, so the parse reaches the cipher.
    return sevrane::aesgcm::AES256Key{std::string(id), key.Data};
  };
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto plain = sevrane::aesgcm::AES256GCMDecrypt(lookup, text)) {
    auto again = sevrane::aesgcm::AES256GCMDecrypt(sevrane::aesgcm::SingleKey(key),
                                                   sevrane::aesgcm::AES256GCMEncrypt(key, *plain).value());
    if (!again || *again != *plain) std::abort();
  }
  return 0;
}
