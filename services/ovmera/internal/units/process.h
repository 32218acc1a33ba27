// Unit processes: a managed unit's program started as a child process with the environment that tells it
// where it lives and with its standard output and error captured into size-limited files, a surviving
// process found again by its id, stopped with an interrupt or killed.
//
//   osProcessControl control(/*interactive=*/false, settings.MaxStdFileSize);
//   auto p = PLATFORM_TRY(control.spawn(unit.Cmd, unit.Args, {.cwd = fs::UnitStateDir(unit.Name),
//                                                             .unit = unit.Name, ...}));
//   ... p->stop(); ... p->wait();  // the output files are closed once wait returns
//
// The unit's environment is the agent core's own without the gateway client's variables ("AGENT_GATEWAY_*"),
// followed by AGENT_UNIT_LOG_DIR, AGENT_UNIT_CFG_DIR, AGENT_UNIT_DATA_DIR, AGENT_UNIT_TEMP_DIR,
// AGENT_UNIT_NAME, AGENT_IPC_PATH, AGENT_IDP_NAME and AGENT_LOCATION (each replacing an inherited variable of
// that name), with the unit's library folder and the common library folder appended to the search path.
// The output files are "stdout" and "stderr" in the unit's log folder (mode 0600), each given a
// "Run unit at <time>" header at every start.
//
// The stop request is an interrupt to the process group of the unit's process; the process-wide console
// lock keeps one stop at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ovmera/internal/units/procpath/procpath.h"
#include "platform/error.h"
#include "platform/time.h"

namespace ovmera::units {

// Output files are limited to this size when the setting is 0 or less.
inline constexpr std::int64_t kDefaultStdMaxFileSize = 1 << 20;

struct procAttr {
  std::string cwd;
  std::string unit;
  std::string idpName;
  std::string ipcPath;
  std::string location;
};

// How long the output copy may go on once the unit's process has ended: what the process wrote is in the
// pipes by then, and a descendant that still holds them never keeps the caller waiting.
inline constexpr std::chrono::milliseconds kOutputDrainBound{1000};

// One unit process. exe, startTime, users, kill, stop and pid may be called while another thread waits.
class process {
 public:
  virtual ~process() = default;
  // The absolute path of the program the process runs.
  virtual platform::Result<std::string> exe() = 0;
  // When the process started, on the system clock.
  virtual platform::Result<platform::Time> startTime() = 0;
  // The real and effective user the process runs as.
  virtual platform::Result<procpath::ProcessUsers> users() = 0;
  // Ends the process at once; fails when it has already ended.
  virtual platform::Result<void> kill() = 0;
  virtual int pid() const = 0;
  // Asks the process to stop (an interrupt); fails when it has already ended.
  virtual platform::Result<void> stop() = 0;
  // Blocks until the process has ended and tells how it ended ("exit status 1", "signal 9 (Killed)"). For a
  // started one the output copy then ends too, within kOutputDrainBound, its files closed.
  virtual std::string wait() = 0;
  // For a started process whose work a process of its own took over: its output copy goes on past its end
  // until endOutput.
  virtual void handOver() {}
  // Ends the output copy within kOutputDrainBound and closes the files (nothing for an attached process).
  virtual void endOutput() {}
};

class processControl {
 public:
  virtual ~processControl() = default;
  virtual platform::Result<std::shared_ptr<process>> spawn(const std::string& command,
                                                           const std::vector<std::string>& args,
                                                           const procAttr& attr) = 0;
  // The running process pid; "attach to process pid:[%d]: %v" when it is gone.
  virtual platform::Result<std::shared_ptr<process>> attach(int pid) = 0;
};

class osProcessControl final : public processControl {
 public:
  osProcessControl(bool interactive, std::int64_t stdMaxFileSize)
      : interactive_(interactive), stdMaxFileSize_(stdMaxFileSize) {}
  platform::Result<std::shared_ptr<process>> spawn(const std::string& command,
                                                   const std::vector<std::string>& args,
                                                   const procAttr& attr) override;
  platform::Result<std::shared_ptr<process>> attach(int pid) override;

 private:
  bool interactive_;
  std::int64_t stdMaxFileSize_;
};

// A group interrupt needs no console of the agent core's: one is always there.
bool IsConsoleAllocated();
platform::Result<void> AllocConsole();

}  // namespace ovmera::units
