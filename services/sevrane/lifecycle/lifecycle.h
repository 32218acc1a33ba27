// The frame every service program runs in: its one command-line option -config, the closers that release
// what construction opened, and the signal-driven run of its HTTP server beside its other tasks.
//
//   auto path = sevrane::lifecycle::ParseConfigPath("quorvane", args);        // -config path, -h, errors
//   auto closers = sevrane::lifecycle::NewClosers(logger);
//   sevrane::lifecycle::ClosersGuard guard(closers);           // closes them if construction fails
//   closers->Add("storage", [s] { return s->Close(); });
//   sevrane::lifecycle::RunUntilStopSignal([&](const platform::Context& stop) {
//     return sevrane::lifecycle::Serve(stop, {.Logger = l, .Name = "Morlent", .HTTP = srv});
//   });
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/conn.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "skelmar/skelmar.h"

namespace sevrane::lifecycle {

// A command line that the program refuses: the usage was printed, the program ends with status 2.
class UsageError final : public platform::ErrorImpl {
 public:
  explicit UsageError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

// "flag: help requested": -h or -help; the usage was printed, the program ends with status 0.
extern const platform::Error ErrHelp;

// The one option -config (also --config, -config=path, "config path" in the usage printed to standard
// error for program); no option: an empty path.
platform::Result<std::string> ParseConfigPath(std::string_view program, const std::vector<std::string>& args);

// The exit status of a failed construction: 0 for a help request, 2 for a refused command line, else 1.
int ExitStatus(const platform::Error& err);

// What construction opened, closed last first.
class Closers {
 public:
  virtual ~Closers() = default;
  // Runs the closers last first (each failure logged as "close failed" with closer and error), then closes
  // the logger and returns its result; "already closed" the second time.
  virtual platform::Result<void> Close() = 0;
};

class ClosersManager : public Closers {
 public:
  // owner names the closer in the log line of its failure.
  virtual void Add(std::string owner, std::function<platform::Result<void>()> close) = 0;
};

std::shared_ptr<ClosersManager> NewClosers(std::shared_ptr<skelmar::Skelmar> l);

// Holds a constructor's closers until the constructor returns: a failed construction leaves through the
// guard, which closes them (a failure to close is logged as "closers manager" on standard output); Release
// on success leaves them to the object built.
//
//   auto closers = sevrane::lifecycle::NewClosers(l);
//   sevrane::lifecycle::ClosersGuard guard(closers);
//   closers->Add("storage", ...);            // any failure below closes the storage
//   auto app = std::make_unique<AppImpl>(..., closers);
//   guard.Release();
class ClosersGuard {
 public:
  explicit ClosersGuard(std::shared_ptr<Closers> closers) : closers_(std::move(closers)) {}
  ~ClosersGuard();
  ClosersGuard(const ClosersGuard&) = delete;
  ClosersGuard& operator=(const ClosersGuard&) = delete;

  void Release() { closers_.reset(); }

 private:
  std::shared_ptr<Closers> closers_;
};

// "error" with the error's text.
skelmar::Attr ErrorAttr(const platform::Error& err);

// Runs run with a context that ends on the first interrupt, termination or quit signal; later signals
// change nothing. The stop signals must be blocked (platform::BlockStopSignals) before any thread starts.
platform::Result<void> RunUntilStopSignal(
    const std::function<platform::Result<void>(const platform::Context&)>& run);

// An HTTP server as the run sees it.
class Server {
 public:
  virtual ~Server() = default;
  // The port the listener really has.
  virtual int Port() const = 0;
  // Serves until Shutdown (platform::http::ErrServerClosed) or a failure.
  virtual platform::Result<void> Serve(const platform::Context& ctx) = 0;
  // Stops accepting and waits for the requests in progress.
  virtual platform::Result<void> Shutdown(const platform::Context& ctx) = 0;
};

// Reports to the agent core that the program serves on port.
using NotifyReady = std::function<platform::Result<void>(const platform::Context& ctx, int port)>;

// The server over a bound listener: Serve calls notify with port first ("cannot notify about the unit
// readiness: %w", nothing served), then serves; Shutdown waits within limit when it is positive.
std::unique_ptr<Server> NewServer(std::unique_ptr<platform::http::Server> srv,
                                  std::unique_ptr<platform::http::Listener> listener, int port,
                                  NotifyReady notify, platform::Duration limit);

struct ServeOptions {
  std::shared_ptr<skelmar::Skelmar> Logger;
  // The service's name in the log lines ("starting <Name> service...").
  std::string Name;
  Server* HTTP = nullptr;
  // Further tasks of the group, started after the serving one; the first failure ends the group.
  std::vector<std::function<platform::Result<void>(const platform::Context&)>> Tasks;
};

// One task group bound to stop: serving (a graceful stop counts as success, another failure is "HTTP server
// error: %w"), the further tasks, and the task that waits for the group's end and shuts the server down
// ("HTTP server shutdown: %w"). Returns the first task failure.
platform::Result<void> Serve(const platform::Context& stop, const ServeOptions& options);

// The page that shows the API description at doc_url and lets a reader try its operations.
std::string APIDescriptionPage(std::string_view title, std::string_view doc_url);

// GET <folder>* on router: <folder>doc.json answers document, any other name the page (title) that shows
// the document at doc_url.
void AddAPIDescription(platform::http::Router& router, std::string_view folder, std::string_view title,
                       std::string_view doc_url, std::string document);

}  // namespace sevrane::lifecycle
