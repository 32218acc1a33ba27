#include "keshlin/internal/ovmera/client.h"

#include "platform/format.h"
#include "zarn/ntlm.h"
#include "zarn/unit_env.h"

namespace keshlin::ovmera {

platform::Result<std::shared_ptr<Client>> New(int listen_port, std::shared_ptr<skelmar::Skelmar> logger,
                                              platform::Duration pause) {
  auto client = zarn::Connect(zarn::UnitEnv().AgentLocation, std::make_shared<zarn::AuthNTLM>());
  if (!client) return platform::Failf("Failed to connect zarn: %v", client.error());
  return std::make_shared<Client>(std::move(*client), listen_port, std::move(logger), pause);
}

platform::Result<void> Client::SendReadinessSignal(const platform::Context& ctx) {
  for (int attempt = 1; attempt <= kReadinessAttempts; ++attempt) {
    auto sent = client_->NotifyReady(ctx, listenPort_);
    if (sent) {
      if (logger_) logger_->Info("Ovmera NotifyReady succeeded", "listen port", listenPort_);
      return {};
    }
    if (ctx.Err()) return platform::Fail(*ctx.Err());
    if (attempt == kReadinessAttempts) break;
    if (logger_) logger_->Error("Failed to notify ovmera", "error", sent.error(), "retry in", pause_);
    if (ctx.WaitFor(pause_)) return platform::Fail(*ctx.Err());
  }
  return platform::Failf("Failed to retry notify ovmera %d times", kReadinessAttempts);
}

platform::Result<std::string> Client::GetAddress(const platform::Context& ctx) {
  auto described = client_->Describe(ctx);
  if (!described) {
    if (logger_)
      logger_->Error(
          platform::Sprintf("Getting of ovmera client description was failed: %+v", described.error()));
    return platform::Fail(described.error());
  }
  return described->Server.Location;
}

}  // namespace keshlin::ovmera
