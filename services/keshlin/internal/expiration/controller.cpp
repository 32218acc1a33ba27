#include "keshlin/internal/expiration/controller.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "keshlin/internal/utils/utils.h"
#include "platform/format.h"
#include "platform/time.h"

namespace keshlin::expiration {
namespace {

class ControllerImpl final : public Controller {
 public:
  ControllerImpl(const platform::Context& ctx, platform::Duration wait,
                 std::shared_ptr<storage::Storage> storage, std::shared_ptr<skelmar::Skelmar> logger)
      : ctx(ctx), expirationLoopTimeout(wait), storage(std::move(storage)), logger(std::move(logger)) {
    std::tie(stop, stopFunc) = platform::WithCancel(platform::Context::Background());
  }
  ~ControllerImpl() override {
    Stop();
    if (loop.joinable()) loop.join();
  }

  platform::Duration Wait() const override { return expirationLoopTimeout; }

  void ServeExpirationLoop() override {
    std::lock_guard lock(mu);
    if (loop.joinable()) return;
    loop = std::thread([this] { run(); });
  }

  void Stop() override { stopFunc(); }

 private:
  void run() {
    logger->InfoContext(ctx, "Expiration loop started");
    while (!stop.WaitFor(expirationLoopTimeout)) pass();
    logger->InfoContext(ctx, "Expiration loop stopped");
  }

  void pass() {
    const storage::Context sctx;
    auto deleted = storage->DeleteExpiredCredentials(ctx, sctx, std::chrono::system_clock::now());
    if (!deleted)
      logger->ErrorContext(ctx,
                           platform::Sprintf("Credentials expiration cleanup result: %v", deleted.error()));
  }

  platform::Context ctx;
  platform::Duration expirationLoopTimeout;
  std::shared_ptr<storage::Storage> storage;
  std::shared_ptr<skelmar::Skelmar> logger;
  platform::Context stop;
  platform::CancelFunc stopFunc;
  std::mutex mu;
  std::thread loop;
};

}  // namespace

platform::Result<std::unique_ptr<Controller>> NewController(const platform::Context& ctx,
                                                            const std::string& period,
                                                            std::shared_ptr<storage::Storage> storage,
                                                            std::shared_ptr<skelmar::Skelmar> logger) {
  auto wait = utils::JitteredPeriod(period, kDefaultExpirationLoopTimeout);
  if (!wait) return platform::Failf("malformed expirationLoopTimeout value '%s'", period);
  return std::make_unique<ControllerImpl>(ctx, *wait, std::move(storage), std::move(logger));
}

}  // namespace keshlin::expiration
