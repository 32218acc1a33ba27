#include "ovmera/internal/comm/proxy.h"

#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include "ovmera/internal/comm/apn/device.h"
#include "ovmera/internal/comm/context.h"
#include "ovmera/internal/comm/dnscache/dnscache.h"
#include "ovmera/internal/comm/reverse_proxy.h"
#include "ovmera/internal/comm/transports.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/x/contextx/contextx.h"
#include "platform/concurrency/keyed_limit.h"
#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/http/header_carrier.h"
#include "platform/http/relay.h"
#include "platform/ip.h"
#include "platform/telemetry/global.h"
#include "sevrane/idp_token/provider.h"

namespace ovmera::comm {

namespace http = platform::http;
using platform::Context;
using platform::Error;
using platform::Result;

namespace {

constexpr auto kDefaultTimeout = std::chrono::seconds(300);
constexpr auto kDefaultIdleConnTimeout = std::chrono::seconds(600);
constexpr auto kDefaultPing = std::chrono::seconds(5);
constexpr auto kDefaultOfflineDelay = std::chrono::seconds(1);
constexpr auto kWebsocketDialTimeout = std::chrono::seconds(2);
// Per direction of a raw relay (websocket, CONNECT): a fourth of this halves a bulk tunnel's rate.
constexpr std::size_t kRelayBufferSize = 128 * 1024;
// Relays at once unless configured: a fourth of the descriptor limit when that is lower.
constexpr int kMaxRelays = 1024;
// CONNECT dials in flight at once unless configured; each waits on a thread of its own.
constexpr int kMaxConnectDials = 64;
constexpr auto kTunnelIdleTimeout = std::chrono::minutes(5);
// The "Retry-After" seconds of a CONNECT refused for want of a place.
constexpr std::string_view kConnectRetryAfter = "1";

std::shared_ptr<log::Logger> channelOf(const std::shared_ptr<log::Logger>& logger, std::string_view name) {
  if (const auto* ops = dynamic_cast<const log::channelOperations*>(logger.get()))
    return ops->WithChannel(name);
  return logger;
}

std::shared_ptr<log::Logger> finalized(const std::shared_ptr<log::Logger>& logger) {
  if (const auto* ops = dynamic_cast<const log::channelOperations*>(logger.get())) return ops->Finalize();
  return logger;
}

// The connection manager's dials as dial functions; the custom one is looked up at each dial.
http::DialFunc plainDial(std::shared_ptr<ConnectionManager> cm) {
  return [cm](const Context& ctx, std::string_view network, std::string_view address) {
    return cm->DialContext(ctx, network, address);
  };
}
http::DialFunc tlsDial(std::shared_ptr<ConnectionManager> cm) {
  return [cm](const Context& ctx, std::string_view network, std::string_view address) {
    return cm->DialTLSContext(ctx, network, address);
  };
}
http::DialFunc customDial(std::shared_ptr<ConnectionManager> cm, std::string name) {
  return [cm, name](const Context& ctx, std::string_view network,
                    std::string_view address) -> Result<std::unique_ptr<http::Conn>> {
    auto dialer = cm->CustomDialer(name);
    if (!dialer) return platform::Failf("no dialer %q", name);
    return dialer(ctx, network, address);
  };
}

// Whether the request's debug lines are written: their texts would cost every request otherwise.
bool debugging(const http::Request& r) {
  return loggerFromRequest(r)->Level() <= log::Level::Debug;
}

// Runs fn; an exception that leaves it is logged as the request's panic and goes on.
template <class Fn>
void logPanics(const http::Request& r, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    errorf(r, "panic %v: %q", e.what(), "(no stack trace)");
    throw;
  } catch (...) {
    errorf(r, "panic %v: %q", "unknown exception", "(no stack trace)");
    throw;
  }
}

// The reply writer of one dispatched request: records the status and the body size. A deferred response
// gets a writer of its own for its rest (deferredReply).
class responseWriter final : public http::ResponseWriter {
 public:
  explicit responseWriter(http::ResponseWriter& rw) : rw_(rw) {}
  http::Header& Header() override { return rw_.Header(); }
  void WriteHeader(int status) override {
    statusCode = status;
    rw_.WriteHeader(status);
  }
  Result<std::size_t> Write(std::string_view data) override {
    auto n = rw_.Write(data);
    if (n) responseSize += static_cast<std::int64_t>(*n);
    return n;
  }
  Result<void> Flush() override { return rw_.Flush(); }
  Result<std::unique_ptr<http::Conn>> Hijack() override { return platform::Fail(http::ErrNotHijackable); }
  http::ResponseWriter* Unwrap() override { return &rw_; }
  std::shared_ptr<http::Deferred> Defer() override;

  int statusCode = 0;
  std::int64_t responseSize = 0;
  // The format of the request's "done" line; set by doneLine.
  const char* doneFormat = nullptr;
  // The response was deferred: its rest writes the "done" line.
  bool deferred = false;

 private:
  http::ResponseWriter& rw_;
};

// The request's "done" line, also when the handler throws; none here for a deferred response.
class doneLine {
 public:
  doneLine(const http::Request& r, responseWriter& w, const char* format) : r_(r), w_(w) {
    w.doneFormat = format;
  }
  ~doneLine() {
    if (!w_.deferred && w_.doneFormat != nullptr && debugging(r_)) {
      debugf(r_, w_.doneFormat, formatResponseMsg(r_, w_.statusCode, w_.responseSize));
    }
  }
  doneLine(const doneLine&) = delete;
  doneLine& operator=(const doneLine&) = delete;

 private:
  const http::Request& r_;
  responseWriter& w_;
};

// A proxied request's deferred response: its rest runs under a recording writer, a "done" line and the
// panic log of its own, since the handler's are gone by then.
class deferredReply final : public http::Deferred, public std::enable_shared_from_this<deferredReply> {
 public:
  deferredReply(std::shared_ptr<http::Deferred> inner, const char* doneFormat)
      : inner_(std::move(inner)), doneFormat_(doneFormat) {}
  ~deferredReply() override {
    if (resumed_) return;
    inner_->Resume([format = doneFormat_, kept = std::move(kept_)](http::ResponseWriter& w,
                                                                    http::Request& r) mutable {
      run(w, r, format, nullptr);
      kept.reset();
    });
  }
  // The rest stays here: what the server holds until it runs is this reply alone.
  void Resume(Rest rest) override {
    resumed_ = true;
    rest_ = std::move(rest);
    inner_->Resume([self = shared_from_this()](http::ResponseWriter& w, http::Request& r) {
      run(w, r, self->doneFormat_, &self->rest_);
      self->rest_ = nullptr;
      self->kept_.reset();
    });
  }
  // Keeps held until the rest has run (a unit's place), at no cost of a deferral of its own.
  void keep(std::shared_ptr<void> held) { kept_ = std::move(held); }

 private:
  static void run(http::ResponseWriter& w, http::Request& r, const char* format, Rest* rest) {
    responseWriter recorded(w);
    doneLine done(r, recorded, format);
    logPanics(r, [&] {
      if (rest != nullptr) (*rest)(recorded, r);
    });
  }

  std::shared_ptr<http::Deferred> inner_;
  const char* doneFormat_;
  std::shared_ptr<void> kept_;
  Rest rest_;
  bool resumed_ = false;
};

std::shared_ptr<http::Deferred> responseWriter::Defer() {
  auto inner = rw_.Defer();
  if (!inner) return nullptr;
  deferred = true;
  return std::make_shared<deferredReply>(std::move(inner), doneFormat);
}

// The writer of a request to a unit: the unit's place is held until the exchange ends, also when the
// response is deferred past the handler's return.
class unitPlaceWriter final : public http::ResponseWriter {
 public:
  unitPlaceWriter(http::ResponseWriter& rw, std::shared_ptr<void> place) : rw_(rw), place_(std::move(place)) {}
  http::Header& Header() override { return rw_.Header(); }
  void WriteHeader(int status) override { rw_.WriteHeader(status); }
  Result<std::size_t> Write(std::string_view data) override { return rw_.Write(data); }
  Result<void> Flush() override { return rw_.Flush(); }
  Result<std::unique_ptr<http::Conn>> Hijack() override { return rw_.Hijack(); }
  http::ResponseWriter* Unwrap() override { return &rw_; }
  std::shared_ptr<http::Deferred> Defer() override {
    auto inner = rw_.Defer();
    if (!inner) return nullptr;
    // The dispatcher's own deferred reply, with nothing between, holds the place itself.
    if (auto* reply = dynamic_cast<deferredReply*>(inner.get())) {
      reply->keep(place_);
      return inner;
    }
    return std::make_shared<placeDeferred>(std::move(inner), place_);
  }

 private:
  class placeDeferred final : public http::Deferred {
   public:
    placeDeferred(std::shared_ptr<http::Deferred> inner, std::shared_ptr<void> place)
        : inner_(std::move(inner)), place_(std::move(place)) {}
    void Resume(Rest rest) override {
      inner_->Resume([rest = std::move(rest), place = std::move(place_)](http::ResponseWriter& w,
                                                                         http::Request& r) mutable {
        rest(w, r);
        place.reset();
      });
    }

   private:
    std::shared_ptr<http::Deferred> inner_;
    std::shared_ptr<void> place_;
  };

  http::ResponseWriter& rw_;
  std::shared_ptr<void> place_;
};

// The reply collector of Forward: status, headers and the body in memory.
class localResponse final : public http::ResponseWriter {
 public:
  http::Header& Header() override { return rep.header; }
  void WriteHeader(int status) override {
    if (rep.status_code == 0) rep.status_code = status;
  }
  Result<std::size_t> Write(std::string_view data) override {
    if (rep.status_code == 0) rep.status_code = 200;
    buff.append(data);
    return data.size();
  }
  Result<void> Flush() override { return {}; }
  Result<std::unique_ptr<http::Conn>> Hijack() override { return platform::Fail(http::ErrNotHijackable); }

  http::Response rep;
  std::string buff;
};

class memoryBody final : public platform::io::ReadCloser {
 public:
  explicit memoryBody(std::string data) : reader_(std::move(data)) {}
  Result<std::size_t> Read(std::span<char> buffer) override { return reader_.Read(buffer); }
  Result<void> Close() override { return {}; }

 private:
  platform::io::StringReader reader_;
};

// A handler whose copies share it: taking one for a request costs a reference, not a copy of its state.
class sharedHandler {
 public:
  sharedHandler() = default;
  sharedHandler(http::Handler h) : h_(h ? std::make_shared<const http::Handler>(std::move(h)) : nullptr) {}
  sharedHandler& operator=(std::nullptr_t) {
    h_.reset();
    return *this;
  }
  explicit operator bool() const { return h_ != nullptr; }
  void operator()(http::ResponseWriter& w, http::Request& r) const { (*h_)(w, r); }

 private:
  std::shared_ptr<const http::Handler> h_;
};

// A unit's pair of handlers; the slots are guarded by the proxy's mutex.
struct proxyHandler {
  std::string group;
  sharedHandler external;
  sharedHandler internal;
  std::function<void(const Context&)> notify;
};

struct route {
  std::string group;
  std::string prefix;
  std::string location;
  std::shared_ptr<proxyHandler> handler;
  bool authzPassThrough = false;
};

bool isClosedConn(const Error& err) {
  return platform::Is(err, http::ErrClosed);
}

// The request head in HTTP/1.1 form, as received.
std::string requestHead(const http::Request& r) {
  std::string head =
      r.method + " " + (r.request_uri.empty() ? r.url.RequestURI() : r.request_uri) + " HTTP/1.1\r\n";
  head += "Host: " + (r.host.empty() ? r.url.Host() : r.host) + "\r\n";
  for (const auto& [name, values] : r.header) {
    if (name == "Host") continue;
    for (const auto& v : values) head += name + ": " + v + "\r\n";
  }
  return head + "\r\n";
}

// How many relays (websockets and CONNECT tunnels) run at once: each holds its two connections and its
// buffers until either side closes, as a handler holds a thread.
class relayBound {
 public:
  explicit relayBound(int max) : max_(max) {}
  // A place for one more relay, given back when the last copy goes; none when every place is taken.
  std::shared_ptr<void> take() {
    if (open_->fetch_add(1) >= max_) {
      open_->fetch_sub(1);
      return nullptr;
    }
    return std::shared_ptr<void>(open_.get(), [open = open_](void*) { open->fetch_sub(1); });
  }
  int max() const { return max_; }

 private:
  const int max_;
  const std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
};

// Where a relay's failure on the client's side goes once the relay has ended.
using relayFailed = std::function<void(const Error&)>;

}  // namespace

// Relays a websocket (or any upgraded connection) between the client and address; a place of bound is taken
// first. Failures before the relay runs are returned.
Result<void> serveWebsocket(http::ResponseWriter& w, http::Request& r, const std::string& address,
                            const http::DialFunc& dial, relayBound& bound);

// Requests to one unit in flight at once: past it a request is answered 503, so that requests waiting on
// one unit never take every handler place and connection of the local API. One caller holds at most a
// quarter of them: past that its requests are answered 429, and the others' still pass.
constexpr std::size_t kRequestsPerUnit = 64;
constexpr std::size_t kRequestsPerUnitCaller = kRequestsPerUnit / 4;

// Who holds a unit's places: the subject of the caller's claims, else the caller as the core names it
// (callerName).
std::string unitCallerOf(const http::Request& r, const Claims* claims) {
  if (claims != nullptr && !claims->Subject.empty()) return "sub:" + claims->Subject;
  return callerName(r);
}

class ProxyImpl final : public Proxy, public std::enable_shared_from_this<ProxyImpl> {
 public:
  ProxyImpl(std::shared_ptr<apn::Device> device, std::shared_ptr<rateLimiter> limiter,
            std::shared_ptr<ConnectionManager> connMgr, ProxyConfig cfg);
  ~ProxyImpl() override;
  Result<void> init();

  Result<void> reload() override;
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) override;
  void serveConnect(http::ResponseWriter& w, http::Request& r, relayFailed failed) override;
  void setup(std::shared_ptr<Notifier> notifier, std::shared_ptr<idp::ClientIdpAPI> idp,
             http::Middleware authWrap) override {
    notifier_ = notifier;
    idp_ = idp;
    intTransport_->idp = idp;
    intPassThroughTransport_->idp = idp;
    authWrap_ = std::move(authWrap);
  }

  Result<void> Added(const dto::Unit& unit) override;
  Result<void> Deleted(const dto::UnitKey& key) override;
  Result<void> Online(const dto::UnitKey& key, std::string_view location) override;
  Result<void> Offline(const dto::UnitKey& key) override;
  Result<void> Registered(const Context& ctx, const reg::Data& data, svc::TokenFunc tunnelAuth,
                          bool updateRoles, std::function<void()> deleteRegistration) override;
  Result<void> Unregistered(const Context& ctx) override;
  http::Handler ExternalReverseProxy() override;
  bool unitRoute(std::string_view path) override {
    auto rt = matchRoute(path);
    if (!rt) return false;
    std::lock_guard lock(mx_);
    return static_cast<bool>(rt->handler->internal);
  }
  std::shared_ptr<http::Transport> outgoing() const override { return transport_; }
  Result<http::Response> RoundTrip(http::Request& req) override;
  Result<http::Response> Forward(http::Request& req) override;

 private:
  // Route table, under mx.
  void addRoute(route r);
  void delRoutes(const std::string& name, bool external);
  Result<route> matchRoute(std::string_view path);
  // The forward-proxy settings, read together under mx.
  ForwardProxyConfig fwdProxySnapshot();
  // The CONNECT target to dial and whether TLS is spoken to it; an empty target is refused.
  std::pair<std::string, bool> getProxyTarget(const http::Request& r);
  // serveConnect up to the running relay: refusals are replies, failures returned.
  Result<void> connectTunnel(http::ResponseWriter& w, http::Request& r, relayFailed failed);

  void serveUnit(const route& rt, http::ResponseWriter& w, http::Request& r);
  void serveUnitWebsocket(const route& rt, http::ResponseWriter& w, http::Request& r);
  void serveRedirection(const std::string& target, http::ResponseWriter& w, http::Request& r);
  http::Handler badGatewayHandler(std::string message) const;
  http::Handler internalServerErrorHandler(std::string message) const;
  http::Handler noHandler(Error err) const;
  // fn(w, r) behind the authentication wrapper, its panics logged; fn is only borrowed, so that a request
  // builds no handler of its own for it.
  template <class Fn>
  void serveAuthorized(http::ResponseWriter& w, http::Request& r, Fn&& fn) const {
    logPanics(r, [&] {
      if (!authWrap_) return fn(w, r);
      authWrap_(http::Handler(std::ref(fn)))(w, r);
    });
  }
  handlerWrapper limiterWrap() const {
    return [limiter = rateLimiter_](http::Handler h) { return limiter->Wrap(std::move(h)); };
  }
  // The notifier, while the service shell that owns this proxy lives.
  std::shared_ptr<Notifier> notifier() const { return notifier_.lock(); }

  std::mutex mx_;
  std::vector<route> routes_;
  ForwardProxyConfig fwdProxy_;
  std::shared_ptr<apn::Device> apnd_;
  ProxyConfig cfg_;
  std::shared_ptr<log::Logger> log_;
  std::shared_ptr<log::Logger> fwdLog_;
  std::shared_ptr<log::Logger> fwdFinal_;  // fwdLog_ in final form: the logger of relative Forwards
  std::shared_ptr<internalTransport> intTransport_;
  std::shared_ptr<internalTransport> intPassThroughTransport_;
  std::shared_ptr<externalTransport> extTransport_;
  http::Handler extReverseProxy_;
  std::shared_ptr<http::Transport> apnTransport_;
  std::shared_ptr<idp::ClientIdpAPI> idp_;
  http::Middleware authWrap_;
  std::shared_ptr<rateLimiter> rateLimiter_;
  std::shared_ptr<ConnectionManager> connMgr_;
  std::weak_ptr<Notifier> notifier_;
  std::shared_ptr<renewingTransport> transport_;
  std::shared_ptr<http::Client> client_;
  std::unique_ptr<relayBound> relays_;
  // CONNECT dials in flight, and CONNECT tunnels per caller and in all.
  std::unique_ptr<relayBound> dials_;
  std::unique_ptr<platform::KeyedLimit> tunnels_;
  // Requests in flight to each unit, and to each unit from one caller (keyed unit, then caller).
  platform::KeyedLimit unitRequests_{kRequestsPerUnit};
  platform::KeyedLimit unitCallers_{kRequestsPerUnitCaller};
};

ProxyImpl::ProxyImpl(std::shared_ptr<apn::Device> device, std::shared_ptr<rateLimiter> limiter,
                     std::shared_ptr<ConnectionManager> connMgr, ProxyConfig cfg)
    : apnd_(std::move(device)),
      cfg_(std::move(cfg)),
      rateLimiter_(std::move(limiter)),
      connMgr_(std::move(connMgr)) {
  if (cfg_.Timeout.count() == 0) cfg_.Timeout = kDefaultTimeout;
  if (cfg_.MaxIdleConnPerHost == 0) cfg_.MaxIdleConnPerHost = 2;
  if (cfg_.IdleConnTimeout.count() == 0) cfg_.IdleConnTimeout = kDefaultIdleConnTimeout;
  if (cfg_.PingTimeout.count() == 0) cfg_.PingTimeout = kDefaultPing;
  if (cfg_.PingInterval.count() == 0) cfg_.PingInterval = kDefaultPing;
  if (cfg_.OfflineDelay.count() == 0) cfg_.OfflineDelay = kDefaultOfflineDelay;
  if (cfg_.NetworkAvailableNotificationTimeout.count() == 0)
    cfg_.NetworkAvailableNotificationTimeout = kDefaultPing;
  if (!cfg_.Logger) cfg_.Logger = std::make_shared<log::noopLogger>();
  log_ = channelOf(cfg_.Logger, "proxy");
  fwdLog_ = channelOf(cfg_.Logger, "forward");
  fwdFinal_ = finalized(fwdLog_);
  relays_ = std::make_unique<relayBound>(
      cfg_.MaxRelays > 0 ? cfg_.MaxRelays : std::min(kMaxRelays, http::DefaultMaxConnections() / 2));
  dials_ = std::make_unique<relayBound>(cfg_.MaxConnectDials > 0 ? cfg_.MaxConnectDials : kMaxConnectDials);
  // A fourth of the relay places stays for websockets, however many tunnels are asked for.
  const int relays = relays_->max();
  const int tunnels = std::max(1, relays - relays / 4);
  tunnels_ = std::make_unique<platform::KeyedLimit>(
      static_cast<std::size_t>(cfg_.MaxTunnelsPerCaller > 0 ? cfg_.MaxTunnelsPerCaller
                                                            : std::max(relays / 2, std::min(tunnels, 2))),
      static_cast<std::size_t>(tunnels));
  if (cfg_.TunnelIdleTimeout <= platform::Duration::zero()) cfg_.TunnelIdleTimeout = kTunnelIdleTimeout;
  intTransport_ = std::make_shared<internalTransport>(true);
  intPassThroughTransport_ = std::make_shared<internalTransport>(false);
}

ProxyImpl::~ProxyImpl() {
  if (extTransport_) extTransport_->cancel();
}

Result<void> ProxyImpl::init() {
  transport_ = PLATFORM_TRY(renewingTransport::make(plainDial(connMgr_), tlsDial(connMgr_), cfg_));
  client_ = std::make_shared<http::Client>(transport_, http::ClientOptions{.timeout = cfg_.Timeout});
  intTransport_->transport = transport_.get();
  intPassThroughTransport_->transport = transport_.get();
  if (apnd_ != nullptr) {
    apnTransport_ = PLATFORM_TRY(createTransport(customDial(connMgr_, "apn"), nullptr, cfg_));
  }
  return {};
}

// ---- route table

void ProxyImpl::addRoute(route r) {
  std::lock_guard lock(mx_);
  for (auto& existing : routes_) {
    if (existing.prefix != r.prefix || existing.group != r.group) continue;
    if (r.handler->internal) {
      existing.handler->internal = r.handler->internal;
      existing.handler->notify = r.handler->notify;
    }
    if (r.handler->external) existing.handler->external = r.handler->external;
    return;
  }
  // Another unit's route with this prefix stays behind the new one and serves again once that goes.
  routes_.push_back(std::move(r));
}

void ProxyImpl::delRoutes(const std::string& name, bool external) {
  std::lock_guard lock(mx_);
  std::vector<route> kept;
  for (auto& r : routes_) {
    if (r.group != name) {
      kept.push_back(std::move(r));
      continue;
    }
    if (external) {
      if (!r.handler->internal) continue;
      r.handler->external = nullptr;
    } else {
      if (!r.handler->external) continue;
      r.handler->internal = nullptr;
      r.handler->notify = nullptr;
    }
    kept.push_back(std::move(r));
  }
  routes_ = std::move(kept);
}

Result<route> ProxyImpl::matchRoute(std::string_view path) {
  std::lock_guard lock(mx_);
  const route* best = nullptr;
  for (const auto& r : routes_) {
    if (r.prefix.empty() || !path.starts_with(r.prefix)) continue;
    // Of equal prefixes the route added last serves.
    if (best == nullptr || r.prefix.size() >= best->prefix.size()) best = &r;
  }
  if (best == nullptr) return platform::Fail(errors::NotFoundf("proxy: unknown route %s", path));
  // Without its location, which those that need it read under the lock: a request copies no more than
  // it uses.
  return route{.group = best->group,
               .prefix = best->prefix,
               .handler = best->handler,
               .authzPassThrough = best->authzPassThrough};
}

// ---- unit events

Result<void> ProxyImpl::Added(const dto::Unit& unit) {
  const auto& name = unit.UnitKey.Name;
  for (const auto& t : unit.Throttling) {
    if (t.Limit == 0 || t.Interval.count() <= 0) continue;
    PLATFORM_TRY(rateLimiter_->AddRule({.Name = name,
                                        .Locations = t.Locations,
                                        .Limit = static_cast<int>(t.Limit),
                                        .Interval = t.Interval}));
  }
  auto handler = std::make_shared<proxyHandler>();
  handler->group = name;
  const auto offline = badGatewayHandler(platform::Sprintf("unit '%s' is offline", name));
  if (unit.UnitKey.External) {
    handler->external = offline;
  } else {
    handler->internal = offline;
    if (unit.OnDemandStart) {
      handler->notify = [this, key = unit.UnitKey](const Context& ctx) {
        if (auto n = notifier()) n->OnRequestCallback(ctx, key);
      };
    }
  }
  for (const auto& prefix : unit.Routes) {
    addRoute(
        {.group = name, .prefix = prefix, .handler = handler, .authzPassThrough = unit.AuthzPassThrough});
  }
  (void)channelOf(log_, name);
  return {};
}

Result<void> ProxyImpl::Deleted(const dto::UnitKey& key) {
  rateLimiter_->DeleteRules(key.Name);
  delRoutes(key.Name, key.External);
  return {};
}

Result<void> ProxyImpl::Online(const dto::UnitKey& key, std::string_view reported) {
  std::lock_guard lock(mx_);
  std::string location(reported);
  if (!cfg_.Remap.empty()) {
    const std::string_view value = cfg_.Remap;
    const auto bar = value.find('|');
    if (bar != std::string_view::npos && value.find('|', bar + 1) == std::string_view::npos) {
      const std::string from(value.substr(0, bar));
      const std::string to(value.substr(bar + 1));
      if (!from.empty() && location.find(from) != std::string::npos) {
        std::string changed;
        for (std::size_t pos = 0;;) {
          const auto at = location.find(from, pos);
          if (at == std::string::npos) {
            changed += location.substr(pos);
            break;
          }
          changed += location.substr(pos, at - pos) + to;
          pos = at + from.size();
        }
        log_->Infof("remapped %s to %s", location, changed);
        location = std::move(changed);
      }
    }
  }
  std::optional<http::Handler> direct, passThrough;
  for (auto& r : routes_) {
    if (r.group != key.Name) continue;
    if (key.External) {
      r.handler->external = ExternalReverseProxy();
      continue;
    }
    auto& made = r.authzPassThrough ? passThrough : direct;
    if (!made) {
      auto transport = r.authzPassThrough ? intPassThroughTransport_ : intTransport_;
      auto proxy = newReverseProxy(location, transport, limiterWrap(), log_);
      if (!proxy) {
        // Left offline: requests keep the offline reply.
        log_->Errorf("unit %s reported location %q: %v", key.Name, location, proxy.error());
        return {};
      }
      made = *proxy;
    }
    r.location = location;
    r.handler->internal = *made;
  }
  return {};
}

Result<void> ProxyImpl::Offline(const dto::UnitKey& key) {
  const auto offline = badGatewayHandler(platform::Sprintf("unit '%s' is offline", key.Name));
  std::lock_guard lock(mx_);
  for (auto& r : routes_) {
    if (r.group != key.Name) continue;
    if (key.External) {
      r.handler->external = offline;
    } else {
      r.location.clear();
      r.handler->internal = offline;
    }
  }
  return {};
}

http::Handler ProxyImpl::ExternalReverseProxy() {
  std::weak_ptr<ProxyImpl> weak = weak_from_this();
  return [weak](http::ResponseWriter& w, http::Request& r) {
    auto p = weak.lock();
    if (!p) return;
    http::Handler upstream;
    {
      std::lock_guard lock(p->mx_);
      upstream = p->extReverseProxy_;
    }
    if (!upstream) {
      p->internalServerErrorHandler("external transport was not set")(w, r);
      return;
    }
    upstream(w, r);
  };
}

// ---- registration events

Result<void> ProxyImpl::Registered(const Context& ctx, const reg::Data& data, svc::TokenFunc tunnelAuth,
                                   bool updateRoles, std::function<void()> deleteRegistration) {
  log_->Debugf("Registered. updateRoles=%v", updateRoles);
  const auto& registration = data.Registration;
  if (registration.IsCloud) {
    std::vector<std::string> addresses;
    for (const auto& a : {data.Oauth.Idp.Addr, registration.Server, registration.Apn}) {
      if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) addresses.push_back(a);
    }
    for (const auto& a : addresses) {
      if (auto ok = dnscache::AddFromURL(a); !ok) {
        return platform::Fail(errors::Wrap(ok.error(), "add server address to dns cache"));
      }
    }
  }

  std::weak_ptr<ProxyImpl> weak = weak_from_this();
  auto ext = std::make_shared<externalTransport>(externalTransportConfig{
      .fwdAddr = registration.Server,
      .idp = idp_,
      .deleteRegistration = std::move(deleteRegistration),
      .transport = transport_.get(),
      .logger = log_,
      .limiter = rateLimiter_,
      .pingTimeout = cfg_.PingTimeout,
      .pingInterval = cfg_.PingInterval,
      .offlineDelay = cfg_.OfflineDelay,
      .networkAvailableNotificationTimeout = cfg_.NetworkAvailableNotificationTimeout,
      .onNetworkAvailable =
          [weak](const Context& c) {
            if (auto p = weak.lock()) {
              if (auto n = p->notifier()) n->OnNetworkAvailable(c);
            }
          },
  });

  auto upstream = newReverseProxy(registration.Server, ext, limiterWrap(), log_);
  if (!upstream) {
    ext->cancel();
    return platform::Fail(errors::Wrap(upstream.error(), "create upstream reverse proxy"));
  }
  auto provider = sevrane::idp_token::NewProviderEx({
      .Address = data.Oauth.Idp.Addr,
      .ClientID = data.Oauth.Client.ID,
      .ClientSecret = data.Oauth.Client.Secret,
      .Context = ext->context(),
      .ErrorLog = [log = log_](const std::string& message) { log->Errorf("%s", message); },
      .Transport = transport_,
      .MinRefreshPeriod = cfg_.IDPConfig.MinimumRefreshPeriod,
      .Timeout = cfg_.IDPConfig.RequestTimeout,
  });
  if (!provider) {
    ext->cancel();
    return platform::Fail(errors::Wrap(provider.error(), "create idp token provider"));
  }
  if (!idp_) {
    ext->cancel();
    return platform::Failf("register upstream idp: %v", "no identity provider");
  }
  if (auto ok = idp_->RegisterUpstream(ctx, {.Name = data.Oauth.Idp.Name, .Address = data.Oauth.Idp.Addr},
                                       *provider, registration.TenantID, updateRoles);
      !ok) {
    ext->cancel();
    return platform::Fail(errors::Wrap(ok.error(), "register upstream idp"));
  }

  std::shared_ptr<externalTransport> old;
  {
    std::lock_guard lock(mx_);
    old = std::exchange(extTransport_, ext);
    extReverseProxy_ = *upstream;
  }
  if (old) old->cancel();

  if (!registration.Apn.empty() && apnd_ != nullptr) {
    apnd_->Leave();
    if (auto ok = apnd_->Join(registration.Apn, std::move(tunnelAuth)); !ok) {
      log_->Errorf("cannot join apn, error: %v", ok.error());
    }
  }
  return {};
}

Result<void> ProxyImpl::Unregistered(const Context& ctx) {
  if (apnd_ != nullptr) apnd_->Leave();
  if (idp_) idp_->UnregisterUpstream(ctx);
  std::shared_ptr<externalTransport> old;
  {
    std::lock_guard lock(mx_);
    old = std::exchange(extTransport_, nullptr);
    extReverseProxy_ = nullptr;
  }
  if (old) old->cancel();
  dnscache::Default().Reset();
  return {};
}

// ---- error replies

http::Handler ProxyImpl::noHandler(Error err) const {
  auto reply = errorHandler(std::move(err));
  return [limiter = rateLimiter_, reply](http::ResponseWriter& w, http::Request& r) {
    if (!limiter->Wait(r.ctx, sourceFromRequest(r), kNoHandler)) {
      w.WriteHeader(429);
      return;
    }
    reply(w, r);
  };
}

http::Handler ProxyImpl::badGatewayHandler(std::string message) const {
  return noHandler(errors::BadGatewayError(message));
}

http::Handler ProxyImpl::internalServerErrorHandler(std::string message) const {
  return noHandler(Error::New(std::move(message)));
}

// ---- dispatch

namespace {

// The target agent of "X-Apn-TargetAgent" or "X-Apn-TargetCluster" with the path "/target/rest"; the path
// becomes "/rest".
std::optional<std::string> extractRedirection(http::Request& r) {
  if (r.header.Get("X-Apn-TargetAgent").empty() && r.header.Get("X-Apn-TargetCluster").empty()) {
    return std::nullopt;
  }
  const std::string path = r.url.path;
  const auto first = path.find('/');
  const auto second = first == std::string::npos ? std::string::npos : path.find('/', first + 1);
  if (second != std::string::npos && second > first + 1) {
    std::string target = path.substr(first + 1, second - first - 1);
    const std::string rest = path.substr(second + 1);
    r.url.path = "/" + rest;
    r.url.raw_path.clear();
    r.header.Del("X-Apn-TargetAgent");
    r.header.Del("X-Apn-TargetCluster");
    return target;
  }
  errorf(r, "proxy: cannot redirect, malformed path: %v", path);
  return std::nullopt;
}

}  // namespace

void ProxyImpl::ServeHTTP(http::ResponseWriter& rw, http::Request& r) {
  responseWriter w(rw);
  requestWithLogger(r, channelOf(loggerFromRequest(r), "proxy"));

  if (auto target = extractRedirection(r); target && *target != cfg_.ID && apnd_ != nullptr) {
    if (debugging(r)) debugf(r, "apn proxy request start: %s", formatRequestMsg(r));
    doneLine done{r, w, "apn proxy request done: %s"};
    serveAuthorized(w, r, [this, &t = *target](http::ResponseWriter& w2, http::Request& r2) {
      serveRedirection(t, w2, r2);
    });
    return;
  }

  if (auto rt = matchRoute(r.url.path)) {
    requestWithLogger(r, channelOf(loggerFromRequest(r), rt->group));
    if (http::IsWebSocketUpgrade(r)) {
      if (debugging(r)) debugf(r, "websocket proxy request start: %s", formatRequestMsg(r));
      doneLine done{r, w, "websocket proxy request done: %s"};
      serveAuthorized(w, r, [this, &route = *rt](http::ResponseWriter& w2, http::Request& r2) {
        serveUnitWebsocket(route, w2, r2);
      });
      return;
    }
    if (debugging(r)) debugf(r, "proxy request start: %s", formatRequestMsg(r));
    doneLine done{r, w, "proxy request done: %s"};
    serveAuthorized(w, r, [this, &route = *rt](http::ResponseWriter& w2, http::Request& r2) {
      serveUnit(route, w2, r2);
    });
    return;
  } else {
    if (debugging(r)) debugf(r, "proxy request start: %s", formatRequestMsg(r));
    doneLine done{r, w, "proxy request done: %s"};
    http::Handler upstream;
    {
      std::lock_guard lock(mx_);
      upstream = extReverseProxy_;
    }
    if (upstream && r.header.Get("X-Proxy-DefaultRoute") != "disable") {
      serveAuthorized(w, r, upstream);
    } else {
      logPanics(r, [&] { noHandler(rt.error())(w, r); });
    }
  }
}

void ProxyImpl::serveUnit(const route& rt, http::ResponseWriter& w, http::Request& r) {
  const proxyHandler& h = *rt.handler;
  const Claims* claims = claimsFromRequest(r);
  const bool upstreamCall = isUpstreamCall(r);
  const std::string force = r.header.Get("X-Proxy-ForceRoute");
  bool selfCall = false;
  sharedHandler internal, external;
  std::function<void(const Context&)> notify;
  {
    std::lock_guard lock(mx_);
    selfCall = hasPolicy(claims, "", "local_unit") && claims->Subject == h.group;
    internal = h.internal;
    external = h.external;
    notify = h.notify;
  }
  requestWithLogger(r, loggerFromRequest(r)
                           ->WithField("self_call", selfCall)
                           ->WithField("upstream_call", upstreamCall)
                           ->WithField("group", h.group)
                           ->WithField("proxy_force", force));
  debugf(r, "process proxy request");
  if (!internal && !external) {
    internalServerErrorHandler("[bug] internal and external handler are not registered")(w, r);
    return;
  }
  // The body comes whole before a place is taken: a slow one holds none. The server read it ahead unless
  // the request's head was judged by its handler first.
  if (r.body && !r.body_held) {
    auto body = http::ReadBody(r);
    if (!body) {
      if (platform::Is(body.error(), http::ErrBodyTooLarge)) w.WriteHeader(413);
      return;
    }
    r.body = std::make_unique<platform::io::StringReader>(std::move(*body));
    r.body_held = true;
  }
  auto mine = unitCallers_.Take(h.group + "\n" + unitCallerOf(r, claims));
  if (!mine) {
    w.Header().Set("Retry-After", std::string(kConnectRetryAfter));
    errorHandler(errors::TooManyRequests(
        platform::Errorf("unit '%s' has too many requests of this caller in progress", h.group)))(w, r);
    return;
  }
  auto place = unitRequests_.Take(h.group);
  if (!place) {
    errorHandler(errors::ServerUnavailablef("unit '%s' has too many requests in progress", h.group))(w, r);
    return;
  }
  unitPlaceWriter held(w, std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
                              std::move(place), std::move(mine)));
  const bool local = force == "local" || (force != "external" && (upstreamCall || (!selfCall && internal)));
  if (local) {
    if (!internal) {
      badGatewayHandler("internal handler is not registered")(held, r);
      return;
    }
    if (notify) {
      notify(r.ctx);
      std::lock_guard lock(mx_);
      internal = rt.handler->internal;
    }
    internal(held, r);
    return;
  }
  if (!external) {
    badGatewayHandler("external handler is not registered")(held, r);
    return;
  }
  external(held, r);
}

void ProxyImpl::serveUnitWebsocket(const route& rt, http::ResponseWriter& w, http::Request& r) {
  std::string location;
  {
    std::lock_guard lock(mx_);
    for (const auto& x : routes_) {
      if (x.prefix == rt.prefix && x.group == rt.group) location = x.location;
    }
  }
  auto offline = badGatewayHandler(platform::Sprintf("unit '%s' is offline", rt.group));
  auto url = http::ParseURL(location);
  if (!url || url->host.empty()) {
    errorf(r, "%s", url ? Error::New("unsupported location scheme: ''") : url.error());
    offline(w, r);
    return;
  }
  http::DialFunc dial;
  if (url->scheme == "ws" || url->scheme == "http") {
    dial = plainDial(connMgr_);
  } else if (url->scheme == "wss" || url->scheme == "https") {
    dial = tlsDial(connMgr_);
  } else {
    errorf(r, "%s", platform::Sprintf("unsupported location scheme: '%v'", url->scheme));
    offline(w, r);
    return;
  }
  if (auto ok = serveWebsocket(w, r, url->Host(), dial, *relays_); !ok) errorf(r, "%s", ok.error());
}

void ProxyImpl::serveRedirection(const std::string& target, http::ResponseWriter& w, http::Request& r) {
  if (!hasPolicy(claimsFromRequest(r), "apn", "requestor")) {
    w.WriteHeader(401);
    return;
  }
  if (http::IsWebSocketUpgrade(r)) {
    const auto dial = customDial(connMgr_, "apn");
    if (auto ok = serveWebsocket(w, r, target, dial, *relays_); !ok) errorf(r, "%s", ok.error());
    return;
  }
  http::URL url;
  url.scheme = "http";
  url.host = target;
  newReverseProxyUrl(url, apnTransport_, nullptr, log_)(w, r);
}

// ---- transports

Result<http::Response> ProxyImpl::RoundTrip(http::Request& req) {
  return transport_->RoundTrip(req);
}

Result<http::Response> ProxyImpl::Forward(http::Request& in) {
  http::Request req;
  req.method = in.method;
  req.url = in.url;
  req.proto_major = in.proto_major;
  req.proto_minor = in.proto_minor;
  req.header = in.header;
  req.host = in.host;
  req.body = std::move(in.body);
  req.content_length = in.content_length;
  req.get_body = in.get_body;
  req.close = in.close;
  req.full_duplex = in.full_duplex;
  req.ctx = x::contextx::noValueContext(in.ctx);

  if (!req.url.host.empty()) {
    if (!req.header.Has("Authorization")) {
      if (!idp_) return platform::Failf("forward request: %v", "no identity provider");
      auto token = idp_->IssueAgentToken(req.ctx);
      if (!token) return platform::Fail(token.error());
      req.header.Set("Authorization", "Bearer " + *token);
    }
    fwdLog_->Debugf("forward request start: %s", formatRequestMsg(req));
    http::HeaderCarrier carrier(req.header);
    platform::telemetry::GetTextMapPropagator()->Inject(in.ctx, carrier);
    auto resp = client_->Do(req);
    if (!resp) {
      Error err = errors::HandleRequestError(resp.error());
      fwdLog_->Debugf("forward request: %v", err);
      return platform::Fail(errors::Wrap(errors::Wrap(err, errors::RequestMessage(req)), "forward request"));
    }
    fwdLog_->Debugf("forward request done: %s", formatResponseMsg(req, resp->status_code, 0));
    return resp;
  }

  localResponse lr;
  requestWithoutAuth(req);
  requestWithLogger(req, fwdFinal_);
  requestWithSource(req, "agent_core");
  ServeHTTP(lr, req);
  http::Response rep = std::move(lr.rep);
  if (rep.status_code == 0) rep.status_code = 200;
  rep.status = std::to_string(rep.status_code) + " " + http::StatusText(rep.status_code);
  rep.content_length = static_cast<std::int64_t>(lr.buff.size());
  rep.body = std::make_unique<memoryBody>(std::move(lr.buff));
  rep.url = req.url;
  return rep;
}

// ---- websocket and CONNECT relay

Result<std::unique_ptr<http::Conn>> connect(const std::string& address, const http::DialFunc& dial,
                                            const Context& parent = Context::Background()) {
  auto [ctx, release] = platform::WithTimeout(parent, kWebsocketDialTimeout);
  auto conn = dial(ctx, "tcp", address);
  release();
  return conn;
}

namespace {

// A place of bound for a relay of kind ("websocket proxy"), or the reply 503 and its error; what names what
// bound counts.
Result<std::shared_ptr<void>> takeRelay(relayBound& bound, http::ResponseWriter& w, std::string_view kind,
                                        std::string_view what = "relays open") {
  if (auto slot = bound.take()) return slot;
  w.Header().Set("Retry-After", std::string(kConnectRetryAfter));
  w.WriteHeader(503);
  return platform::Failf("%s: %d %s, no more are taken", kind, bound.max(), what);
}

// Takes the client's connection over, writes greeting to it (when not empty), then relays bytes both ways
// between it and up on the network threads until either side closes, which closes both; slot is held until
// then. kind starts the messages ("websocket proxy"). Returns once the relay runs; at its end a failure
// from the target's side is logged through the request's logger and one from the client's side goes to
// failed.
Result<void> splice(http::ResponseWriter& w, http::Request& r, std::unique_ptr<http::Conn> up,
                    std::string_view kind, const std::string& address, std::string_view greeting,
                    std::shared_ptr<void> slot, relayFailed failed, platform::Duration idle = {}) {
  http::ResponseWriter* server = &w;
  while (server->Unwrap() != nullptr) server = server->Unwrap();
  auto hijacked = server->Hijack();
  if (!hijacked) {
    (void)up->Close();
    w.WriteHeader(500);
    if (platform::Is(hijacked.error(), http::ErrNotHijackable)) {
      return platform::Failf("%s: http hijack is not supported", kind);
    }
    return platform::Failf("%s: http hijack error, %v", kind, hijacked.error());
  }
  std::unique_ptr<http::Conn> client = std::move(*hijacked);
  if (!greeting.empty()) {
    if (auto ok = client->Write(greeting); !ok) {
      (void)client->Close();
      (void)up->Close();
      return platform::Failf("%s: cannot reply ok, error: %v", kind, ok.error());
    }
  }
  http::Relay(std::move(client), std::move(up), {.max_buffer = kRelayBufferSize, .idle_timeout = idle},
              [log = loggerFromRequest(r), address, kind = std::string(kind), slot = std::move(slot),
               failed = std::move(failed)](http::RelayEnd end) {
                if (end.to_a && !isClosedConn(*end.to_a)) {
                  log->Errorf("%s: stream error, from: %v, error: %v", kind, address, *end.to_a);
                }
                if (end.to_b && !isClosedConn(*end.to_b)) {
                  failed(platform::Errorf("%s: stream error, to: %v, error: %v", kind, address, *end.to_b));
                }
              });
  return {};
}

}  // namespace

Result<void> serveWebsocket(http::ResponseWriter& w, http::Request& r, const std::string& address,
                            const http::DialFunc& dial, relayBound& bound) {
  auto slot = PLATFORM_TRY(takeRelay(bound, w, "websocket proxy"));
  auto target = connect(address, dial);
  if (!target) {
    w.WriteHeader(502);
    return platform::Failf("websocket proxy: target '%v' dial error, %v", address, target.error());
  }
  std::unique_ptr<http::Conn> up = std::move(*target);
  if (auto ok = up->Write(requestHead(r)); !ok) {
    (void)up->Close();
    w.WriteHeader(502);
    return platform::Failf("websocket proxy: send handshake error, %v", ok.error());
  }
  return splice(w, r, std::move(up), "websocket proxy", address, {}, std::move(slot),
                [log = loggerFromRequest(r)](const Error& err) { log->Errorf("%s", err); });
}

// ---- CONNECT forward proxy

bool isFromLocalhost(const http::Request& r) {
  auto hp = platform::SplitHostPort(r.remote_addr);
  if (!hp) return false;
  auto ip = platform::ParseIP(hp->first);
  return ip && ip->IsLoopback();
}

LoadFwdProxyFn FwdProxyFileLoader() {
  return [](ForwardProxyConfig& cfg) -> Result<void> {
    const storage::FileStorage files(/*readOnly=*/true);
    return files.Load(fs::DataFile("forward-proxy.yaml"), cfg);
  };
}

Result<void> ProxyImpl::reload() {
  if (!cfg_.LoadFwdProxy) return {};
  ForwardProxyConfig fresh;
  if (auto ok = cfg_.LoadFwdProxy(fresh); !ok) {
    auto err = platform::Failf("cannot load forward proxy settings, %v", ok.error());
    log_->Errorf("%v", err.error());
    return err;
  }
  std::vector<pinnedPubkey> pins;
  pins.reserve(fresh.Whitelist.size());
  for (const auto& item : fresh.Whitelist) pins.push_back({item.Address, item.PubkeySha256});
  {
    std::lock_guard lock(mx_);
    fwdProxy_ = std::move(fresh);
    connMgr_->setPinnedPubkeys(pins);
  }
  log_->Infof("forward proxy config reloaded");
  return {};
}

ForwardProxyConfig ProxyImpl::fwdProxySnapshot() {
  std::lock_guard lock(mx_);
  return fwdProxy_;
}

std::pair<std::string, bool> ProxyImpl::getProxyTarget(const http::Request& r) {
  const auto settings = fwdProxySnapshot();
  for (const auto& item : settings.Whitelist) {
    if (item.Address == r.request_uri) return {item.Address, item.Mitm};
  }
  if (settings.TargetWhitelistOnly) return {};
  return {r.request_uri, false};
}

void ProxyImpl::serveConnect(http::ResponseWriter& w, http::Request& r, relayFailed failed) {
  if (auto ok = connectTunnel(w, r, failed); !ok) failed(ok.error());
}

Result<void> ProxyImpl::connectTunnel(http::ResponseWriter& w, http::Request& r, relayFailed failed) {
  const auto settings = fwdProxySnapshot();
  if (settings.ServeLocalhostOnly && !isFromLocalhost(r)) {
    w.WriteHeader(405);
    return {};
  }
  if (settings.TargetWhitelistOnly && settings.Whitelist.empty()) {
    w.WriteHeader(405);
    return {};
  }
  auto [target, useTLS] = getProxyTarget(r);
  if (target.empty()) {
    w.WriteHeader(403);
    return {};
  }
  auto slot = PLATFORM_TRY(takeRelay(*relays_, w, "http proxy"));
  const std::string caller = callerName(r);
  auto tunnel = tunnels_->Take(caller);
  if (!tunnel) {
    w.Header().Set("Retry-After", std::string(kConnectRetryAfter));
    w.WriteHeader(tunnels_->Held(caller) > 0 ? 429 : 503);
    return platform::Failf("http proxy: the tunnels of %s are at their bound, no more are taken", caller);
  }
  auto dialing = PLATFORM_TRY(takeRelay(*dials_, w, "http proxy", "dials in flight"));
  auto log = loggerFromRequest(r);
  if (useTLS) {
    log->Infof("got connect request to address '%s' [encryption enforced]", r.request_uri);
  } else {
    log->Infof("got connect request to address '%s'", r.request_uri);
  }
  // What follows the dial: the tunnel, holding its relay place and its caller's, or 502.
  auto rest = [target, idle = cfg_.TunnelIdleTimeout,
               places = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
                   std::move(slot), std::move(tunnel))](http::ResponseWriter& w, http::Request& r,
                                                        Result<std::unique_ptr<http::Conn>> conn,
                                                        relayFailed failed) -> Result<void> {
    if (!conn) {
      w.WriteHeader(502);
      return platform::Failf("http proxy: target '%v' dial error, %v", target, conn.error());
    }
    return splice(w, r, std::move(*conn), "http proxy", target, "HTTP/1.1 200 OK\r\n\r\n", places,
                  std::move(failed), idle);
  };
  auto dial = useTLS ? tlsDial(connMgr_) : plainDial(connMgr_);
  auto later = w.Defer();
  if (!later) {
    auto conn = connect(target, dial, r.ctx);
    dialing.reset();
    return rest(w, r, std::move(conn), std::move(failed));
  }
  // The dial waits on a thread of its own (dials_ bounds them), the handler's place free meanwhile; a caller
  // that goes away ends the request's context and with it the dial.
  std::thread([later = std::move(later), rest = std::move(rest), dial = std::move(dial), target, ctx = r.ctx,
               dialing = std::move(dialing), failed = std::move(failed)]() mutable {
    auto conn = connect(target, dial, ctx);
    dialing.reset();
    later->Resume([rest = std::move(rest), conn = std::move(conn), failed = std::move(failed)](
                      http::ResponseWriter& w, http::Request& r) mutable {
      if (auto ok = rest(w, r, std::move(conn), failed); !ok) failed(ok.error());
    });
  }).detach();
  return {};
}

Result<std::shared_ptr<Proxy>> newProxy(std::shared_ptr<apn::Device> device,
                                        std::shared_ptr<rateLimiter> limiter,
                                        std::shared_ptr<ConnectionManager> connMgr,
                                        const ProxyConfig& config) {
  auto p = std::make_shared<ProxyImpl>(std::move(device), std::move(limiter), std::move(connMgr), config);
  PLATFORM_TRY(p->init());
  return std::shared_ptr<Proxy>(p);
}

}  // namespace ovmera::comm
