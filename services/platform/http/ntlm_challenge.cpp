#include "platform/http/ntlm_challenge.h"

#include "platform/format.h"

namespace platform::http {

Result<std::string> NTLMChallengeText(std::span<const std::string> values, std::string_view too_short) {
  if (values.empty()) return Failf("www-Authenticate not found");
  if (values.size() > 1) {
    std::string list;
    for (const auto& v : values) list += (list.empty() ? "" : " ") + v;
    return Failf("only one www-Authenticate header expected, but %d found: %v", values.size(),
                 "[" + list + "]");
  }
  const std::string& value = values.front();
  if (value.size() < 6) return Failf(too_short, value);
  if (!value.starts_with("NTLM ")) {
    return Failf("www-Authenticate header is suppose to starts with \"NTLM \", but is %q", value);
  }
  return value.substr(5);
}

}  // namespace platform::http
