// The connector's view of the agent core. The program runs as a unit of the agent core (AGENT_UNIT_NAME set)
// or alone; InitConfig decides which and hands the rest of the program one Client, which the credentials
// store and the account server are reached through as well. Alone, the Client is a no-op that answers
// without talking to anyone, so that the program starts without an agent core.
//
// Every operation takes the caller's context first; it reaches the agent core with the request.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/context.h"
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
  virtual platform::Result<platform::http::Response> DELETE(const platform::Context& ctx,
                                                            std::string_view path) = 0;
  virtual platform::Result<zarn::Descriptor> Describe(const platform::Context& ctx) = 0;
  virtual platform::Result<platform::http::Response> GET(const platform::Context& ctx,
                                                         std::string_view path) = 0;
  virtual platform::Result<void> NotifyReady(const platform::Context& ctx, int port) = 0;
  virtual platform::Result<platform::http::Response> POST(const platform::Context& ctx, std::string_view path,
                                                          std::unique_ptr<platform::io::Reader> body) = 0;
  virtual platform::Result<void> Ping(const platform::Context& ctx) = 0;
  virtual platform::Result<void> SendPublicKey(const platform::Context& ctx, std::string_view key) = 0;
  virtual platform::Result<zarn::ScopeVerifyStatus> VerifyToken(const platform::Context& ctx,
                                                                std::string_view authorization,
                                                                const zarn::ScopeCallback& check) = 0;
  virtual std::shared_ptr<Client> WithHeaders(const platform::http::Header& headers) = 0;
};

// The unit client over a connected agent-core client: every operation is the agent-core client's own.
std::shared_ptr<Client> New(std::shared_ptr<zarn::Client> agent);

// The unit settings, built once at start-up and passed by value.
struct Config {
  bool IsManaged = false;
  zarn::UnitEnvBlock Envs;
  std::shared_ptr<unit::Client> Client;
};

// Not in unit mode with the no-op client unless AGENT_UNIT_NAME is set and not empty; then the folders come
// from the unit environment and the client connects to the agent core ("connect to the agent core failed:
// %w", the settings still in unit mode with the no-op client).
platform::Result<Config> InitConfig(const std::vector<zarn::ClientOption>& options = {});
// The same settings with the no-op client, as InitConfig starts them.
Config NopConfig();

}  // namespace quorvane::unit
