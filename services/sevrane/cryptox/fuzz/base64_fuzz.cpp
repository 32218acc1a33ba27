// Base64 texts in both alphabets: decoding never crashes, and a text that decodes is the one encoding of
// its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sevrane/cryptox/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = sevrane::cryptox::Base64Decode(text); bytes && sevrane::cryptox::Base64Encode(*bytes) != text) {
    std::abort();
  }
  if (auto bytes = sevrane::cryptox::Base64URLDecode(text);
      bytes && sevrane::cryptox::Base64URLEncode(*bytes) != text) {
    std::abort();
  }
  return 0;
}
