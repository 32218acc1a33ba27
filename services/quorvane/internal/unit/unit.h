// The connector's view of the agent core. The program runs as a unit of the agent core (AGENT_UNIT_NAME set)
// or alone; InitConfig decides which and hands the rest of the program one Client. Alone, the Client is a
// no-op that answers without talking to anyone, so that the program starts without an agent core.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/http/header.h"
#include "platform/http/message.h"
#include "platform/io.h"
#include "zarn/client.h"
#include "zarn/unit_env.h"

namespace quorvane::unit {

// "agent core is not available outside unit mode": the requests of the no-op client.
extern const platform::Error ErrNoAgentCore;

class Client {
 public:
  virtual ~Client() = default;
  virtual platform::Result<platform::http::Response> DELETE(std::string_view path) = 0;
  virtual platform::Result<zarn::Descriptor> Describe() = 0;
  virtual platform::Result<platform::http::Response> GET(std::string_view path) = 0;
  virtual platform::Result<void> NotifyReady(int port) = 0;
  virtual platform::Result<platform::http::Response> POST(std::string_view path,
                                                           std::unique_ptr<platform::io::Reader> body) = 0;
  virtual platform::Result<void> Ping() = 0;
  virtual platform::Result<void> SendPublicKey(std::string_view key) = 0;
  virtual platform::Result<zarn::ScopeVerifyStatus> VerifyToken(std::string_view authorization,
                                                                const zarn::ScopeCallback& check) = 0;
  virtual std::shared_ptr<Client> WithHeaders(const platform::http::Header& headers) = 0;
};

// The unit client: every operation is the agent-core client's own.
class client final : public Client {
 public:
  explicit client(std::shared_ptr<zarn::Client> c) : c_(std::move(c)) {}

  platform::Result<platform::http::Response> DELETE(std::string_view path) override { return c_->DELETE(path); }
  platform::Result<zarn::Descriptor> Describe() override { return c_->Describe(); }
  platform::Result<platform::http::Response> GET(std::string_view path) override { return c_->GET(path); }
  platform::Result<void> NotifyReady(int port) override { return c_->NotifyReady(port); }
  platform::Result<platform::http::Response> POST(std::string_view path,
                                                   std::unique_ptr<platform::io::Reader> body) override {
    return c_->POST(path, std::move(body));
  }
  platform::Result<void> Ping() override { return c_->Ping(); }
  platform::Result<void> SendPublicKey(std::string_view key) override { return c_->SendPublicKey(key); }
  platform::Result<zarn::ScopeVerifyStatus> VerifyToken(std::string_view authorization,
                                                        const zarn::ScopeCallback& check) override {
    return c_->VerifyToken(authorization, check);
  }
  std::shared_ptr<Client> WithHeaders(const platform::http::Header& headers) override {
    return std::make_shared<client>(c_->WithHeaders(headers));
  }

  // Beyond the interface, for the connector's own code.
  platform::Result<platform::http::Response> PUT(std::string_view path, std::unique_ptr<platform::io::Reader> body) {
    return c_->PUT(path, std::move(body));
  }
  platform::Result<platform::http::Response> PATCH(std::string_view path,
                                                    std::unique_ptr<platform::io::Reader> body) {
    return c_->PATCH(path, std::move(body));
  }
  platform::Result<std::string> AuthToken() { return c_->AuthToken(); }
  platform::Result<void> Register(const std::shared_ptr<zarn::FwdAuthMethod>& method, const zarn::RegOpts& opts) {
    return c_->Register(method, opts);
  }
  platform::Result<void> Unregister(const std::shared_ptr<zarn::FwdAuthMethod>& method,
                                    const zarn::UnregOpts& opts) {
    return c_->Unregister(method, opts);
  }
  platform::Result<platform::http::Response> RoundTrip(platform::http::Request& req) { return c_->RoundTrip(req); }

 private:
  std::shared_ptr<zarn::Client> c_;
};

// Outside unit mode. Its requests fail with ErrNoAgentCore: their callers read the status of every response
// they get, and an empty response would pass for one.
class nopClient final : public Client, public std::enable_shared_from_this<nopClient> {
 public:
  platform::Result<platform::http::Response> DELETE(std::string_view) override;
  platform::Result<zarn::Descriptor> Describe() override { return zarn::Descriptor{}; }
  platform::Result<platform::http::Response> GET(std::string_view) override;
  platform::Result<void> NotifyReady(int) override { return {}; }
  platform::Result<platform::http::Response> POST(std::string_view, std::unique_ptr<platform::io::Reader>) override;
  platform::Result<void> Ping() override { return {}; }
  platform::Result<void> SendPublicKey(std::string_view) override { return {}; }
  platform::Result<zarn::ScopeVerifyStatus> VerifyToken(std::string_view, const zarn::ScopeCallback&) override {
    return zarn::kScopeNoMatch;
  }
  std::shared_ptr<Client> WithHeaders(const platform::http::Header&) override { return shared_from_this(); }
};

// The unit settings, built once at start-up and passed by value.
struct Config {
  bool IsManaged = false;
  zarn::UnitEnvBlock Envs;
  std::shared_ptr<unit::Client> Client;
  // The agent-core client under Client, for the connector's clients that speak to the agent core directly.
  // Outside unit mode (or when connecting failed) every request of it fails with ErrNoAgentCore.
  std::shared_ptr<zarn::Client> Agent;
};

// Not in unit mode with the no-op client unless AGENT_UNIT_NAME is set and not empty; then the folders come
// from the unit environment and the client connects to the agent core ("connect to the agent core failed:
// %w", the settings still in unit mode with the no-op client).
platform::Result<Config> InitConfig(const std::vector<zarn::ClientOption>& options = {});
// The same settings with the no-op client, as InitConfig starts them.
Config NopConfig();

}  // namespace quorvane::unit
