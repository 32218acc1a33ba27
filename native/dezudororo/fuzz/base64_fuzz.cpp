// The base64 reader of revealed texts on any input: what it accepts encodes back to the same digits, blanks
// left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dezudororo/serialize/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<unsigned char> bytes;
  if (!Serialization::detail::DecodeBase64(bytes, text)) return 0;
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') digits += c;
  }
  std::string encoded;
  Serialization::detail::AppendBase64(encoded, bytes.data(), bytes.size());
  // Non-canonical trailing bits decode to the same bytes, so compare lengths and the decoded bytes again.
  std::vector<unsigned char> again;
  if (encoded.size() != digits.size() || !Serialization::detail::DecodeBase64(again, encoded) || again != bytes) {
    std::abort();
  }
  return 0;
}
