#include "keshlin/internal/access/tenants/tenants.h"

#include "platform/duration.h"
#include "platform/format.h"

namespace keshlin::access::tenants {
namespace {

platform::Result<platform::Duration> parseSetting(const std::string& text, std::string_view name) {
  if (text.empty()) return platform::Duration{};
  auto d = platform::ParseDuration(text);
  if (!d) return platform::Failf("malformed %s value '%s'", name, text);
  return *d;
}

}  // namespace

platform::Result<std::shared_ptr<sevrane::tenants::Descriptor>> NewTenantsProvider(
    const std::string& provider_address, const std::string& /*service*/, const std::string& request_timeout,
    const std::string& reconnect_delay, std::shared_ptr<skelmar::Skelmar> logger,
    std::shared_ptr<sevrane::idp_token::Provider> token_provider, sevrane::tenants::AddressResolver resolver,
    const std::string& service_name, const std::string& node_id,
    std::shared_ptr<sevrane::metrics::MetricsFactory> metrics) {
  if (provider_address.empty()) return platform::Failf("empty provider address");
  sevrane::tenants::RemoteDescriptorConfig config;
  config.Address = provider_address;
  config.AddressResolver = std::move(resolver);
  config.JwtProvider = std::move(token_provider);
  config.RequestTimeout = PLATFORM_TRY(parseSetting(request_timeout, "requestTimeout"));
  config.ReconnectDelay = PLATFORM_TRY(parseSetting(reconnect_delay, "reconnectDelay"));
  if (metrics) {
    config.ReconnectGauge =
        metrics->NewGauge({.Name = "tenants_provider_reconnects_count",
                           .Help = "A count of reconnection to tenants provider.",
                           .ConstLabels = {{"service_name", service_name}, {"node_id", node_id}},
                           .Labels = {}});
  }
  // Without a logger the lines go nowhere.
  auto at = [logger](skelmar::Level level) -> sevrane::tenants::LogFunc {
    return [logger, level](const std::string& m) {
      if (logger) logger->Log(platform::Context::Background(), level, m);
    };
  };
  config.LogDebugf = at(skelmar::LevelDebug);
  config.LogInfof = at(skelmar::LevelInfo);
  config.LogErrorf = at(skelmar::LevelError);
  return sevrane::tenants::NewRemoteDescriptor(std::move(config));
}

}  // namespace keshlin::access::tenants
