#include "ovmera/internal/units/osproc/osproc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/format.h"

namespace ovmera::units::osproc {

using platform::Error;
using platform::Fail;
using platform::Failf;
using platform::Result;
using platform::UniqueFd;

const Error ErrProcessDone = Error::New("process already finished");

namespace {

constexpr int kPipeSize = 1 << 20;

int PidfdOpen(int pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Every write end the agent core hands out would otherwise kill a unit whose reader has gone; children
// inherit an ignored SIGPIPE across exec, so it is ignored here once, before the first start (a handler of
// the agent core's own is kept: the children then get the default action, which the spawn resets anyway).
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn's attribute and file-action objects, destroyed on every way out.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Result<void> Check(int rc, const char* what) {
  if (rc != 0) return Failf("%s: %s", what, std::strerror(rc));
  return {};
}

Result<void> Prepare(SpawnSetup& s, const SpawnRequest& request, int out, int err) {
  sigset_t empty;
  sigemptyset(&empty);
  // Every signal back to its default action but SIGPIPE, which stays ignored (see IgnoreSigpipe).
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGPIPE);
  PLATFORM_TRY(Check(posix_spawnattr_setflags(
                         &s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
                     "spawn attributes"));
  PLATFORM_TRY(Check(posix_spawnattr_setpgroup(&s.attr, 0), "spawn attributes"));
  PLATFORM_TRY(Check(posix_spawnattr_setsigmask(&s.attr, &empty), "spawn attributes"));
  PLATFORM_TRY(Check(posix_spawnattr_setsigdefault(&s.attr, &defaults), "spawn attributes"));
  PLATFORM_TRY(
      Check(posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0), "spawn file actions"));
  PLATFORM_TRY(Check(posix_spawn_file_actions_adddup2(&s.actions, out, 1), "spawn file actions"));
  PLATFORM_TRY(Check(posix_spawn_file_actions_adddup2(&s.actions, err, 2), "spawn file actions"));
  PLATFORM_TRY(Check(posix_spawn_file_actions_addclosefrom_np(&s.actions, 3), "spawn file actions"));
  if (!request.cwd.empty()) {
    PLATFORM_TRY(
        Check(posix_spawn_file_actions_addchdir_np(&s.actions, request.cwd.c_str()), "spawn file actions"));
  }
  return {};
}

}  // namespace

Result<Process> Process::Open(int pid) {
  if (pid <= 0) return Failf("invalid process id %d", pid);
  UniqueFd fd(PidfdOpen(pid));
  if (fd.get() < 0) return Failf("%s", std::strerror(errno));
  Process p(pid, std::move(fd));
  if (p.Exited()) return Fail(ErrProcessDone);
  return p;
}

bool Process::Exited() const {
  pollfd p{fd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

Result<void> Process::Signal(int signal) const {
  if (Exited()) return Fail(ErrProcessDone);
  if (::syscall(SYS_pidfd_send_signal, fd_.get(), signal, nullptr, 0) != 0) {
    if (errno == ESRCH) return Fail(ErrProcessDone);
    return Failf("%s", std::strerror(errno));
  }
  return {};
}

Result<void> Process::Kill() const {
  return SignalGroup(SIGKILL);
}

Result<void> Process::Interrupt() const {
  return SignalGroup(SIGINT);
}

Result<void> Process::SignalGroup(int signal) const {
  // The group is read while the descriptor still holds the process, and signalled only when it is a group of
  // its own.
  if (Exited()) return Fail(ErrProcessDone);
  const pid_t group = ::getpgid(pid_);
  if (group < 0) {
    if (errno == ESRCH) return Fail(ErrProcessDone);
    return Failf("%s", std::strerror(errno));
  }
  if (group == ::getpgrp()) return Signal(signal);
  PLATFORM_TRY(Signal(0));
  if (::kill(-group, signal) != 0) return Failf("%s", std::strerror(errno));
  return {};
}

std::string Describe(const ExitStatus& status) {
  if (status.signal != 0) return platform::Sprintf("signal %d (%s)", status.signal, ::strsignal(status.signal));
  if (status.code < 0) return "exit status unknown";
  return platform::Sprintf("exit status %d", status.code);
}

ExitStatus Process::Wait() const {
  pollfd p{fd_.get(), POLLIN, -1};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd_.get()), &info, WEXITED);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return {};
  if (info.si_code == CLD_EXITED) return {.code = info.si_status};
  return {.signal = info.si_status};
}

Result<Spawned> Spawn(const SpawnRequest& request) {
  IgnoreSigpipe();
  // The child's failure to change folder would read as a missing program.
  if (!request.cwd.empty() && ::access(request.cwd.c_str(), X_OK) != 0) {
    return Failf("chdir %s: %s", request.cwd, std::strerror(errno));
  }
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Failf("pipe: %s", std::strerror(errno));
  UniqueFd out_read(out_pipe[0]);
  UniqueFd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Failf("pipe: %s", std::strerror(errno));
  UniqueFd err_read(err_pipe[0]);
  UniqueFd err_write(err_pipe[1]);
  // A larger pipe lets a talkative program write on while its output is copied (best effort).
  ::fcntl(out_write.get(), F_SETPIPE_SZ, kPipeSize);
  ::fcntl(err_write.get(), F_SETPIPE_SZ, kPipeSize);

  SpawnSetup setup;
  PLATFORM_TRY(Prepare(setup, request, out_write.get(), err_write.get()));
  std::vector<std::string> argv_texts{request.program};
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_texts = request.env;
  auto argv = Pointers(argv_texts);
  auto envp = Pointers(env_texts);

  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return Failf("fork/exec %s: %s", request.program, std::strerror(rc));
  // The child is not collected before the descriptor is taken, so its id cannot be reused in between.
  UniqueFd fd(PidfdOpen(pid));
  if (fd.get() < 0) {
    const int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Failf("open process %d: %s", pid, std::strerror(e));
  }
  return Spawned{Process(pid, std::move(fd)), std::move(out_read), std::move(err_read)};
}

}  // namespace ovmera::units::osproc
