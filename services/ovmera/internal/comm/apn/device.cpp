#include "ovmera/internal/comm/apn/device.h"

#include "ovmera/internal/metrics/metrics.h"
#include "platform/format.h"

namespace ovmera::comm::apn {

namespace http = platform::http;
using platform::Error;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(30);

// The nexus's listener as a Listener the caller owns.
class sharedListener final : public http::Listener {
 public:
  explicit sharedListener(std::shared_ptr<listener> l) : l_(std::move(l)) {}
  Result<std::unique_ptr<http::Conn>> Accept() override { return l_->Accept(); }
  Result<void> Close() override { return l_->Close(); }
  std::string Addr() const override { return l_->Addr(); }
  std::string Network() const override { return l_->Network(); }

 private:
  std::shared_ptr<listener> l_;
};

}  // namespace

// One Join's task and the context it runs under.
struct Device::carrier {
  platform::Context ctx;
  platform::CancelFunc cancel;
  std::thread task;
};

Device::Device(DeviceConfig config) : cfg_(std::move(config)) {}

Device::~Device() {
  Leave();
}

Result<std::unique_ptr<Device>> NewDevice(DeviceConfig config) {
  if (!config.logger) return Fail(Error::New("apn: nil logger"));
  if (config.id.find_first_of(":()?") != std::string::npos) {
    return Fail(Error::New("apn: device id contains forbidden characters ':()?'"));
  }
  if (!config.rawDialer) config.rawDialer = metrics::DefaultDialer();
  std::unique_ptr<Device> d(new Device(std::move(config)));
  d->hub_ = PLATFORM_TRY(nexus::newNexus(d->cfg_.id, d->cfg_.notifier, d->cfg_.logger, d->cfg_.pingInterval));
  transportOptions server{
      .id = d->cfg_.id, .streamer = d->hub_, .logger = d->cfg_.logger, .check = d->cfg_.check};
  d->ws_ = newWebsocketTransport(server);
  d->ht_ = newHttpStreamTransport(server);
  return d;
}

void setRetryPause(Device& d, platform::Duration pause) {
  d.retryPause_ = pause;
}

Result<void> Device::Join(std::string_view peerLocator, AuthFunc auth) {
  if (peerLocator.empty()) return Fail(Error::New("apn: empty peer locator"));
  const locator loc = PLATFORM_TRY(parseLocator(peerLocator));
  transportOptions o{.id = cfg_.id,
                     .streamer = hub_,
                     .logger = cfg_.logger,
                     .auth = std::move(auth),
                     .dialContext = cfg_.rawDialer,
                     .dialTLSContext = cfg_.tlsDialer,
                     .connectTimeout = kConnectTimeout};
  std::shared_ptr<transport> t = loc.transport == transportKind::httpStream
                                     ? newHttpStreamTransport(std::move(o))
                                     : newWebsocketTransport(std::move(o));
  stopCarrier();
  auto c = std::make_shared<carrier>();
  std::tie(c->ctx, c->cancel) = platform::WithCancel(platform::Context::Background());
  c->task = std::thread(
      [t, loc, ctx = c->ctx, text = std::string(peerLocator), logger = cfg_.logger, pause = retryPause_] {
        std::optional<std::string> lastLogged;
        for (;;) {
          auto r = t->carry(loc, ctx);
          if (ctx.Done()) break;
          const std::string msg = r ? std::string("apn: carrying ended") : r.error().Message();
          if (!lastLogged || *lastLogged != msg) {
            logger->Errorf("cannot carry traffic to %s, error: %s", text, msg);
            lastLogged = msg;
          }
          if (ctx.WaitFor(pause)) break;
        }
        logger->Infof("apn: carrying closed, reason: %v", *ctx.Err());
      });
  std::lock_guard lock(mx_);
  carrier_ = std::move(c);
  return {};
}

void Device::stopCarrier() {
  std::shared_ptr<carrier> c;
  {
    std::lock_guard lock(mx_);
    c = std::move(carrier_);
  }
  if (!c) return;
  c->cancel();
  if (c->task.joinable()) c->task.join();
}

void Device::Leave() {
  std::shared_ptr<carrier> c;
  {
    std::lock_guard lock(mx_);
    c = carrier_;
  }
  if (c) c->cancel();
  ht_->close();
  ws_->close();
  stopCarrier();
}

Result<std::unique_ptr<http::Conn>> Device::DialContext(const platform::Context& ctx, std::string_view,
                                                        std::string_view address) {
  if (cfg_.dialTimeout.count() > 0) {
    auto [dctx, cancel] = platform::WithTimeout(ctx, cfg_.dialTimeout);
    auto r = hub_->join(dctx, address);
    cancel();
    return r;
  }
  return hub_->join(ctx, address);
}

std::unique_ptr<http::Listener> Device::Listen() {
  return std::make_unique<sharedListener>(hub_->listen());
}

http::Handler Device::HttpHandler() {
  return [ws = ws_, ht = ht_](http::ResponseWriter& w, http::Request& r) {
    if (isWebsocketRequest(r)) {
      ws->ServeHTTP(w, r);
    } else {
      ht->ServeHTTP(w, r);
    }
  };
}

}  // namespace ovmera::comm::apn
