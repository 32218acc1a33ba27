// The agent core's process life: the service object that starts its long-lived parts in a fixed order and
// stops them together within the shutdown time-out, under the service manager or interactively; the service
// information file; the redirection of standard output and error into files; and the operations that
// install, remove, start, stop and query the agent core's service.
//
//   svc::Service s{.Log = log, .Units = units, .IDP = idp, .Http = server, .Settings = settings,
//                  .Notifier = notifier, .ShutdownTimeout = 9s};
//   PLATFORM_TRY(s.Run());   // until the service is stopped or the console delivers SIGINT/SIGTERM
#pragma once

#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ovmera/internal/log/log.h"
#include "ovmera/internal/svc/notifier.h"
#include "ovmera/internal/svc/parts.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"

namespace ovmera::svc {

// A redirected standard stream.
class File {
 public:
  File(std::FILE* file, std::string path, std::int64_t size)
      : file_(file), path_(std::move(path)), size_(size) {}
  File(File&& other) noexcept;
  File& operator=(File&&) = delete;
  ~File();
  // Closes the file and truncates it to its size before this run's header.
  Result<void> teardown();
  const std::string& path() const { return path_; }
  std::int64_t size() const { return size_; }

 private:
  std::FILE* file_;
  std::string path_;
  std::int64_t size_;
};

// Open <log folder>/stdout (stderr) for appending with the header line and point the stream at it.
Result<File> RedirectStdout(std::string_view header);
Result<File> RedirectStderr(std::string_view header);

class Service {
 public:
  std::shared_ptr<log::Logger> Log;
  std::shared_ptr<UnitSupervisor> Units;
  std::shared_ptr<IdentityProvider> IDP;
  std::shared_ptr<LocalServer> Http;
  std::shared_ptr<RegistrationManager> Settings;
  std::shared_ptr<svc::Notifier> Notifier;
  bool NoScm = false;
  bool ReadOnly = false;
  platform::Duration ShutdownTimeout{};
  std::optional<File> Stderr;
  std::optional<File> Stdout;

  // Binds, registers, writes the service information file, serves, starts the units, wakes the settings
  // pull. The first failure is returned; nothing started is undone.
  Result<void> Start();
  // Clears the information file, shuts the units, the server and the stager down in parallel, then the
  // identity provider; truncates the redirected streams. Never fails.
  Result<void> Stop();
  // Under the service manager unless NoScm; interactively when the manager did not start the process.
  Result<void> Run();
  Result<void> startInteractive();

 private:
  bool stopped_ = false;
};

// A start under the service manager failed and was logged there ("start service: %v"); the error that
// Run returns is of this kind as well, so the caller need not log it again.
extern const platform::Error& ErrStartFailed;

// Writes the service information file atomically, mode 0644, readable by everyone.
Result<void> storeServiceInfo(std::string_view location, std::string_view pipePath, std::string_view httpUrl,
                              std::string_view httpsUrl, std::int64_t pid);
Result<void> setSecurityOptions(std::string_view path, std::string_view sddl);

// The agent core's service.
enum class State { Unknown = 0, Running = 1, Stopped = 2 };
// Registers the service ("service %s already exists"); with start, starts it when it is then stopped.
Result<void> Install(bool start);
// Stops a running service and waits, then removes it ("service %s is not installed").
Result<void> Uninstall();
Result<bool> IsInstalled();
// Asks the manager to start the service; does not wait.
Result<void> Start();
// Sends STOP and waits until the service reports stopped.
Result<void> Stop();
State Status();

}  // namespace ovmera::svc
