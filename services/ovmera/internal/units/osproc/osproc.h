// Child processes of the agent core on this system: the one place that starts, finds, signals and waits for
// unit processes with the operating system's own calls.
//
// A started program runs in a process group of its own (its group id is its process id), with an empty
// signal mask, the default action for every signal but SIGPIPE, which it starts with ignored (a unit that
// outlives the agent core gets write errors on its output instead of being killed), standard input from
// /dev/null, standard output and error on two pipes whose read ends the caller gets, and no other descriptor
// of the agent core.
//
//   auto child = PLATFORM_TRY(osproc::Spawn({.program = "/opt/a/bin/unit", .args = {"-v"}, .env = env}));
//   ... read child.out and child.err until both end ...
//   child.process.Wait();
//
// A Process holds a process descriptor (pidfd) taken while the process was known to be the one meant, so a
// process id that the system hands out again later is never signalled or waited for by mistake.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fd.h"

namespace ovmera::units::osproc {

// "process already finished": a signal for a process that has ended.
extern const platform::Error ErrProcessDone;

struct SpawnRequest;
struct Spawned;

// How a process ended: its exit code, or the signal that ended it; neither is known of a process that is
// not a child of the agent core.
struct ExitStatus {
  int code = -1;
  int signal = 0;
};
// "exit status 3", "signal 9 (Killed)" or "exit status unknown".
std::string Describe(const ExitStatus& status);

class Process {
 public:
  // Opens the running process pid; fails when it does not exist or has already ended.
  static platform::Result<Process> Open(int pid);

  int Pid() const { return pid_; }
  // Whether the process has ended (also when another waiter has collected it).
  bool Exited() const;
  // SIGKILL to the process group of the process, so that what the unit started ends with it (to the
  // process alone when it shares the agent core's own group).
  platform::Result<void> Kill() const;
  // SIGINT to the process group of the process (to the process alone when it shares the agent core's own
  // group, which a signal to the group would reach too).
  platform::Result<void> Interrupt() const;
  // Blocks until the process has ended; collects a child of the agent core and returns how it ended.
  ExitStatus Wait() const;

 private:
  friend platform::Result<Spawned> Spawn(const SpawnRequest& request);
  Process(int pid, platform::UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}
  platform::Result<void> Signal(int signal) const;
  platform::Result<void> SignalGroup(int signal) const;

  int pid_ = 0;
  platform::UniqueFd fd_;
};

struct SpawnRequest {
  std::string program;            // absolute path; no search
  std::vector<std::string> args;  // without the program itself
  std::vector<std::string> env;   // "NAME=value" entries, the whole environment
  std::string cwd;                // the agent core's own when empty
};

struct Spawned {
  Process process;
  platform::UniqueFd out;  // read end of the program's standard output
  platform::UniqueFd err;  // read end of the program's standard error
};

platform::Result<Spawned> Spawn(const SpawnRequest& request);

}  // namespace ovmera::units::osproc
