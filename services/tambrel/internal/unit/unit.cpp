#include "tambrel/internal/unit/unit.h"

#include "platform/format.h"
#include "tambrel/internal/oops/errors.h"
#include "zarn/auth.h"

namespace tambrel::unit {

namespace http = platform::http;
using platform::Context;
using platform::Error;
using platform::Result;

const Error ErrAgentClientEmpty = Error::Derive("ovmera client ", oops::ErrEmpty);
const Error ErrAccountServerUnavailable = Error::Derive("accsrv is ", oops::ErrUnavailable);

namespace {

Result<Reply> Replied(Result<http::Response> r) {
  if (!r) return platform::Fail(r.error());
  return Reply(std::move(*r));
}

class client final : public Client {
 public:
  explicit client(std::shared_ptr<zarn::Client> c) : c_(std::move(c)) {}

  Result<zarn::Descriptor> Describe(const Context& ctx) override { return c_->Describe(ctx); }
  Result<Reply> GET(const Context& ctx, std::string_view path) override {
    return Replied(c_->GET(ctx, path));
  }
  Result<void> NotifyReady(const Context& ctx, int port) override { return c_->NotifyReady(ctx, port); }
  Result<Reply> POST(const Context& ctx, std::string_view path,
                     std::unique_ptr<platform::io::Reader> body) override {
    return Replied(c_->POST(ctx, path, std::move(body)));
  }
  Result<Reply> PUT(const Context& ctx, std::string_view path,
                    std::unique_ptr<platform::io::Reader> body) override {
    return Replied(c_->PUT(ctx, path, std::move(body)));
  }
  Result<void> Ping(const Context& ctx) override { return c_->Ping(ctx); }
  Result<void> SendPublicKey(const Context& ctx, std::string_view key) override {
    return c_->SendPublicKey(ctx, key);
  }
  std::shared_ptr<Client> WithHeaders(const http::Header& headers) override {
    return std::make_shared<client>(c_->WithHeaders(headers));
  }

 private:
  std::shared_ptr<zarn::Client> c_;
};

class nopClient final : public Client, public std::enable_shared_from_this<nopClient> {
 public:
  Result<zarn::Descriptor> Describe(const Context&) override { return zarn::Descriptor{}; }
  Result<Reply> GET(const Context&, std::string_view) override { return Reply(); }
  Result<void> NotifyReady(const Context&, int) override { return {}; }
  Result<Reply> POST(const Context&, std::string_view, std::unique_ptr<platform::io::Reader>) override {
    return Reply();
  }
  Result<Reply> PUT(const Context&, std::string_view, std::unique_ptr<platform::io::Reader>) override {
    return Reply();
  }
  Result<void> Ping(const Context&) override { return {}; }
  Result<void> SendPublicKey(const Context&, std::string_view) override { return {}; }
  std::shared_ptr<Client> WithHeaders(const http::Header&) override { return shared_from_this(); }
};

}  // namespace

std::shared_ptr<Client> New(std::shared_ptr<zarn::Client> agent) {
  return std::make_shared<client>(std::move(agent));
}

std::shared_ptr<Client> NewNop() {
  return std::make_shared<nopClient>();
}

Result<Config> InitConfig(const std::vector<zarn::ClientOption>& options) {
  Config c;
  c.Client = NewNop();
  if (zarn::UnitName().empty()) return c;
  c.IsManaged = true;
  c.Envs = zarn::UnitEnv();
  auto agent = zarn::Connect(c.Envs.AgentLocation, std::make_shared<zarn::AuthSharedKeypair>(), options);
  if (!agent) return platform::Failf("connect to the agent core failed: %w", agent.error());
  c.Client = New(*agent);
  return c;
}

}  // namespace tambrel::unit
