#include "zarn/unit.h"

#include "platform/format.h"
#include "zarn/auth.h"

namespace zarn {

using platform::Context;

const platform::Error ErrNoAgentCore = platform::Error::New("agent core is not available outside unit mode");

namespace {

class UnitClientImpl final : public UnitClient {
 public:
  explicit UnitClientImpl(std::shared_ptr<Client> c) : c_(std::move(c)) {}

  Result<http::Response> GET(const Context& ctx, std::string_view path) override {
    return c_->GET(ctx, path);
  }
  Result<http::Response> DELETE(const Context& ctx, std::string_view path) override {
    return c_->DELETE(ctx, path);
  }
  Result<http::Response> POST(const Context& ctx, std::string_view path,
                              std::unique_ptr<platform::io::Reader> body) override {
    return c_->POST(ctx, path, std::move(body));
  }
  Result<http::Response> PUT(const Context& ctx, std::string_view path,
                             std::unique_ptr<platform::io::Reader> body) override {
    return c_->PUT(ctx, path, std::move(body));
  }
  Result<Descriptor> Describe(const Context& ctx) override { return c_->Describe(ctx); }
  Result<void> NotifyReady(const Context& ctx, int port) override { return c_->NotifyReady(ctx, port); }
  Result<void> Ping(const Context& ctx) override { return c_->Ping(ctx); }
  Result<void> SendPublicKey(const Context& ctx, std::string_view key) override {
    return c_->SendPublicKey(ctx, key);
  }
  Result<ScopeVerifyStatus> VerifyToken(const Context& ctx, std::string_view authorization,
                                        const ScopeCallback& check) override {
    return c_->VerifyToken(ctx, authorization, check);
  }
  bool TokenVerifiesAtHand(std::string_view authorization) override {
    return c_->TokenVerifiesAtHand(authorization);
  }
  std::shared_ptr<UnitClient> WithHeaders(const http::Header& headers) override {
    return std::make_shared<UnitClientImpl>(c_->WithHeaders(headers));
  }

 private:
  std::shared_ptr<Client> c_;
};

// Its requests fail rather than answer empty: their callers read the status of every response they get.
class NopUnitClient final : public UnitClient, public std::enable_shared_from_this<NopUnitClient> {
 public:
  Result<http::Response> GET(const Context&, std::string_view) override {
    return platform::Fail(ErrNoAgentCore);
  }
  Result<http::Response> DELETE(const Context&, std::string_view) override {
    return platform::Fail(ErrNoAgentCore);
  }
  Result<http::Response> POST(const Context&, std::string_view,
                              std::unique_ptr<platform::io::Reader>) override {
    return platform::Fail(ErrNoAgentCore);
  }
  Result<http::Response> PUT(const Context&, std::string_view,
                             std::unique_ptr<platform::io::Reader>) override {
    return platform::Fail(ErrNoAgentCore);
  }
  Result<Descriptor> Describe(const Context&) override { return Descriptor{}; }
  Result<void> NotifyReady(const Context&, int) override { return {}; }
  Result<void> Ping(const Context&) override { return {}; }
  Result<void> SendPublicKey(const Context&, std::string_view) override { return {}; }
  Result<ScopeVerifyStatus> VerifyToken(const Context&, std::string_view, const ScopeCallback&) override {
    return kScopeNoMatch;
  }
  bool TokenVerifiesAtHand(std::string_view) override { return false; }
  std::shared_ptr<UnitClient> WithHeaders(const http::Header&) override { return shared_from_this(); }
};

}  // namespace

std::shared_ptr<UnitClient> NewUnitClient(std::shared_ptr<Client> agent) {
  return std::make_shared<UnitClientImpl>(std::move(agent));
}

std::shared_ptr<UnitClient> NewNopUnitClient() {
  return std::make_shared<NopUnitClient>();
}

UnitConfig NopUnitConfig() {
  return UnitConfig{.Client = NewNopUnitClient()};
}

Result<UnitConfig> InitUnitConfig(const std::vector<ClientOption>& options) {
  UnitConfig c = NopUnitConfig();
  if (UnitName().empty()) return c;
  c.IsManaged = true;
  c.Envs = UnitEnv();
  auto agent = Connect(c.Envs.AgentLocation, std::make_shared<AuthUnitKeypair>(), options);
  if (!agent) return platform::Failf("connect to the agent core failed: %w", agent.error());
  c.Client = NewUnitClient(*agent);
  return c;
}

}  // namespace zarn
