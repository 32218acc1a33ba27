// tambrel: the sign-in connector. Parse, build the App, run; exit 1 when building or running fails.
#include <string>
#include <vector>

#include "platform/concurrency/signals.h"
#include "sevrane/lifecycle/lifecycle.h"
#include "skelmar/skelmar.h"
#include "tambrel/internal/app/app.h"

int main(int argc, char** argv) {
  namespace lifecycle = sevrane::lifecycle;
  // Before any thread starts, so that every thread leaves the stop signals to the signal waiter.
  auto blocked = platform::BlockStopSignals();
  auto boot = skelmar::New(skelmar::DefaultOptions());
  if (!blocked) {
    boot->Error("application configure failed", lifecycle::ErrorAttr(blocked.error()));
    return 1;
  }

  auto app =
      tambrel::app::New(platform::Context::Background(), std::vector<std::string>(argv + 1, argv + argc));
  if (!app) {
    const int status = lifecycle::ExitStatus(app.error());
    if (status != 1) return status;
    boot->Error("application configure failed", lifecycle::ErrorAttr(app.error()));
    return 1;
  }
  if (auto r = (*app)->Run(); !r) {
    boot->Error("application start failed", lifecycle::ErrorAttr(r.error()));
    return 1;
  }
  return 0;
}
