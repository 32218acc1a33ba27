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
//   auto client = PLATFORM_TRY(zarn::Connect(zarn::UnitEnv().AgentLocation,
//                                            std::make_shared<zarn::AuthSharedKeypair>(), {zarn::TLSSkipVerify()}));
//   PLATFORM_TRY(client->NotifyReady(port));
//   auto resp = PLATFORM_TRY(client->GET("/api/keshlin/v3/credentials/42"));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/http/header.h"
#include "platform/http/message.h"
#include "platform/http/url.h"
#include "platform/io.h"
#include "platform/record.h"
#include "sevrane/idp_token/parser.h"
#include "zarn/unit_env.h"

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

// The HTTP client of the library for opts: request and response-header time-out RequestTimeout (30 s when
// not positive), idle connections kept 600 s, at most 32; certificates unchecked only with TLSSkipVerify.
// No proxy is ever used: the agent core is local.
Result<std::shared_ptr<http::Client>> httpClient(const ClientOpts& opts);

// ---- Replies ------------------------------------------------------------------------------------------

// The error of a reply that is not what the caller wanted: "http error: <status line>, data: <body>", or
// "http error: <status line>" for an empty body. Reads the body to its end and closes it.
platform::Error statusError(http::Response& resp);

namespace detail {
// The whole body of a 200 reply; statusError for any other status. The body is closed on every way out.
Result<std::string> body200(http::Response& resp);
}  // namespace detail

// Status 200: the body is decoded as JSON into target (a record of platform/record.h or nlohmann::json);
// any other status, 201 and 204 included, is statusError. The body is closed on every way out.
template <class T>
Result<void> parseResponse(http::Response& resp, T& target) {
  const std::string body = PLATFORM_TRY(detail::body200(resp));
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    target = PLATFORM_TRY(platform::ParseJsonText(body));
  } else {
    target = PLATFORM_TRY(platform::ParseJson<T>(body));
  }
  return {};
}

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

class Client;

// Connects to the agent core at location (empty: LookupDefault), authenticating with method.
Result<std::shared_ptr<Client>> Connect(std::string location, std::shared_ptr<AuthMethod> method,
                                        const std::vector<ClientOption>& options = {});

class Client final : public http::Transport, public std::enable_shared_from_this<Client> {
 public:
  struct httpBundle {
    std::shared_ptr<http::Client> client;
    http::Header headers;  // added to every request of httpDo
    http::URL url;         // the agent core's location
  };

  struct oauthTokenProvider {
    std::string url;  // the agent core's location
    std::string id;
    std::string secret;
    std::shared_ptr<http::Client> client;
    // A fresh access token from the agent core's token endpoint, sent directly (not through RoundTrip).
    Result<std::string> getToken() const;
  };

  struct authBundle {
    oauthTokenProvider prov;
    std::shared_ptr<sevrane::idp_token::Parser> pars;
    std::mutex mx;
    std::string lastToken;  // "Bearer <access token>", empty when none
  };

  // auth may be null: requests then carry no authorization.
  Client(httpBundle http, std::shared_ptr<authBundle> auth);

  Result<http::Response> GET(std::string_view path);
  Result<http::Response> DELETE(std::string_view path);
  Result<http::Response> POST(std::string_view path, std::unique_ptr<platform::io::Reader> body = nullptr);
  Result<http::Response> PUT(std::string_view path, std::unique_ptr<platform::io::Reader> body = nullptr);
  Result<http::Response> PATCH(std::string_view path, std::unique_ptr<platform::io::Reader> body = nullptr);

  // A request of method to path (relative to the agent core, with its query) with the default headers,
  // sent through RoundTrip. The body may be absent; a body that can close is closed.
  Result<http::Response> httpDo(std::string_view method, std::string_view path,
                                std::unique_ptr<platform::io::Reader> body);

  // Sends req to the agent core (its scheme and host; req's path and query) with the unit's headers and
  // the cached bearer value, once more after a 401 when the body can be sent again. req's body is consumed
  // and closed. A 401 that cannot be resent comes back as a response.
  Result<http::Response> RoundTrip(http::Request& req) override;

  // A Client with the same HTTP client, location and token cache, whose default headers are this one's
  // with headers replacing those of the same name.
  std::shared_ptr<Client> WithHeaders(const http::Header& headers) const;

  // Alive when any reply arrives.
  Result<void> Ping();
  Result<Descriptor> Describe();
  // Reports the unit's listening port (1 to 65535) as its location http://localhost:<port>.
  Result<void> NotifyReady(int port);
  Result<void> SendPublicKey(std::string_view key);
  Result<void> Register(const std::shared_ptr<FwdAuthMethod>& method, const RegOpts& opts);
  // Requires a 2xx reply.
  Result<void> Unregister(const std::shared_ptr<FwdAuthMethod>& method, const UnregOpts& opts);
  // "Bearer " and a fresh access token on every call; the cache is neither read nor filled.
  Result<std::string> AuthToken(const std::vector<std::string>& scopes = {});
  // Verifies a bearer token with the agent core's published keys, then asks callback of each access policy
  // in order; the first answer other than kScopeContinue is the result, else kScopeNoMatch.
  Result<ScopeVerifyStatus> VerifyToken(std::string_view bearer, const ScopeCallback& callback);

  const http::URL& URL() const { return http_.url; }

 private:
  // The cached authorization value, fetched when the cache is empty; empty without an authBundle.
  Result<std::string> authorization();
  void dropToken();

  httpBundle http_;
  std::shared_ptr<authBundle> auth_;
};

}  // namespace zarn
