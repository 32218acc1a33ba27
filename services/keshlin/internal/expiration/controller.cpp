/*
 * Deletes expired credentials at intervals on a background loop. NewController turns the period
 * text into one fixed wait; ServeExpirationLoop then hands run to the StoppableLoop, and run calls
 * pass after each wait until the loop is told to stop. The stop context ends the waiting, while
 * storage and logger get the context from creation, so Stop does not cancel a deletion under way.
 */
#include "keshlin/internal/expiration/controller.h"

#include <chrono>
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
      : ctx(ctx), expirationLoopTimeout(wait), storage(std::move(storage)), logger(std::move(logger)) {}

  platform::Duration Wait() const override { return expirationLoopTimeout; }

  void ServeExpirationLoop() override {
    loop.Start([this](const platform::Context& stop) { run(stop); });
  }

  void Stop() override { loop.Stop(); }

 private:
  // WaitFor comes before pass, so nothing is deleted at start-up, and a stop during the first wait
  // ends the loop without any pass.
  void run(const platform::Context& stop) {
    logger->InfoContext(ctx, "Expiration loop started");
    while (!stop.WaitFor(expirationLoopTimeout)) pass();
    logger->InfoContext(ctx, "Expiration loop stopped");
  }

  // A failure is logged and dropped; the next pass takes a fresh current time and so covers
  // whatever this one left behind.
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
  utils::StoppableLoop loop;  // last: destroyed first, while the fields it uses still stand
};

}  // namespace

platform::Result<std::unique_ptr<Controller>> NewController(const platform::Context& ctx,
                                                            const std::string& period,
                                                            std::shared_ptr<storage::Storage> storage,
                                                            std::shared_ptr<skelmar::Skelmar> logger) {
  // The jitter is drawn here once, so the controller keeps the same wait for its whole life.
  auto wait = utils::JitteredPeriod(period, kDefaultExpirationLoopTimeout);
  if (!wait) return platform::Failf("malformed expirationLoopTimeout value '%s'", period);
  return std::make_unique<ControllerImpl>(ctx, *wait, std::move(storage), std::move(logger));
}

}  // namespace keshlin::expiration
