// The local API client's readers of server replies: an error reply's text for any status and body, and the
// negotiate leg's challenge for any WWW-Authenticate values. A 200 is no error and an empty body only its
// status; a challenge is read only from one "NTLM " value and is its Base64 decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/detail/client_replies.h"
#include "sevrane/cryptox/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int status = 100 + (data[0] << 8 | data[1]) % 500;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  const auto err = ovmera::detail::formatRestAPIError(status, body);
  if ((status == 200) != !err) std::abort();
  if (err && body.empty() && err->Message() != "api error, code: " + std::to_string(status)) std::abort();
  const auto unit = ovmera::detail::unitError(std::nullopt, status, body, "u");
  if (status == 404 && (!unit || unit->Message() != "unit u not found")) std::abort();

  std::vector<std::string> values;
  for (std::size_t at = 0; at <= body.size();) {
    const auto end = std::min(body.find('\n', at), body.size());
    values.emplace_back(body.substr(at, end - at));
    at = end + 1;
  }
  const auto challenge = ovmera::detail::ntlmChallenge(status, values);
  if (challenge) {
    if (status != 401 || values.size() != 1 || !values[0].starts_with("NTLM ")) std::abort();
    if (sevrane::cryptox::Base64Decode(std::string_view(values[0]).substr(5)).value() != *challenge)
      std::abort();
  }
  return 0;
}
