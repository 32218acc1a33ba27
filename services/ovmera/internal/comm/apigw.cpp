// The announcement of the plain HTTP server and the tunnel endpoint to the local API gateway.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "durnell/discovery.h"
#include "ovmera/internal/comm/detail/apigw.h"
#include "ovmera/internal/comm/server.h"
#include "ovmera/internal/fs/fs.h"
#include "platform/duration.h"
#include "platform/format.h"

namespace ovmera::comm {

using platform::Failf;
using platform::Result;

namespace {

constexpr int kDefaultRetries = 10;
constexpr auto kDefaultDelay = std::chrono::seconds(1);
constexpr const char* kClientIDVar = "AGENT_GATEWAY_OAUTH_2_CLIENT_ID";
constexpr const char* kClientSecretVar = "AGENT_GATEWAY_OAUTH_2_CLIENT_SECRET";

Result<void> setEnv(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) return Failf("setenv %s: %s", name, std::strerror(errno));
  return {};
}

// One announcement: the service name, its one front-end path and the back-end URL.
durnell::ProxyConfigMessage announcement(const std::string& service, const std::string& path,
                                         const std::string& backend, bool registerClient) {
  return {.Service = service,
          .Frontend = std::vector<std::string>{path},
          .Backend = backend,
          .PassThrough = std::vector<std::string>{},
          .DisableCacheControl = std::vector<std::string>{path},
          .RegisterOAuth2Client = registerClient};
}

}  // namespace

Result<registerAttempts> resolveAttempts(const registerConfig& config) {
  registerAttempts out;
  const long long retries = config.Retries == 0 ? kDefaultRetries : std::max(config.Retries, 0);
  out.attempts = static_cast<int>(std::min<long long>(retries + 1, std::numeric_limits<int>::max()));
  platform::Duration delay = kDefaultDelay;
  if (!config.Delay.empty()) {
    auto parsed = platform::ParseDuration(config.Delay);
    if (!parsed) return Failf("parse delay: %w", parsed.error());
    delay = *parsed;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
  out.delaySeconds = static_cast<int>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<int>::max()));
  return out;
}

Result<void> HTTPServer::RegisterOnApiGateway() {
  const std::string path = fs::ConfigDir() + "/apigw.yaml";
  const storage::FileStorage readOnly(/*readOnly=*/true);
  const storage::Storage& files = storage ? *storage : static_cast<const storage::Storage&>(readOnly);
  registerConfig config;
  if (auto loaded = files.Load(path, config); !loaded) {
    log_->Warnf("load %s: %v", path, loaded.error());
    return {};
  }
  if (!config.Enabled) return {};
  auto fail = [](const platform::Error& err) { return Failf("registering on api-gateway: %w", err); };
  auto tries = resolveAttempts(config);
  if (!tries) return fail(tries.error());

  std::string host = listening.host;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  const std::string address = joinHostPort(host, listening.port);
  const auto ctx = platform::Context::Background();

  const auto server = announcement(config.Service, "/api/logger", "http://" + address, true);
  log_->Infof("registering http server: %s", server.Backend);
  auto client =
      durnell::RegisterServiceClient(ctx, config.Pipe, server, tries->attempts, tries->delaySeconds);
  if (!client) return fail(client.error());
  if (client->ID.empty()) return fail(platform::Errorf("client id is empty"));
  if (client->Secret.empty()) return fail(platform::Errorf("client secret is empty"));
  if (auto set = setEnv(kClientIDVar, client->ID); !set)
    return fail(platform::Errorf("setup client id: %w", set.error()));
  if (auto set = setEnv(kClientSecretVar, client->Secret); !set)
    return fail(platform::Errorf("setup client secret: %w", set.error()));

  const auto apn = announcement(config.ApnService, "/.apn", "ws://" + address, false);
  log_->Infof("registering apn server: %s", apn.Backend);
  if (auto r = durnell::RegisterServiceClient(ctx, config.Pipe, apn, tries->attempts, tries->delaySeconds);
      !r)
    return fail(r.error());
  return {};
}

}  // namespace ovmera::comm
