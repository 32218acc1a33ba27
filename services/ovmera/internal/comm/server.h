// The agent core's local HTTP server: plain HTTP on TCP always, HTTPS on TCP when an HTTPS address with a
// host is configured, and the local socket (the named pipe's stand-in) unless switched off, all served by
// one request entry that numbers every request, gives it a request logger, answers OPTIONS, hands "/.apn" to
// the tunnel device and CONNECT to the routing proxy, and guards the rest against exceptions before the
// router (or the routing proxy) runs. Unless switched off, the server owns the tunnel device: its channels
// are served as one more listener (requests there carry the tunnel mark), its dial function is the
// connection manager's dialer "apn", and incoming tunnels need a bearer token the identity provider accepts.
//
//   auto s = PLATFORM_TRY(comm::NewHTTPServer({.HTTPAddress = ":9877", .ServerLogger = log, ...}));
//   s->router().Get("/ping", ping);          // routes first (the route table does that)
//   PLATFORM_TRY(s->Bind());                  // listeners open, Info() filled
//   PLATFORM_TRY(s->ServeAsync());            // one serving thread per listener
//   ...
//   s->Shutdown(ctx);                         // in-flight requests finish until ctx ends
//
// A serving thread whose server fails for any reason but Shutdown ends the process with exit code 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ovmera/internal/comm/apn/apn_notifier.h"
#include "ovmera/internal/comm/authn.h"
#include "ovmera/internal/comm/connmgr.h"
#include "ovmera/internal/comm/context.h"
#include "ovmera/internal/comm/proxy.h"
#include "ovmera/internal/comm/rate_limiter.h"
#include "ovmera/internal/comm/tls.h"
#include "ovmera/internal/dto/dto.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/storage/storage.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/record.h"

namespace ovmera::pubsub {
class Broker;
}

namespace ovmera::comm {

namespace apn {
class Device;
}
class UnitsAPI;
class SettingsAPI;
struct RestAPIConfig;
struct restApi;

// The tunnel notification settings; zero values take the notifier's defaults.
using apn::ApnNotifierConfig;

struct HTTPServerConfig {
  std::string AgentID;
  std::string HTTPAddress;   // host:port; an address without port listens on a port the system picks
  std::string HTTPSAddress;  // HTTPS is on only when this has a host part
  TLSConfig ServerTLS;
  std::shared_ptr<log::Logger> ServerLogger;  // required
  ProxyConfig ProxySettings;
  std::shared_ptr<ConnectionManager> Connections;  // required
  ApnNotifierConfig ApnNotifier;                   // reports of the agents tunnelling to this gateway
  bool ApnDisabled = false;                        // no tunnel device
  bool NoLocal = false;                            // no local socket
  std::vector<RateLimiterRule> ThrottlingRules;
  authnLimits Logins;
  // The slowest request body every listener takes (the platform server's body_grace and min_body_rate);
  // zero values take its defaults.
  platform::Duration BodyGrace{0};
  std::int64_t MinBodyRate = 0;
  // The bytes of request bodies all listeners hold read ahead at once (the platform server's BodyBudget);
  // 0: its default.
  std::int64_t BodyBudget = 0;
  std::shared_ptr<storage::Storage> Store;
};

using svc::ServerInfo;

// A JSON route's value, encoded when the reply is written: a record, or null for a null pointer.
struct jsonValue {
  std::function<std::string()> encode;
  bool isNil = false;
};
template <class T>
jsonValue jsonOf(T value) {
  return {[v = std::move(value)] { return platform::ToJsonText(v); }, false};
}
inline jsonValue jsonNil() {
  return {[] { return std::string("null"); }, true};
}
// What reply writes: nothing (status and reply headers only), an error reply, or a JSON body.
using replyBody = std::variant<std::monostate, platform::Error, jsonValue>;

class HTTPServer final : public svc::LocalServer {
 public:
  ~HTTPServer() override;
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Opens the TCP listener ("resource is busy" when taken), the TLS listener when HTTPS is on, and the local
  // socket (a failure there is only a warning; the server then runs without it). Fills Info().
  platform::Result<void> Bind() override;
  // Announces the plain HTTP server ("/api/logger") and the tunnel endpoint ("/.apn") to the local API
  // gateway as etc/apigw.yaml asks, and publishes the OAuth client the gateway gives in the process's
  // environment (AGENT_GATEWAY_OAUTH_2_CLIENT_ID and _SECRET, which units never inherit). A missing file
  // or one switched off does nothing; an unreadable or malformed one is a warning; a failed announcement is
  // the error. Called once, after Bind.
  platform::Result<void> RegisterOnApiGateway() override;
  // Installs the router's fallbacks (the routing proxy; 405) and starts one serving thread per listener.
  platform::Result<void> ServeAsync() override;
  // The request entry of every listener.
  void ServeHTTP(platform::http::ResponseWriter& w, platform::http::Request& r);
  // Stops every server in parallel (in-flight requests finish until ctx ends), then the rate limiter, then
  // leaves the tunnel.
  void Shutdown(const platform::Context& ctx) override;

  // "http://host:port" of the TCP listener; empty when its host is empty.
  std::string Location() const;
  // "https://host:port"; empty when HTTPS is off.
  std::string SecureLocation() const;
  ServerInfo Info() const override { return info; }

  // Writes a JSON route's result: Strict-Transport-Security when HTTPS is on; an error as the error reply
  // with its own status; a value as JSON with c's reply headers; nothing as status and reply headers.
  void reply(ctx& c, platform::http::ResponseWriter& w, int status, const replyBody& value) const;

  // The router, made on first use; routes are added before ServeAsync.
  platform::http::Router& router();
  bool hasRouter() const { return mux != nullptr; }
  Proxy& routingProxy() { return *proxy; }
  const std::shared_ptr<Proxy>& sharedRoutingProxy() const { return proxy; }
  const std::shared_ptr<ConnectionManager>& connections() const { return connMgr; }
  std::shared_ptr<rateLimiter> limiter() const { return rateLimiter_; }
  const std::shared_ptr<log::Logger>& logger() const { return log_; }
  bool httpsOn() const { return !addrs.tls.host.empty(); }
  // The tunnel device; null when the tunnel is switched off.
  apn::Device* device() const { return device_.get(); }
  // The tunnel notification settings the server was made with.
  const ApnNotifierConfig& apnNotifier() const { return apnNotifier_; }
  // The tunnel's reports to the management server; started with the server when enabled.
  apn::apnNotifier& notifier() const { return *notifier_; }

  // Once, before serving: whether a name is a unit (asked for {name, External: false}; none: no name is)
  // and the router's middleware for requests that no route takes (request tracing; none: passed on).
  void Wire(std::function<bool(const dto::UnitKey&)> isUnit, platform::http::Middleware trc);

  // The authentication filter and the per-connection state it keeps.
  std::shared_ptr<authn> auth;

  struct hostPort {
    std::string host;
    int port = 0;
  };

 private:
  friend platform::Result<std::unique_ptr<HTTPServer>> NewHTTPServer(HTTPServerConfig config);
  friend restApi SetupRestAPI(HTTPServer& server, std::shared_ptr<UnitsAPI> units,
                              std::shared_ptr<SettingsAPI> settings, std::shared_ptr<idp::ServerIdpAPI> idp,
                              std::shared_ptr<pubsub::Broker> broker, platform::http::Middleware tracing,
                              RestAPIConfig opts);
  HTTPServer() = default;

  void serveTask(std::string_view name, platform::http::Server* server,
                 std::unique_ptr<platform::http::Listener> listener, std::string_view label);
  platform::Result<void> setupTLSServer();
  platform::Result<void> setupMTLSServer();

  std::atomic<std::uint64_t> requestID{0};
  std::shared_ptr<log::Logger> log_;
  std::shared_ptr<log::Logger> httpLog_;  // the channel "http" when the logger has channels
  bool noLocal = false;
  std::shared_ptr<rateLimiter> rateLimiter_;
  struct {
    hostPort tcp;
    hostPort tls;
  } addrs;
  // The TCP listener's own address (a wildcard host kept); the configured one until Bind.
  hostPort listening;
  struct {
    std::unique_ptr<platform::http::Server> tcp, tls, local, apn;
  } servers;
  struct {
    std::unique_ptr<platform::http::Listener> tcp, tls, local;
  } listeners;
  TLSConfig tls;
  std::shared_ptr<ConnectionManager> connMgr;
  ServerInfo info;
  std::shared_ptr<storage::Storage> storage;
  std::shared_ptr<platform::http::Router> mux;
  std::shared_ptr<Proxy> proxy;
  std::shared_ptr<apn::apnNotifier> notifier_;
  std::shared_ptr<apn::Device> device_;
  ApnNotifierConfig apnNotifier_;
  platform::http::Handler apnHandler_;
  std::vector<std::thread> tasks_;
  std::function<bool(const dto::UnitKey&)> isUnit;
  platform::http::Middleware trc;
  // Checks the bearer tokens of incoming tunnels; set by SetupRestAPI (none: every tunnel is refused).
  std::shared_ptr<idp::ServerIdpAPI> idp;
};

platform::Result<std::unique_ptr<HTTPServer>> NewHTTPServer(HTTPServerConfig config);

// host and port of "host:port"; an address without port is all host with port 0. Other failures, and a
// port that is no decimal number, are "invalid address format" wrapping the cause.
platform::Result<HTTPServer::hostPort> splitHostPort(std::string_view address);
std::string joinHostPort(std::string_view host, int port);

// The path with double slashes and "." and ".." segments resolved (a trailing slash kept); the path itself
// when it is clean. The router redirects other paths to it (301) before matching.
std::string cleanPath(std::string_view path);

// The local socket's listener: every accepted connection gets a fresh time-based UUID as its remote
// address and the network "ntlm", so per-connection authentication state has a key of its own.
std::unique_ptr<platform::http::Listener> authWinListener(std::unique_ptr<platform::http::Listener> listener);

// A TCP listener whose accepted connections send keep-alive probes every 180 seconds.
platform::Result<std::unique_ptr<platform::http::Listener>> tcpKeepAliveListener(std::string_view address);

}  // namespace ovmera::comm
