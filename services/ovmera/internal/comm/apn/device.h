// The tunnel endpoint of the agent core: keeps one tunnel to a gateway alive (Join/Leave), accepts peers'
// tunnels on "/.apn" (HttpHandler), dials channels to connected peers (DialContext) and hands out the
// channels peers open (Listen).
//
//   auto dev = PLATFORM_TRY(apn::NewDevice({.id = agentID, .logger = log, .dialTimeout = 20s,
//                                           .rawDialer = cmDial, .tlsDialer = cmDialTLS, .check = bearer}));
//   PLATFORM_TRY(dev->Join("apns://gw@ws(gw.example:443)/.apn", token));
//   auto ch = PLATFORM_TRY(dev->DialContext(ctx, "apn", "gw:80"));   // "?" for any peer
//   dev->Leave();
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ovmera/internal/comm/apn/notifier.h"
#include "ovmera/internal/comm/apn/transport.h"
#include "ovmera/internal/log/log.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/conn.h"
#include "platform/http/server.h"

namespace ovmera::comm::apn {

struct DeviceConfig {
  std::string id;
  std::shared_ptr<Notifier> notifier;  // none: no reports
  std::shared_ptr<log::Logger> logger;
  platform::Duration dialTimeout{0};   // 0: none
  platform::http::DialFunc rawDialer;  // none: the metered plain TCP dialer
  platform::http::DialFunc tlsDialer;
  platform::Duration pingInterval{0};  // 0: 30 s
  TokenCheck check;                    // accepts incoming tunnels' bearer tokens; none refuses them all
};

class Device {
 public:
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Keeps a tunnel to the peer the locator names, retrying every 10 s; stops a carrier already running.
  platform::Result<void> Join(std::string_view peerLocator, AuthFunc auth);
  // Stops the tunnel and drops every incoming tunnel; the device can Join again.
  void Leave();
  // A channel to the peer address names ("peer", "peer:port", "?" for any peer).
  platform::Result<std::unique_ptr<platform::http::Conn>> DialContext(const platform::Context& ctx,
                                                                      std::string_view network,
                                                                      std::string_view address);
  // The channels peers open; its address is the device id under the network "apn".
  std::unique_ptr<platform::http::Listener> Listen();
  // The incoming endpoint: websocket upgrades to one transport, everything else to the HTTP stream one.
  platform::http::Handler HttpHandler();

  struct carrier;

 private:
  friend platform::Result<std::unique_ptr<Device>> NewDevice(DeviceConfig config);
  friend void setRetryPause(Device& d, platform::Duration pause);
  explicit Device(DeviceConfig config);
  void stopCarrier();

  DeviceConfig cfg_;
  std::shared_ptr<nexus> hub_;
  std::shared_ptr<transport> ws_;
  std::shared_ptr<transport> ht_;
  std::mutex mx_;
  std::shared_ptr<carrier> carrier_;
  platform::Duration retryPause_ = std::chrono::seconds(10);
};

platform::Result<std::unique_ptr<Device>> NewDevice(DeviceConfig config);

// For tests: the pause between connection attempts (10 s).
void setRetryPause(Device& d, platform::Duration pause);

}  // namespace ovmera::comm::apn
