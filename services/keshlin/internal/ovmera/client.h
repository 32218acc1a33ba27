// The store's connection to the agent core when it runs as one of its units: NTLM registration, the
// readiness report with its retries, and the agent core's address for the agent-core transport.
#pragma once

#include <memory>

#include "keshlin/internal/http/transport/transport.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "skelmar/skelmar.h"
#include "zarn/client.h"

namespace keshlin::ovmera {

inline constexpr int kReadinessAttempts = 6;
inline constexpr platform::Duration kReadinessPause = std::chrono::seconds(5);

// Safe for concurrent use once built. Every call reaches the agent core within the caller's context.
class Client final : public transport::AgentCoreLocator {
 public:
  Client(std::shared_ptr<zarn::Client> client, int listen_port, std::shared_ptr<skelmar::Skelmar> logger,
         platform::Duration pause = kReadinessPause)
      : client_(std::move(client)), listenPort_(listen_port), logger_(std::move(logger)), pause_(pause) {}

  // Reports the listener's port to the agent core: up to six attempts, a pause after each failed one but
  // the last; fails with "Failed to retry notify ovmera 6 times". When ctx ends (the program stops), the
  // attempts end with its error.
  platform::Result<void> SendReadinessSignal(const platform::Context& ctx);
  // The agent core's own location, from its description (three requests every call).
  platform::Result<std::string> GetAddress(const platform::Context& ctx) override;

 private:
  std::shared_ptr<zarn::Client> client_;
  int listenPort_;
  std::shared_ptr<skelmar::Skelmar> logger_;
  platform::Duration pause_;
};

// Connects to the agent core at $AGENT_LOCATION (empty: found the default way) with NTLM; fails with
// "Failed to connect zarn: %v". pause is the wait between readiness attempts.
platform::Result<std::shared_ptr<Client>> New(int listen_port, std::shared_ptr<skelmar::Skelmar> logger,
                                              platform::Duration pause = kReadinessPause);

}  // namespace keshlin::ovmera
