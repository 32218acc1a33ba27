// The connector program's frame: the command line, the configuration file, the construction of every
// service object in a fixed order, serving until a stop signal, and the orderly shutdown with its closers.
//
//   auto app = quorvane::app::New(ctx, args);   // a failure has closed what construction opened
//   if (app) PLATFORM_TRY((*app)->Run());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "sevrane/lifecycle/lifecycle.h"
#include "skelmar/skelmar.h"

namespace quorvane::app {

using UsageError = sevrane::lifecycle::UsageError;
using sevrane::lifecycle::ErrHelp;
using Closers = sevrane::lifecycle::Closers;

// The program built: it serves until a stop signal, then shuts down and runs the closers.
class App {
 public:
  virtual ~App() = default;
  // Serves until a stop signal (the signals must be blocked, platform::BlockStopSignals) or until
  // serving fails, then shuts down and closes.
  virtual platform::Result<void> Run() = 0;
  // The same with the stop request coming from stop instead of a signal.
  virtual platform::Result<void> Run(const platform::Context& stop) = 0;
  virtual int Port() const = 0;
};

// The bootstrap logger: INFO, text, standard output, source at DEBUG, WARN, ERROR and FATAL.
std::shared_ptr<skelmar::Skelmar> BootstrapLogger();

// Builds everything in its fixed order. On a failure, what was opened is closed before New returns.
platform::Result<std::unique_ptr<App>> New(const platform::Context& ctx,
                                           const std::vector<std::string>& args);

}  // namespace quorvane::app
