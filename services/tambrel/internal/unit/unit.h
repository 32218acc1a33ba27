// The sign-in connector's view of the agent core: whether it runs as a unit (AGENT_UNIT_NAME set), and the
// one Client through which it reaches the directory connector and the account server. Alone, the Client is
// a no-op: its requests come back with no reply at all, which the clients above turn into their
// "unavailable" errors, so that nothing leaves the program.
//
// Every operation takes the caller's context first; it reaches the agent core with the request.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/header.h"
#include "platform/http/message.h"
#include "platform/io.h"
#include "zarn/client.h"
#include "zarn/unit_env.h"

namespace tambrel::unit {

extern const platform::Error ErrAgentClientEmpty;          // "ovmera client empty", an ErrEmpty
extern const platform::Error ErrAccountServerUnavailable;  // "accsrv is unavailable", an ErrUnavailable

// A reply of the agent core, or none (the no-op client).
using Reply = std::optional<platform::http::Response>;

class Client {
 public:
  virtual ~Client() = default;
  virtual platform::Result<zarn::Descriptor> Describe(const platform::Context& ctx) = 0;
  virtual platform::Result<Reply> GET(const platform::Context& ctx, std::string_view path) = 0;
  virtual platform::Result<void> NotifyReady(const platform::Context& ctx, int port) = 0;
  virtual platform::Result<Reply> POST(const platform::Context& ctx, std::string_view path,
                                       std::unique_ptr<platform::io::Reader> body) = 0;
  virtual platform::Result<Reply> PUT(const platform::Context& ctx, std::string_view path,
                                      std::unique_ptr<platform::io::Reader> body) = 0;
  virtual platform::Result<void> Ping(const platform::Context& ctx) = 0;
  virtual platform::Result<void> SendPublicKey(const platform::Context& ctx, std::string_view key) = 0;
  // A client that adds headers to every request (replacing those of the same name).
  virtual std::shared_ptr<Client> WithHeaders(const platform::http::Header& headers) = 0;
};

// The client over a connected agent-core client: every operation is the agent-core client's own.
std::shared_ptr<Client> New(std::shared_ptr<zarn::Client> agent);
// The client outside unit mode.
std::shared_ptr<Client> NewNop();

struct Config {
  bool IsManaged = false;
  zarn::UnitEnvBlock Envs;
  std::shared_ptr<unit::Client> Client;
};

// Without AGENT_UNIT_NAME: not managed, empty folders, the no-op client. With it: the unit environment and
// a client connected to the agent core at AGENT_LOCATION (found when empty) with the shared key pair, the
// agent core's certificate checked unless options say otherwise; "connect to the agent core failed: %w".
platform::Result<Config> InitConfig(const std::vector<zarn::ClientOption>& options = {});

}  // namespace tambrel::unit
