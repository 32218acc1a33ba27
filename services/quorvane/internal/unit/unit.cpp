/*
 * Supplies the agent-core client that the program holds, real or inert, and chooses between them
 * when the configuration is built. InitConfig starts from the inert configuration and returns it
 * as it is when there is no unit name; otherwise it takes the unit's environment, connects to the
 * location given there and puts a forwarding client in place. Both kinds stand behind the one
 * Client interface, so callers need not ask which they hold. A failed connection comes back as an
 * error and does not fall back to the inert client.
 */
#include "quorvane/internal/unit/unit.h"

#include "platform/format.h"
#include "zarn/auth.h"

namespace quorvane::unit {

namespace http = platform::http;
using platform::Context;
using platform::Result;

const platform::Error ErrNoAgentCore = platform::Error::New("agent core is not available outside unit mode");

namespace {

// The unit client: every operation is the agent-core client's own.
class client final : public Client {
 public:
  explicit client(std::shared_ptr<zarn::Client> c) : c_(std::move(c)) {}

  Result<http::Response> DELETE(const Context& ctx, std::string_view path) override {
    return c_->DELETE(ctx, path);
  }
  Result<zarn::Descriptor> Describe(const Context& ctx) override { return c_->Describe(ctx); }
  Result<http::Response> GET(const Context& ctx, std::string_view path) override {
    return c_->GET(ctx, path);
  }
  Result<void> NotifyReady(const Context& ctx, int port) override { return c_->NotifyReady(ctx, port); }
  Result<http::Response> POST(const Context& ctx, std::string_view path,
                              std::unique_ptr<platform::io::Reader> body) override {
    return c_->POST(ctx, path, std::move(body));
  }
  Result<void> Ping(const Context& ctx) override { return c_->Ping(ctx); }
  Result<void> SendPublicKey(const Context& ctx, std::string_view key) override {
    return c_->SendPublicKey(ctx, key);
  }
  Result<zarn::ScopeVerifyStatus> VerifyToken(const Context& ctx, std::string_view authorization,
                                              const zarn::ScopeCallback& check) override {
    return c_->VerifyToken(ctx, authorization, check);
  }
  // The client that comes back is wrapped in a new object; c_ of this one is not reassigned.
  std::shared_ptr<Client> WithHeaders(const http::Header& headers) override {
    return std::make_shared<client>(c_->WithHeaders(headers));
  }

 private:
  // Every method dereferences this without a check, so it must not be null.
  std::shared_ptr<zarn::Client> c_;
};

// Outside unit mode. Its requests fail with ErrNoAgentCore: their callers read the status of every response
// they get, and an empty response would pass for one.
class nopClient final : public Client, public std::enable_shared_from_this<nopClient> {
 public:
  Result<http::Response> DELETE(const Context&, std::string_view) override {
    return std::unexpected(ErrNoAgentCore);
  }
  // Succeeds with a default descriptor, so success alone does not show that an agent core
  // answered.
  Result<zarn::Descriptor> Describe(const Context&) override { return zarn::Descriptor{}; }
  Result<http::Response> GET(const Context&, std::string_view) override {
    return std::unexpected(ErrNoAgentCore);
  }
  Result<void> NotifyReady(const Context&, int) override { return {}; }
  Result<http::Response> POST(const Context&, std::string_view,
                              std::unique_ptr<platform::io::Reader>) override {
    return std::unexpected(ErrNoAgentCore);
  }
  Result<void> Ping(const Context&) override { return {}; }
  Result<void> SendPublicKey(const Context&, std::string_view) override { return {}; }
  Result<zarn::ScopeVerifyStatus> VerifyToken(const Context&, std::string_view,
                                              const zarn::ScopeCallback&) override {
    // The check callback is not called. The call itself succeeds, so a caller must look at the
    // status and not only for an error.
    return zarn::kScopeNoMatch;
  }
  // The same object serves, as it sends nothing that could carry headers. shared_from_this needs
  // an object already owned by a shared_ptr, hence the make_shared in NopConfig.
  std::shared_ptr<Client> WithHeaders(const http::Header&) override { return shared_from_this(); }
};

}  // namespace

std::shared_ptr<Client> New(std::shared_ptr<zarn::Client> agent) {
  return std::make_shared<client>(std::move(agent));
}

Config NopConfig() {
  Config c;
  c.Client = std::make_shared<nopClient>();
  return c;
}

Result<Config> InitConfig(const std::vector<zarn::ClientOption>& options) {
  Config c = NopConfig();
  if (zarn::UnitName().empty()) return c;
  c.IsManaged = true;
  c.Envs = zarn::UnitEnv();
  // Envs must be filled before this, since the location is read from it.
  auto agent = zarn::Connect(c.Envs.AgentLocation, std::make_shared<zarn::AuthSharedKeypair>(), options);
  if (!agent) return platform::Failf("connect to the agent core failed: %w", agent.error());
  c.Client = New(*agent);
  return c;
}

}  // namespace quorvane::unit
