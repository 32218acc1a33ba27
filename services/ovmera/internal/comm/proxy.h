// The routing proxy: serves every request that the local API's routes do not take. A request goes through
// the tunnel to another agent core (when it names one), to a unit (the longest route prefix that matches its
// path: the unit on this machine or its counterpart in the cloud), or to the management server the agent is
// registered with (the default route, with the upstream token). The agent core's own requests come in
// through Forward. Unit and registration events change the route table and the upstream side. Its own
// outgoing requests, and those of its transports, leave through one shared transport (outgoing()).
//
//   auto proxy = PLATFORM_TRY(comm::newProxy(device, limiter, connMgr, settings));
//   proxy->setup(notifier, idp, auth);                   // once, before the first request
//   PLATFORM_TRY(proxy->Added(unit));                     // routes answer 502 "unit '...' is offline"
//   PLATFORM_TRY(proxy->Online(unit.UnitKey, "http://127.0.0.1:8080"));
//   router.NotFound([proxy](auto& w, auto& r) { proxy->ServeHTTP(w, r); });
//   auto resp = proxy->Forward(req);                      // relative: dispatched here; absolute: sent out
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/comm/connmgr.h"
#include "ovmera/internal/comm/forwarder.h"
#include "ovmera/internal/comm/rate_limiter.h"
#include "ovmera/internal/dto/dto.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/reg/reg.h"
#include "ovmera/internal/svc/parts.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/record.h"

namespace ovmera::comm {

namespace apn {
class Device;
}

// A CONNECT target the forward-proxy settings name.
struct KnownServer {
  std::string Address;       // host:port exactly as the CONNECT line writes it
  bool Mitm = false;         // the agent core speaks TLS to the target; the client's bytes travel inside
  std::string PubkeySha256;  // the target's pins ("+"-joined hex SHA-256 of the public key); empty: none

  static constexpr auto Fields() {
    using K = KnownServer;
    return platform::Fields(platform::Field("address", &K::Address), platform::Field("mitm", &K::Mitm),
                            platform::Field("pubkey-sha256", &K::PubkeySha256));
  }
};

// Who may tunnel through the agent core with CONNECT and where to (forward-proxy.yaml).
struct ForwardProxyConfig {
  bool ServeLocalhostOnly = true;    // only loopback callers are served
  bool TargetWhitelistOnly = false;  // only targets listed in Whitelist are reached
  std::vector<KnownServer> Whitelist;

  static constexpr auto Fields() {
    using F = ForwardProxyConfig;
    return platform::Fields(platform::Field("local-only", &F::ServeLocalhostOnly),
                            platform::Field("whitelist-only", &F::TargetWhitelistOnly),
                            platform::Field("whitelist", &F::Whitelist));
  }
};

// Fills the forward-proxy settings from their source.
using LoadFwdProxyFn = std::function<platform::Result<void>(ForwardProxyConfig&)>;

// The loader of forward-proxy.yaml in the agent core's data folder, read-only; a missing or empty file
// keeps the defaults.
LoadFwdProxyFn FwdProxyFileLoader();

struct ProxyIDPConfig {
  platform::Duration RequestTimeout{std::chrono::minutes(1)};
  platform::Duration MinimumRefreshPeriod{std::chrono::minutes(1)};
};

// The routing proxy's settings; zero durations take the defaults given.
struct ProxyConfig {
  std::string ID;                         // the agent's id: a tunnel target equal to it is this agent
  platform::Duration Timeout{0};          // 300 s: the agent core's own requests, response headers
  int MaxIdleConnPerHost = 0;             // 2
  platform::Duration IdleConnTimeout{0};  // 600 s
  platform::Duration PingTimeout{0};      // 5 s
  platform::Duration PingInterval{0};     // 5 s
  platform::Duration OfflineDelay{0};     // 1 s
  platform::Duration NetworkAvailableNotificationTimeout{0};  // 5 s; also the "Retry-After" seconds
  ProxyIDPConfig IDPConfig;
  LoadFwdProxyFn LoadFwdProxy;          // none: the defaults stay
  std::shared_ptr<log::Logger> Logger;  // none: nothing is logged
  // Websocket relays and CONNECT tunnels at once; 0: 1024, or a fourth of the descriptor limit when lower.
  // CONNECT tunnels take at most three fourths of them, one caller address at most half.
  int MaxRelays = 0;
  // CONNECT dials in flight at once; past it a CONNECT is answered 503 with "Retry-After". 0: 64.
  int MaxConnectDials = 0;
  // CONNECT tunnels of one caller address at once; past it 429 with "Retry-After". 0: half of MaxRelays.
  int MaxTunnelsPerCaller = 0;
  // A CONNECT tunnel in which neither side sent anything for this long is closed. 0: 5 minutes.
  platform::Duration TunnelIdleTimeout{0};
  // "from|to" (AGENT_PROXY_REMAP as read with the settings): every occurrence of from in a location that
  // a unit reports becomes to. Any other text changes nothing.
  std::string Remap;
};

// What the proxy tells the unit supervisor (through the service shell).
class Notifier {
 public:
  virtual ~Notifier() = default;
  // The management server is reachable again.
  virtual void OnNetworkAvailable(const platform::Context& ctx) = 0;
  // A request for an on-demand unit: returns when the unit is ready or ctx ends.
  virtual void OnRequestCallback(const platform::Context& ctx, const dto::UnitKey& key) = 0;
};

class Proxy : public platform::http::Transport, public Forwarder, public svc::RoutingProxy {
 public:
  // Re-reads the forward-proxy settings and hands the connection manager their pins; a failure keeps the
  // previous settings.
  virtual platform::Result<void> reload() = 0;
  // Serves a request that no route took; writes the whole response.
  virtual void ServeHTTP(platform::http::ResponseWriter& w, platform::http::Request& r) = 0;
  // Serves an HTTP CONNECT request as forward proxy: replies "HTTP/1.1 200 OK" and relays raw bytes on the
  // network threads until either side closes or the tunnel idles past TunnelIdleTimeout. The dial holds no
  // handler place when the writer can defer its response: the handler returns at once and the reply follows
  // the dial. Refusals (405, 403, 502, 500, 503 while MaxRelays relays run or MaxConnectDials dials are in
  // flight, 429 past MaxTunnelsPerCaller) are replies; failures after them go to failed, at once, once the
  // dial ends or when the relay ends.
  virtual void serveConnect(platform::http::ResponseWriter& w, platform::http::Request& r,
                            std::function<void(const platform::Error&)> failed) = 0;

  // The service shell's wiring, once, before the first request: the notifier (held without owning it: it
  // owns this proxy), the identity provider (also of the local-token transports) and the local API's
  // authentication wrapper (none: requests pass unchecked).
  virtual void setup(std::shared_ptr<Notifier> notifier, std::shared_ptr<idp::ClientIdpAPI> idp,
                     platform::http::Middleware authWrap) = 0;

  // The upstream handler of external units: the current registration's, read per request.
  virtual platform::http::Handler ExternalReverseProxy() = 0;
  // Whether the route of a unit that runs here serves path (its requests' bodies come whole, within the
  // units' bound, before they take a unit's place).
  virtual bool unitRoute(std::string_view path) = 0;

  // The shared outgoing transport (renewed after an unknown certificate authority): what RoundTrip sends
  // with, for those that need this proxy's way out without the proxy.
  virtual std::shared_ptr<platform::http::Transport> outgoing() const = 0;
  // Sends through the shared outgoing transport.
  platform::Result<platform::http::Response> RoundTrip(platform::http::Request& req) override = 0;
  // The agent core's own request. Absolute: sent out (with the agent's token when it has no
  // "Authorization"); the caller closes the body. Relative: dispatched here as the agent core, the whole
  // reply in memory, never an error.
  platform::Result<platform::http::Response> Forward(platform::http::Request& req) override = 0;
};

// Whether the caller's remote address is a loopback IP address with a port (a named-pipe caller is not).
bool isFromLocalhost(const platform::http::Request& r);

// device: the tunnel, or none. Fails when an HTTP transport cannot be made.
platform::Result<std::shared_ptr<Proxy>> newProxy(std::shared_ptr<apn::Device> device,
                                                  std::shared_ptr<rateLimiter> limiter,
                                                  std::shared_ptr<ConnectionManager> connMgr,
                                                  const ProxyConfig& config);

}  // namespace ovmera::comm
