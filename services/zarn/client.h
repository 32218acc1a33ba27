// zarn: the client of the agent core's local HTTP API that every unit uses.
//
// Connect finds the agent core (AGENT_LOCATION, else its pipe, else its service information file), proves
// the unit to it with an AuthMethod, which buys an OAuth2 client of the agent core's identity provider, and
// returns a Client. Every request of the Client goes to the agent core with the unit's name, a product
// token and a bearer token that is fetched once and shared by all copies (WithHeaders) until a 401 reply;
// such a reply empties the cache and the request is sent once more with a fresh token when its body can be
// sent again. A Client is also a platform::http::Transport: other HTTP clients of a unit send their
// requests to the agent core through it, whatever host their URLs name.
//
// Every operation takes the caller's context first: its cancellation and deadline bound the exchange with
// the agent core, and its span travels in the request headers through the process-wide propagator.
//
//   auto client = PLATFORM_TRY(zarn::Connect(zarn::UnitEnv().AgentLocation,
//                                            std::make_shared<zarn::AuthUnitKeypair>(),
//                                            {zarn::TLSSkipVerify()}));
//   PLATFORM_TRY(client->NotifyReady(ctx, port));
//   auto resp = PLATFORM_TRY(client->GET(ctx, "/api/keshlin/v3/credentials/42"));
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/http/header.h"
#include "platform/http/message.h"
#include "platform/io.h"

namespace zarn {

using platform::Result;
namespace http = platform::http;

// The User-Agent of every request of the library.
inline constexpr std::string_view kUserAgent = "zarn/1.0";

// ---- Options and authentication -----------------------------------------------------------------------

struct ClientOpts {
  platform::Duration RequestTimeout = std::chrono::seconds(30);  // 0 or less: 30 s
  bool TLSSkipVerify = false;
};

// Receives the options, may change them, and fails to refuse.
using ClientOption = std::function<Result<void>(ClientOpts&)>;

// Switches certificate verification off towards the agent core.
ClientOption TLSSkipVerify();

// An OAuth2 client issued by the agent core's identity provider.
struct OAuth2Client {
  std::string ID;
  std::string Secret;
};

// How a unit proves itself when it connects. Open to other programs: the credentials store brings its own.
class AuthMethod {
 public:
  virtual ~AuthMethod() = default;
  // Registers an OAuth2 client at the agent core at location. Called once per Connect.
  virtual Result<OAuth2Client> authPerform(const std::string& location, const ClientOpts& opts) = 0;
};

// ---- Unit operations' records -------------------------------------------------------------------------

struct Descriptor {
  struct ServerInfo {
    std::string ID;
    std::string Location;
    std::string Version;
    std::string Build;
  } Server;
  struct RegistrationInfo {
    std::string Location;
    bool IsCloud = false;
    std::string ClusterID;
    std::string TenantID;
  } Registration;
};

// Supplies X-Forward-Authorization of registration calls.
class FwdAuthMethod {
 public:
  virtual ~FwdAuthMethod() = default;
  virtual std::string authHeader() = 0;
};

// The unit's own OAuth2 client: Register forwards a fresh token of it; Unregister forwards nothing.
class AuthOAuth2OwnClient final : public FwdAuthMethod {
 public:
  std::string authHeader() override { return {}; }
};

struct RegOpts {
  bool IsCloud = false;
  std::string Origin;
  std::string Address;  // the management server
  std::string TenantID;
  std::string ClusterID;
};

struct UnregOpts {
  bool IgnoreNetworkErrors = false;
};

// The answer of a scope callback. Anything but kScopeAllow is a refusal, kScopeNoMatch included.
using ScopeVerifyStatus = int;
inline constexpr ScopeVerifyStatus kScopeNoMatch = 0;
inline constexpr ScopeVerifyStatus kScopeAllow = 1;
inline constexpr ScopeVerifyStatus kScopeContinue = 2;

// Asked of each access policy of a token: (tenant, resource namespace, resource path, role).
using ScopeCallback = std::function<ScopeVerifyStatus(const std::string& tenant, const std::string& ns,
                                                      const std::string& path, const std::string& role)>;

// ---- Client -------------------------------------------------------------------------------------------

// Safe for any number of tasks at once.
class Client : public http::Transport {
 public:
  // A request of the method to path (relative to the agent core, with its query) with the default headers,
  // sent through RoundTrip. The body may be absent; a body that can close is closed.
  virtual Result<http::Response> GET(const platform::Context& ctx, std::string_view path) = 0;
  virtual Result<http::Response> DELETE(const platform::Context& ctx, std::string_view path) = 0;
  virtual Result<http::Response> POST(const platform::Context& ctx, std::string_view path,
                                      std::unique_ptr<platform::io::Reader> body = nullptr) = 0;
  virtual Result<http::Response> PUT(const platform::Context& ctx, std::string_view path,
                                     std::unique_ptr<platform::io::Reader> body = nullptr) = 0;
  virtual Result<http::Response> PATCH(const platform::Context& ctx, std::string_view path,
                                       std::unique_ptr<platform::io::Reader> body = nullptr) = 0;

  // RoundTrip (of http::Transport) sends req to the agent core (its scheme and host; req's path and query)
  // within req.ctx, with the unit's headers and the cached bearer value, once more after a 401 when the
  // body can be sent again. req's body is consumed and closed. A 401 that cannot be resent comes back as a
  // response.

  // A Client with the same HTTP client, location and token cache, whose default headers are this one's
  // with headers replacing those of the same name.
  virtual std::shared_ptr<Client> WithHeaders(const http::Header& headers) const = 0;

  // Alive when any reply arrives.
  virtual Result<void> Ping(const platform::Context& ctx) = 0;
  virtual Result<Descriptor> Describe(const platform::Context& ctx) = 0;
  // Reports the unit's listening port (1 to 65535) as its location http://localhost:<port>.
  virtual Result<void> NotifyReady(const platform::Context& ctx, int port) = 0;
  virtual Result<void> SendPublicKey(const platform::Context& ctx, std::string_view key) = 0;
  virtual Result<void> Register(const platform::Context& ctx, const std::shared_ptr<FwdAuthMethod>& method,
                                const RegOpts& opts) = 0;
  // Requires a 2xx reply.
  virtual Result<void> Unregister(const platform::Context& ctx, const std::shared_ptr<FwdAuthMethod>& method,
                                  const UnregOpts& opts) = 0;
  // "Bearer " and a fresh access token on every call; the cache is neither read nor filled.
  virtual Result<std::string> AuthToken(const platform::Context& ctx,
                                        const std::vector<std::string>& scopes = {}) = 0;
  // Verifies a bearer token with the agent core's published keys, then asks callback of each access policy
  // in order; the first answer other than kScopeContinue is the result, else kScopeNoMatch.
  virtual Result<ScopeVerifyStatus> VerifyToken(const platform::Context& ctx, std::string_view bearer,
                                                const ScopeCallback& callback) = 0;
  // Whether VerifyToken would find the bearer token verified with the keys at hand: none is fetched, so
  // that a request's head may be judged on a network thread.
  virtual bool TokenVerifiesAtHand(std::string_view bearer) = 0;
};

// Connects to the agent core at location (empty: LookupDefault), authenticating with method.
Result<std::shared_ptr<Client>> Connect(std::string location, std::shared_ptr<AuthMethod> method,
                                        const std::vector<ClientOption>& options = {});

}  // namespace zarn
