#include "ovmera/internal/comm/server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "ovmera/internal/comm/apn/device.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/metrics/metrics.h"
#include "ovmera/internal/x/contextx/contextx.h"
#include "platform/format.h"
#include "platform/os/pipe.h"
#include "platform/uuid.h"
#include "sevrane/netx/httpx/tls.h"

namespace ovmera::comm {

using platform::Error;
using platform::Errorf;
using platform::Failf;
using platform::Result;
namespace http = platform::http;

namespace {

constexpr auto kKeepAlivePeriod = std::chrono::seconds(180);
// A bound on slow or silent clients; responses stay unbounded (streams, synchronous unit starts), bodies keep
// the server's minimum pace.
constexpr auto kReadHeaderTimeout = std::chrono::seconds(30);
constexpr auto kIdleTimeout = std::chrono::minutes(5);
constexpr std::string_view kHSTS = "max-age=63072000; includeSubDomains";
constexpr auto kApnDialTimeout = std::chrono::seconds(20);
constexpr auto kApnPingInterval = std::chrono::seconds(30);

// A tunnel peer is who its token says: a token of the upstream identity provider, or one that grants the
// tunnel's role, whose subject is the peer id that the peer announces.
Result<void> checkTunnelPeer(idp::ServerIdpAPI& idp, const Claims& claims, std::string_view announced) {
  const std::string local = idp.GetServerMetadata(platform::Context::Background(), "").issuer;
  const bool upstream = !claims.Issuer.empty() && claims.Issuer != local;
  if (!upstream && !hasPolicy(&claims, "apn", "requestor")) {
    return Failf("apn: the token grants no tunnel to %s", claims.Subject);
  }
  if (claims.Subject != announced) {
    return Failf("apn: the token of %s does not let it announce itself as %s", claims.Subject, announced);
  }
  return {};
}

// The identity provider's forms (client credentials, an assertion) are small, and so are the agent core's own
// records (a unit, a registration, a key); log lines and publications take the bound of bodies read whole.
// A body within its route's bound is read before the handler runs.
constexpr std::int64_t kIdpBodyBytes = 16 * 1024;
constexpr std::int64_t kRecordBodyBytes = 64 * 1024;

// The body a request's route family takes; what goes to a unit, a tunnel or a CONNECT is the peer's to bound.
std::int64_t routeBodyBound(const http::Request& head) {
  const std::string_view path = head.url.path;
  if (path.starts_with("/idp/")) return kIdpBodyBytes;
  for (const std::string_view lines : {"/api/agent/v1/logger", "/api/logger/v1/", "/api/pubsub/v1/"}) {
    if (path.starts_with(lines)) return http::kDefaultMaxBodyBytes;
  }
  for (const std::string_view records : {"/api/agent/v1/", "/.well-known/", "/metrics"}) {
    if (path.starts_with(records)) return kRecordBodyBytes;
  }
  return -1;
}

// A request without credentials reaches its handler before any of its body is read: the check refuses it
// (401, and its connection ends) without taking the body. The identity provider's forms carry theirs in it.
// So does a bearer token that the identity provider cannot vouch for with what it holds.
bool withoutCredentials(const http::Request& head, idp::ServerIdpAPI* idp) {
  if (std::string_view(head.url.path).starts_with("/idp/")) return false;
  if (!head.header.Has("Authorization")) return true;
  const auto [scheme, token] = parseAuth(head.header.Get("Authorization"));
  return scheme == "Bearer" && (idp == nullptr || !idp->VerifiesAtHand(token));
}

Result<std::string> selfHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return Failf("gethostname: %s", std::strerror(errno));
  return std::string(name);
}

}  // namespace

// ---- addresses

Result<HTTPServer::hostPort> splitHostPort(std::string_view address) {
  auto split = platform::SplitHostPort(address);
  if (!split) {
    if (platform::Is(split.error(), platform::ErrMissingPort)) {
      return HTTPServer::hostPort{std::string(address), 0};
    }
    return Failf("invalid address format: %w", split.error());
  }
  const auto& [host, port] = *split;
  int n = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 0) {
    return Failf("invalid address format: %w", Errorf("invalid port %q", port));
  }
  return HTTPServer::hostPort{host, n};
}

std::string joinHostPort(std::string_view host, int port) {
  return platform::JoinHostPort(host, std::to_string(port));
}

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t j = std::min(path.find('/', i), path.size());
    const std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto seg : segments) out.append("/").append(seg);
  if (out.empty()) return "/";
  // A trailing slash makes another path: keep it.
  const std::string_view last = path.substr(path.find_last_of('/') + 1);
  if (path.ends_with('/') || last == "." || last == "..") out.push_back('/');
  return out;
}

// ---- listeners

std::unique_ptr<http::Listener> authWinListener(std::unique_ptr<http::Listener> listener) {
  return http::TapListener(
      std::move(listener), {.accepted = [] {
        return http::ConnLook{.network = "ntlm", .remote_addr = platform::UUIDText(platform::NewTimeUUID())};
      }});
}

Result<std::unique_ptr<http::Listener>> tcpKeepAliveListener(std::string_view address) {
  return http::ListenTCP(address, kKeepAlivePeriod);
}

// ---- construction

Result<std::unique_ptr<HTTPServer>> NewHTTPServer(HTTPServerConfig config) {
  if (!config.ServerLogger) return platform::Fail(Error::New("nil logger"));
  if (!config.Connections) return platform::Fail(Error::New("nil connection manager"));

  auto httpLog = config.ServerLogger;
  if (auto* channels = dynamic_cast<log::channelOperations*>(config.ServerLogger.get())) {
    httpLog = channels->WithChannel("http");
  }
  auto limiter = newRateLimiter(config.ServerLogger);
  for (const auto& rule : config.ThrottlingRules) PLATFORM_TRY(limiter->AddRule(rule));
  auto auth = PLATFORM_TRY(authn::newAuthn(config.ServerLogger, limiter, config.Logins));

  auto tcp = splitHostPort(config.HTTPAddress);
  if (!tcp) return Failf("invalid http listening address: %w", tcp.error());
  HTTPServer::hostPort tlsAddr;
  if (!config.HTTPSAddress.empty()) {
    auto split = splitHostPort(config.HTTPSAddress);
    if (!split) return Failf("invalid https listening address: %w", split.error());
    tlsAddr = *split;
  }

  std::unique_ptr<HTTPServer> s(new HTTPServer());
  s->log_ = config.ServerLogger;
  s->httpLog_ = std::move(httpLog);
  s->rateLimiter_ = limiter;
  s->noLocal = config.NoLocal;
  s->requestID = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
  s->storage = config.Store;
  s->connMgr = config.Connections;
  s->tls = config.ServerTLS;
  s->apnNotifier_ = config.ApnNotifier;
  s->addrs.tcp = *tcp;
  s->listening = *tcp;
  s->addrs.tls = tlsAddr;

  s->notifier_ = std::make_shared<apn::apnNotifier>(config.ServerLogger, config.ApnNotifier);
  if (!config.ApnDisabled) {
    const std::shared_ptr<ConnectionManager> cm = config.Connections;
    auto device = PLATFORM_TRY(
        apn::NewDevice({.id = config.AgentID,
                        .notifier = s->notifier_,
                        .logger = config.ServerLogger,
                        .dialTimeout = kApnDialTimeout,
                        .rawDialer = [cm](const platform::Context& c, std::string_view n,
                                          std::string_view a) { return cm->DialContext(c, n, a); },
                        .tlsDialer = [cm](const platform::Context& c, std::string_view n,
                                          std::string_view a) { return cm->DialTLSContext(c, n, a); },
                        .pingInterval = kApnPingInterval,
                        .check = [self = s.get()](const platform::Context& c, std::string_view token,
                                                  std::string_view announced) -> Result<void> {
                          if (!self->idp) return Failf("no identity provider");
                          return checkTunnelPeer(
                              *self->idp, PLATFORM_TRY(self->idp->AuthByBearerToken(c, token)), announced);
                        }}));
    s->device_ = std::move(device);
    s->apnHandler_ = s->device_->HttpHandler();
    // The manager keeps the dialer past this server; a dial then fails instead of reaching a freed device.
    cm->SetCustomDialer("apn",
                        [dev = std::weak_ptr<apn::Device>(s->device_)](
                            const platform::Context& c, std::string_view n,
                            std::string_view a) -> Result<std::unique_ptr<http::Conn>> {
                          auto d = dev.lock();
                          if (!d) return Failf("apn: device closed");
                          return d->DialContext(c, n, a);
                        });
  }

  s->proxy = PLATFORM_TRY(newProxy(s->device_, limiter, config.Connections, config.ProxySettings));
  PLATFORM_TRY(s->proxy->reload());
  if (config.ApnNotifier.Enabled) {
    // The gateway is known by the address it listens on once bound, so the location is read at start.
    s->notifier_->setGateway(
        platform::UUIDText(platform::NewTimeUUID()), [self = s.get()] { return self->Location(); },
        [proxy = std::weak_ptr<Proxy>(s->proxy)](http::Request& r) -> Result<http::Response> {
          auto p = proxy.lock();
          if (!p) return Failf("proxy closed");
          return p->Forward(r);
        });
  }

  HTTPServer* self = s.get();
  s->auth = auth;
  auth->isUnit = [self](std::string_view name) {
    return self->isUnit && self->isUnit(dto::UnitKey{std::string(name), false});
  };
  // The listeners on descriptors (TCP, TLS, the pipe) share one bound on open connections; the tunnel's
  // streams hold none.
  auto descriptors = std::make_shared<http::ConnectionBudget>();
  // All of them hold the bodies they read ahead within one budget.
  auto bodies = std::make_shared<http::BodyBudget>(config.BodyBudget);
  const auto makeServer = [self, auth, descriptors, bodies, &config](bool tunnel = false) {
    http::ServerConfig sc;
    if (!tunnel) sc.connections = descriptors;
    sc.bodies = bodies;
    sc.conn_state = [auth](const http::ConnInfo& conn, http::ConnState state) {
      auth->connState(conn, state);
    };
    sc.handler = [self, tunnel](http::ResponseWriter& w, http::Request& r) {
      if (tunnel) requestWithApnTransportTag(r);
      self->ServeHTTP(w, r);
    };
    sc.read_header_timeout = kReadHeaderTimeout;
    sc.idle_timeout = kIdleTimeout;
    sc.body_grace = config.BodyGrace;
    sc.min_body_rate = config.MinBodyRate;
    sc.max_body_bytes = -1;
    // A unit's body is read whole, within the units' own bound, before it takes a place of the unit.
    sc.body_limit = [self](const http::Request& head) {
      const std::int64_t bound = routeBodyBound(head);
      if (bound < 0 && self->proxy && self->proxy->unitRoute(head.url.path)) return http::kDefaultMaxBodyBytes;
      return bound;
    };
    sc.handler_first = [self](const http::Request& head) { return withoutCredentials(head, self->idp.get()); };
    return std::make_unique<http::Server>(std::move(sc));
  };
  s->servers.tcp = makeServer();
  if (s->httpsOn()) s->servers.tls = makeServer();
  s->servers.local = makeServer();

  if (s->device_) s->servers.apn = makeServer(true);
  return s;
}

HTTPServer::~HTTPServer() {
  notifier_->Shutdown();
  for (auto* server : {servers.tcp.get(), servers.tls.get(), servers.local.get(), servers.apn.get()}) {
    if (server) server->Close();
  }
  for (auto& t : tasks_) {
    if (t.joinable()) t.join();
  }
}

http::Router& HTTPServer::router() {
  if (!mux) mux = std::make_shared<http::Router>();
  return *mux;
}

// ---- locations

std::string HTTPServer::Location() const {
  if (addrs.tcp.host.empty()) return "";
  return "http://" + joinHostPort(addrs.tcp.host, addrs.tcp.port);
}

std::string HTTPServer::SecureLocation() const {
  if (addrs.tls.host.empty()) return "";
  return "https://" + joinHostPort(addrs.tls.host, addrs.tls.port);
}

// ---- Bind

Result<void> HTTPServer::Bind() {
  auto tcp = tcpKeepAliveListener(joinHostPort(addrs.tcp.host, addrs.tcp.port));
  if (!tcp) return Failf("resource is busy: %w", tcp.error());
  listeners.tcp = std::move(*tcp);
  addrs.tcp = PLATFORM_TRY(splitHostPort(listeners.tcp->Addr()));
  listening = addrs.tcp;
  if (addrs.tcp.host.empty() || addrs.tcp.host == "0.0.0.0" || addrs.tcp.host == "::") {
    auto name = selfHostName();
    if (!name) return Failf("get self location: %w", name.error());
    addrs.tcp.host = *name;
  }
  info.HttpUrl = Location();

  if (httpsOn()) {
    auto tlsListener = tcpKeepAliveListener(joinHostPort(addrs.tls.host, addrs.tls.port));
    if (!tlsListener) return Failf("resource is busy: %w", tlsListener.error());
    listeners.tls = std::move(*tlsListener);
    addrs.tls = PLATFORM_TRY(splitHostPort(listeners.tls->Addr()));
    info.HttpsUrl = SecureLocation();
  }

  if (!noLocal) {
    const std::string path = platform::os::PipeSocketPath(fs::IpcName());
    auto folder = platform::os::EnsurePipeFolder();
    auto local = folder ? http::ListenUnix(path, {.mode = 0666})
                        : Result<std::unique_ptr<http::Listener>>(platform::Fail(folder.error()));
    if (!local) {
      log_->Warnf("local bind error: %v", local.error());
      noLocal = true;
    } else {
      listeners.local = authWinListener(std::move(*local));
      info.IpcPath = fs::IpcPath();
    }
  }
  return {};
}

// ---- ServeAsync

Result<void> HTTPServer::setupTLSServer() {
  if (!tls.Certs) return Failf("no server certificate configured");
  auto cert = PLATFORM_TRY(tls.Certs->LoadCertificate());
  auto key = PLATFORM_TRY(tls.Certs->LoadPrivateKey());
  return sevrane::httpx::SetupServerTLSFromCertificate(listeners.tls, cert, key);
}

Result<void> HTTPServer::setupMTLSServer() {
  if (!tls.Certs) return Failf("no server certificate configured");
  return sevrane::httpx::SetupServerTLSEx(
      listeners.tls, {.DynamicCerts = tls.Certs, .VerifyClient = true, .MinVersion = tls.MinVersion});
}

Result<void> HTTPServer::ServeAsync() {
  if (mux) {
    auto unmatched = [p = proxy](http::ResponseWriter& w, http::Request& r) { p->ServeHTTP(w, r); };
    mux->NotFound(trc ? trc(unmatched) : unmatched);
    mux->MethodNotAllowed(rateLimiter_->WrapSpecial(
        [](http::ResponseWriter& w, http::Request& r) {
          debugf(r, "req start: %s", formatRequestMsg(r));
          w.WriteHeader(405);
          debugf(r, "req done: %s", formatResponseMsg(r, 405, 0));
        },
        std::string(kNoHandler)));
  }
  if (!listeners.tcp) return Failf("start server: %v", "misconfiguration: tcp listener is not bound");
  if (!noLocal && !listeners.local)
    return Failf("start server: %v", "misconfiguration: ipc listener is not bound");
  if (httpsOn() && !listeners.tls)
    return Failf("start server: %v", "misconfiguration: tls listener is not bound");

  log_->Infof("listening http on %s(%s)", listeners.tcp->Network(), listeners.tcp->Addr());
  if (!noLocal) log_->Infof("listening http on %s(%s)", listeners.local->Network(), listeners.local->Addr());
  if (httpsOn()) {
    auto ok = tls.Mutual ? setupMTLSServer() : setupTLSServer();
    if (!ok) return Failf("start server: %v", ok.error());
    log_->Infof("listening https on %s(%s)", listeners.tls->Network(), listeners.tls->Addr());
  }

  if (notifier_->config().Enabled) notifier_->Startup();
  tasks_.emplace_back(&HTTPServer::serveTask, this, "tcp", servers.tcp.get(), std::move(listeners.tcp),
                      "tcp");
  if (listeners.tls) {
    tasks_.emplace_back(&HTTPServer::serveTask, this, "tls", servers.tls.get(), std::move(listeners.tls),
                        "tcp");
  }
  if (listeners.local) {
    tasks_.emplace_back(&HTTPServer::serveTask, this, "local", servers.local.get(),
                        std::move(listeners.local), "ipc");
  }
  if (device_) {
    auto channels = device_->Listen();
    log_->Infof("listening apn on %s(%s)", channels->Network(), channels->Addr());
    tasks_.emplace_back(&HTTPServer::serveTask, this, "apn", servers.apn.get(), std::move(channels), "apn");
  }
  return {};
}

void HTTPServer::serveTask(std::string_view, http::Server* server, std::unique_ptr<http::Listener> listener,
                           std::string_view label) {
  auto served = server->Serve(metrics::ListenerWithLabel(std::move(listener), label));
  if (!served && !platform::Is(served.error(), http::ErrServerClosed)) {
    log_->Errorf("http server error: %v", served.error());
    errors::Abort(1, served.error());
  }
}

// ---- request entry

void HTTPServer::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
  const std::uint64_t n = requestID.fetch_add(1) + 1;
  r.ctx = x::contextx::WithRequestID(r.ctx, n);
  const std::string userAgent = r.header.Get("User-Agent");
  std::string unit = r.header.Get("X-Unit-Name");
  if (unit.empty()) unit = userAgent;
  requestWithLogger(r, httpLog_->WithField("request_id", n)
                           ->WithField("remove_address", r.remote_addr)
                           ->WithField("user_agent", userAgent)
                           ->WithField("unit_name", unit));

  const auto guarded = [&](const std::string& text) {
    const Error err = Error::New(text);
    errors::WriteStderr("%v\n\n%s", err, "(no stack trace)");
    ctx c(&r);
    reply(c, w, 500, err);
  };
  try {
    if (r.method == "OPTIONS") {
      debugf(r, "options request: %s", formatRequestMsg(r));
      w.WriteHeader(204);
      return;
    }
    if (apnHandler_ && r.url.path == "/.apn") {
      apnHandler_(w, r);
      return;
    }
    if (r.method == "CONNECT") {
      debugf(r, "connect request: %s", formatRequestMsg(r));
      proxy->serveConnect(w, r, [log = log_](const Error& err) { log->Errorf("%s", err); });
      return;
    }
    if (mux) {
      // The target as sent: "//a/b" is a path here, not a host.
      const std::string_view target = r.request_uri;
      const std::string_view path = target.starts_with('/') ? target.substr(0, target.find('?')) : r.url.path;
      if (const std::string clean = cleanPath(path); clean != path) {
        w.Header().Set("Location", r.url.raw_query.empty() ? clean : clean + "?" + r.url.raw_query);
        w.WriteHeader(301);
        return;
      }
      mux->ServeHTTP(w, r);
    } else {
      proxy->ServeHTTP(w, r);
    }
  } catch (const std::exception& e) {
    guarded(e.what());
  } catch (...) {
    guarded("unknown exception");
  }
}

void HTTPServer::reply(ctx& c, http::ResponseWriter& w, int status, const replyBody& value) const {
  if (httpsOn()) w.Header().Set("Strict-Transport-Security", std::string(kHSTS));
  const auto copyReplyHeaders = [&] {
    for (const auto& [name, values] : c.replyHeaders) {
      w.Header().Del(name);
      for (const auto& v : values) w.Header().Add(name, v);
    }
  };
  if (std::holds_alternative<std::monostate>(value)) {
    copyReplyHeaders();
    w.WriteHeader(status);
    return;
  }
  if (const auto* err = std::get_if<Error>(&value)) {
    if (auto ok = errors::WriteResponse(w, *err); !ok) log_->Errorf("comm: write response: %v", ok.error());
    return;
  }
  std::string body;
  try {
    body = std::get<jsonValue>(value).encode();
  } catch (const std::exception& e) {
    w.WriteHeader(500);
    log_->Errorf("comm: %v", e.what());
    return;
  }
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Content-Length", std::to_string(body.size()));
  copyReplyHeaders();
  w.WriteHeader(status);
  if (auto ok = w.Write(body); !ok) log_->Errorf("comm: cannot write response, error: %v", ok.error());
}

void HTTPServer::Wire(std::function<bool(const dto::UnitKey&)> unitCheck, http::Middleware tracing) {
  isUnit = std::move(unitCheck);
  trc = std::move(tracing);
}

// ---- Shutdown

void HTTPServer::Shutdown(const platform::Context& ctx) {
  std::vector<std::thread> stopping;
  const auto stop = [&](std::string_view name, http::Server* server) {
    stopping.emplace_back([this, &ctx, name, server] {
      if (auto ok = server->Shutdown(ctx); !ok) {
        log_->Errorf("%s http server shutdown error: %v", name, ok.error());
      } else {
        log_->Infof("%s http server shutdown", name);
      }
    });
  };
  stop("tcp", servers.tcp.get());
  if (servers.tls) stop("tls", servers.tls.get());
  if (!noLocal) stop("local", servers.local.get());
  if (servers.apn) stop("apn", servers.apn.get());
  for (auto& t : stopping) t.join();
  notifier_->Shutdown();
  rateLimiter_->Shutdown(ctx);
  if (device_) device_->Leave();
}

}  // namespace ovmera::comm
