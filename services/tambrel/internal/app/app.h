// The sign-in connector program: the command line, the configuration file, the construction of every object
// in a fixed order, serving with the one-shot identity-provider registration until a stop signal, and the
// orderly shutdown with its closers.
//
//   auto app = tambrel::app::New(ctx, args);   // a failure has closed what construction opened
//   if (app) PLATFORM_TRY((*app)->Run());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "sevrane/lifecycle/lifecycle.h"

namespace tambrel::app {

using Closers = sevrane::lifecycle::Closers;

class App {
 public:
  virtual ~App() = default;
  // Serves until a stop signal (the signals must be blocked, platform::BlockStopSignals) or a failure.
  virtual platform::Result<void> Run() = 0;
  // The same with the stop request coming from stop instead of a signal.
  virtual platform::Result<void> Run(const platform::Context& stop) = 0;
  virtual int Port() const = 0;
};

// Builds everything in its fixed order. On a failure, what was opened is closed before New returns.
platform::Result<std::unique_ptr<App>> New(const platform::Context& ctx,
                                           const std::vector<std::string>& args);

}  // namespace tambrel::app
