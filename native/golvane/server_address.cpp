#include "golvane/server_address.h"

namespace RegistrationRestApi {

ServerAddressParts SplitServerAddress(const std::string& address) {
  ServerAddressParts parts;
  std::string rest = address;
  if (const auto separator = address.find("://"); separator != std::string::npos) {
    parts.scheme = address.substr(0, separator + 3);
    rest = address.substr(separator + 3);
  }
  const auto colon = rest.find(':');
  parts.host = rest.substr(0, colon);
  if (colon != std::string::npos) {
    parts.has_port = true;
    std::uint64_t port = 0;
    for (std::size_t i = colon + 1; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      port = port * 10 + static_cast<std::uint64_t>(rest[i] - '0');
      if (port > UINT32_MAX) port = UINT32_MAX;
    }
    parts.port = static_cast<std::uint32_t>(port);
  }
  return parts;
}

}  // namespace RegistrationRestApi
