// A program's view of the agent core: whether it runs as a unit of it (AGENT_UNIT_NAME set) or alone, and the
// one UnitClient through which it reaches the agent core and the services behind it (the credentials store,
// the directory connector, the account server). Alone, the client is a no-op that answers without talking to
// anyone, so that the program starts and serves without an agent core; its requests fail with
// ErrNoAgentCore, which the clients above it turn into their own "unavailable" answers.
//
// Every operation takes the caller's context first; it reaches the agent core with the request.
//
//   zarn::UnitConfig u = PLATFORM_TRY(zarn::InitUnitConfig());
//   auto resp = u.Client->WithHeaders(json)->POST(ctx, "/login", std::move(body));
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

namespace zarn {

// "agent core is not available outside unit mode": the requests of the no-op client.
extern const platform::Error ErrNoAgentCore;

// The operations of the agent-core client that a program's own clients use; safe for any number of tasks.
class UnitClient {
 public:
  virtual ~UnitClient() = default;
  virtual Result<http::Response> GET(const platform::Context& ctx, std::string_view path) = 0;
  virtual Result<http::Response> DELETE(const platform::Context& ctx, std::string_view path) = 0;
  virtual Result<http::Response> POST(const platform::Context& ctx, std::string_view path,
                                      std::unique_ptr<platform::io::Reader> body) = 0;
  virtual Result<http::Response> PUT(const platform::Context& ctx, std::string_view path,
                                     std::unique_ptr<platform::io::Reader> body) = 0;
  virtual Result<Descriptor> Describe(const platform::Context& ctx) = 0;
  virtual Result<void> NotifyReady(const platform::Context& ctx, int port) = 0;
  virtual Result<void> Ping(const platform::Context& ctx) = 0;
  virtual Result<void> SendPublicKey(const platform::Context& ctx, std::string_view key) = 0;
  virtual Result<ScopeVerifyStatus> VerifyToken(const platform::Context& ctx, std::string_view authorization,
                                                const ScopeCallback& check) = 0;
  // Whether VerifyToken would find the token verified with the keys at hand, fetching none.
  virtual bool TokenVerifiesAtHand(std::string_view authorization) = 0;
  // A client that adds headers to every request (replacing those of the same name).
  virtual std::shared_ptr<UnitClient> WithHeaders(const http::Header& headers) = 0;
};

// The unit client over a connected agent-core client: every operation is the agent-core client's own.
std::shared_ptr<UnitClient> NewUnitClient(std::shared_ptr<Client> agent);
// The client outside unit mode: requests fail with ErrNoAgentCore, Describe gives an empty descriptor,
// VerifyToken kScopeNoMatch, the other operations succeed, and WithHeaders gives the client itself.
std::shared_ptr<UnitClient> NewNopUnitClient();

// The unit settings, built once at start-up and passed by value.
struct UnitConfig {
  bool IsManaged = false;
  UnitEnvBlock Envs;
  std::shared_ptr<UnitClient> Client;
};

// The settings outside unit mode: not managed, empty folders, the no-op client.
UnitConfig NopUnitConfig();
// NopUnitConfig unless AGENT_UNIT_NAME is set and not empty; then the unit environment and a client
// connected to the agent core at AGENT_LOCATION (found when empty) with the unit's own key pair (the shared
// one when it has none), the agent core's certificate checked unless options say otherwise; "connect to the
// agent core failed: %w".
Result<UnitConfig> InitUnitConfig(const std::vector<ClientOption>& options = {});

}  // namespace zarn
