#include "ovmera/records.h"

#include <fmt/format.h>

namespace ovmera {

std::string UptimeText(std::chrono::nanoseconds uptime) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(uptime).count();
  const std::string sign = total < 0 ? "-" : "";
  const long long s = total < 0 ? -total : total;
  if (s >= 3600) return fmt::format("{}{}h{}m{}s", sign, s / 3600, s / 60 % 60, s % 60);
  if (s >= 60) return fmt::format("{}{}m{}s", sign, s / 60, s % 60);
  return fmt::format("{}{}s", sign, s);
}

std::string StartTimeText(platform::Time at) {
  return api::RFC1123ZTime::Local(at).RFC1123Z();
}

Registration Registration::From(const reg::Registration& r) {
  Registration out{r.IsCloud,       r.Origin,
                   r.Server,        r.ClusterID,
                   r.TenantID,      r.TenantName,
                   r.TenantLocator, r.EmergencyUpdateURL,
                   r.DeploymentTag, {}};
  for (const auto& unit : r.Units) out.units.push_back(unit.Name);
  return out;
}

platform::Result<ZeroMQGateway> ZeroMQGateway::FromMetadata(const nlohmann::json& metadata) {
  reg::ZeroMQGatewayMetadata read;
  if (metadata.is_object()) PLATFORM_TRY(platform::FromJson(metadata, read));
  if (!read.ZeroMQGateway) return ZeroMQGateway{};
  return ZeroMQGateway{read.ZeroMQGateway->Addresses, read.ZeroMQGateway->PublicKey};
}

}  // namespace ovmera
