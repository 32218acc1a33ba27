#include "keshlin/internal/app/app.h"

#include <iostream>

#include "keshlin/internal/app/detail/startup.h"
#include "platform/concurrency/signals.h"
#include "skelmar/std_streams.h"

namespace keshlin::app {

namespace detail {

int Startup::Run(int argc, char** argv) {
  logger = skelmar::New({.Level = skelmar::LevelDebug, .Writer = skelmar::Stderr(), .UseJSONFormat = true});
  auto started = Options(argc, argv);
  if (started) started = Configuration();
  if (started) {
    closers = sevrane::lifecycle::NewClosers(logger);
    started = StorageAndEncryptor();
  }
  if (started) started = Listener();
  if (started) started = OutgoingClients();
  if (started) started = Routes();
  if (started)
    started =
        sevrane::lifecycle::RunUntilStopSignal([this](const platform::Context& stop) { return Loops(stop); });
  int code = 0;
  if (!started) {
    if (const auto* early = platform::As<EarlyExit>(started.error())) {
      code = early->code;
    } else {
      logger->Error(started.error().Message());
      code = 1;
    }
  }
  // What serves and what runs in the background goes before the storage closes under it.
  expirationJob.reset();
  decommissionJob.reset();
  server.reset();
  router.reset();
  if (closers) (void)closers->Close();
  return code;
}

}  // namespace detail

int Main(int argc, char** argv) {
  // Before any thread starts, so that the stop signals reach only the signal waiter.
  if (auto blocked = platform::BlockStopSignals(); !blocked) {
    std::cerr << blocked.error().Message() << "\n";
    return 1;
  }
  return detail::Startup().Run(argc, argv);
}

}  // namespace keshlin::app
