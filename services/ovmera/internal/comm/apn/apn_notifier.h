// What a gateway agent core tells the management server: which agents keep tunnel streams to it (their
// join, alive and leave reports, merged per agent and sent in batches) and, every few seconds, that the
// gateway itself exists. Both go out as PUT requests through the forward function (the routing proxy).
//
//   auto n = std::make_shared<apn::apnNotifier>(logger, cfg);     // the device's Notifier
//   n->setGateway(gatewayID, [&] { return server.Location(); }, forward);
//   n->Startup();                                                  // when serving starts, if cfg.Enabled
//   ...
//   n->Shutdown();                                                 // before the device leaves
//
// Until Startup the device's reports are dropped at once. While running, a full queue makes the reporting
// stream wait; nothing is dropped. A batch that fails, and the events a 200 reply lists, go back to the
// pending set and are sent again from the next tick on, without limit. After Shutdown reports are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ovmera/internal/comm/apn/notifier.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/pkg/api/v2/v2.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/message.h"

namespace ovmera::comm::apn {

// The section apn-notify; values of 0 or below take the defaults when the notifier starts.
struct ApnNotifierConfig {
  bool Enabled = false;
  std::int64_t QueueSize = 0;                 // 80000: events waiting for the collector
  std::int64_t WorkersCount = 0;              // 8: requests in flight, and batch buffers
  std::int64_t MaxBatchSize = 0;              // 30: events in one request
  platform::Duration MaxBatchDelay{0};        // 500 ms: the batch tick
  platform::Duration RequestTimeout{0};       // 10 s: each request
  platform::Duration StateReportInterval{0};  // 5 s: the gateway report's period
};

// The configuration with every value of 0 or below replaced by its default.
ApnNotifierConfig withDefaults(ApnNotifierConfig cfg);

// Sends one of the agent core's own requests (relative URL) and returns the whole reply.
using ForwardFunc = std::function<platform::Result<platform::http::Response>(platform::http::Request&)>;

inline constexpr std::string_view kConnectionsPath = "/api/agent_manager/v2/connections";
inline constexpr std::string_view kGatewaysPath = "/api/agent_manager/v2/gateways";

class apnNotifier final : public Notifier {
 public:
  // logger gets the field module=apn_notifier; none: nothing is logged.
  apnNotifier(std::shared_ptr<log::Logger> logger, ApnNotifierConfig cfg);
  ~apnNotifier() override;
  apnNotifier(const apnNotifier&) = delete;
  apnNotifier& operator=(const apnNotifier&) = delete;

  // The gateway this notifier speaks for: its id, its location (asked once, by Startup) and the way to the
  // management server. Set before Startup.
  void setGateway(std::string id, std::function<std::string()> location, ForwardFunc fwd);

  void DeviceJoined(const std::string& id, platform::Time at, std::int64_t version) override;
  void DeviceAlive(const std::string& id, platform::Time at, std::int64_t version) override;
  void DeviceLeft(const std::string& id, platform::Time at, std::int64_t version) override;

  // Applies the defaults and starts the gateway report, the collector and the workers. Once.
  void Startup();
  // Stops every task and waits for them; later reports are dropped. Safe without Startup and twice.
  void Shutdown();

  // One gateway report; one connections report of batch, the events the server returned left in reply.
  platform::Result<void> reportStatus(const platform::Context& ctx);
  platform::Result<void> notify(const platform::Context& ctx,
                                const api::v2::AgentConnectionStateChangeEventList& batch,
                                api::v2::AgentConnectionStateChangeEventList& reply);

  const ApnNotifierConfig& config() const { return cfg; }

  struct channels;

 private:
  void put(const std::string& id, platform::Time at, std::int64_t version, bool connected);
  platform::Result<platform::http::Response> forward(platform::http::Request& req);
  void collectLoop();
  void sendLoop();
  void gatewayReportLoop();

  std::string id;
  std::string loc;
  std::function<std::string()> locate;
  ForwardFunc fwd;
  std::shared_ptr<log::Logger> logger;
  ApnNotifierConfig cfg;
  // Set once by Startup; the device's calls read it without a lock.
  std::atomic<channels*> collector{nullptr};
  std::unique_ptr<channels> owned;
  platform::CancelFunc cnc;
  platform::Context done = platform::Context::Background();
  std::vector<std::thread> loops;
};

}  // namespace ovmera::comm::apn
