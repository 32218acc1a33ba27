// Answers of a Vault server: the first byte picks the status code, the second the content type, the rest
// is the body. Reading never crashes, a failure is never a success, and only success keeps the 2xx codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keshlin/internal/encryption/detail/vault_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keshlin::encryption;
  if (size < 2) return 0;
  static constexpr int kCodes[] = {200, 204, 301, 400, 403, 404, 429, 473, 500, 502, 503, 0, 999};
  static const std::vector<std::string> kTypes[] = {
      {"application/json"}, {"application/json; charset=utf-8"}, {}};
  const int code = kCodes[data[0] % std::size(kCodes)];
  const auto& types = kTypes[data[1] % std::size(kTypes)];
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  for (auto mode : {detail::Mode::kOrdinary, detail::Mode::kHealth}) {
    const auto c = detail::ClassifyAnswer(code, types, body, "/v1/x", mode);
    const bool success = c.response.Status == VaultResponseStatus::VaultStatusSuccess;
    if (success != c.response.String().empty()) std::abort();
    if (success && code != 200 && code != 204 && code != 429 && code != 473) std::abort();
    (void)detail::ReadLogin(c.response, "/v1/auth/approle/login");
    for (const char* member : {"ciphertext", "plaintext"})
      (void)detail::ReadDataMember(c.response, "/v1/x", member);
  }
  return 0;
}
