// The expiration job: a loop that deletes, one wait after another, every credential whose expiry time has
// passed, with its external identifiers, hashes and key-encryption keys.
//
//   auto job = PLATFORM_TRY(expiration::NewController(ctx, config.Expiration.ExpirationLoopTimeout, store,
//                                                     logger->With("module", "ExpirationController")));
//   job->ServeExpirationLoop();
//   ...
//   job->Stop();  // the loop ends at its next wait; destroying the controller waits for it
#pragma once

#include <memory>
#include <string>

#include "keshlin/internal/storage/storage.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "skelmar/skelmar.h"

namespace keshlin::expiration {

// The period without a setting (or with a zero or negative one).
inline constexpr platform::Duration kDefaultExpirationLoopTimeout = std::chrono::hours(12);

class Controller {
 public:
  virtual ~Controller() = default;
  // The wait before each pass: between 90 and 100 % of the period, drawn once at creation.
  virtual platform::Duration Wait() const = 0;
  // Starts the loop on a thread of its own; a second call does nothing.
  virtual void ServeExpirationLoop() = 0;
  // Ends the loop at its next wait without interrupting a pass; later calls do nothing.
  virtual void Stop() = 0;
};

// Fails with "malformed expirationLoopTimeout value '%s'" when period is not a duration text.
platform::Result<std::unique_ptr<Controller>> NewController(const platform::Context& ctx,
                                                            const std::string& period,
                                                            std::shared_ptr<storage::Storage> storage,
                                                            std::shared_ptr<skelmar::Skelmar> logger);

}  // namespace keshlin::expiration
