// The protected-password Base64 reader on any input, each byte one character: it accepts exactly what the
// obscurer's independent reader accepts, with the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/custom_action/base64_decode.h"
#include "dezudororo/serialize/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text(data, data + size);
  std::vector<std::uint8_t> bytes((text.size() * 3 + 6) / 4);
  const std::uint8_t* end = CustomAction::Base64DecodeRange(
      bytes.data(), text.data(), text.data() + text.size(), CustomAction::kBase64DecodeTable);
  std::vector<unsigned char> expected;
  const bool accepted = Serialization::detail::DecodeBase64(expected, std::string(data, data + size));
  if ((end != nullptr) != accepted) std::abort();
  if (accepted &&
      std::vector<unsigned char>(bytes.cbegin(), bytes.cbegin() + (end - bytes.data())) != expected)
    std::abort();
  return 0;
}
