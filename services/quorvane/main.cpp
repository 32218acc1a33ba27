// quorvane: the directory connector. Parse, build the App, run; exit 1 when building or running fails.
#include <string>
#include <vector>

#include "platform/concurrency/signals.h"
#include "quorvane/internal/app/app.h"
#include "quorvane/internal/log/attributes.h"

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread leaves the stop signals to the signal waiter.
  auto blocked = platform::BlockStopSignals();
  auto boot = quorvane::app::BootstrapLogger();
  if (!blocked) {
    boot->Error("application configure failed", quorvane::log::Error(blocked.error()));
    return 1;
  }

  auto app =
      quorvane::app::New(platform::Context::Background(), std::vector<std::string>(argv + 1, argv + argc));
  if (!app) {
    if (platform::As<quorvane::app::UsageError>(app.error())) {
      return platform::Is(app.error(), quorvane::app::ErrHelp) ? 0 : 2;
    }
    boot->Error("application configure failed", quorvane::log::Error(app.error()));
    return 1;
  }
  if (auto r = (*app)->Run(); !r) {
    boot->Error("application start failed", quorvane::log::Error(r.error()));
    return 1;
  }
  return 0;
}
