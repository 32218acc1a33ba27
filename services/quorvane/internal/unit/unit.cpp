#include "quorvane/internal/unit/unit.h"

#include <cstdlib>

#include "platform/format.h"

#include "platform/http/client.h"
#include "zarn/auth.h"

namespace quorvane::unit {

const platform::Error ErrNoAgentCore = platform::Error::New("agent core is not available outside unit mode");

platform::Result<platform::http::Response> nopClient::DELETE(std::string_view) {
  return std::unexpected(ErrNoAgentCore);
}
platform::Result<platform::http::Response> nopClient::GET(std::string_view) { return std::unexpected(ErrNoAgentCore); }
platform::Result<platform::http::Response> nopClient::POST(std::string_view, std::unique_ptr<platform::io::Reader>) {
  return std::unexpected(ErrNoAgentCore);
}

namespace {

// Refuses every request: the transport of the agent-core client that exists outside unit mode.
class noAgentTransport final : public platform::http::Transport {
 public:
  platform::Result<platform::http::Response> RoundTrip(platform::http::Request&) override {
    return std::unexpected(ErrNoAgentCore);
  }
};

std::shared_ptr<zarn::Client> noAgent() {
  zarn::Client::httpBundle bundle;
  bundle.client = std::make_shared<platform::http::Client>(std::make_shared<noAgentTransport>());
  bundle.url.scheme = "http";
  bundle.url.host = "localhost";
  return std::make_shared<zarn::Client>(std::move(bundle), nullptr);
}

}  // namespace

Config NopConfig() {
  Config c;
  c.Client = std::make_shared<nopClient>();
  c.Agent = noAgent();
  return c;
}

platform::Result<Config> InitConfig(const std::vector<zarn::ClientOption>& options) {
  Config c = NopConfig();
  if (zarn::UnitName().empty()) return c;
  c.IsManaged = true;
  c.Envs = zarn::UnitEnv();
  auto agent = zarn::Connect(c.Envs.AgentLocation, std::make_shared<zarn::AuthSharedKeypair>(), options);
  if (!agent) return platform::Failf("connect to the agent core failed: %w", agent.error());
  c.Agent = *agent;
  c.Client = std::make_shared<client>(*agent);
  return c;
}

}  // namespace quorvane::unit
