#include "ovmera/internal/units/process.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/units/double_file.h"
#include "ovmera/internal/units/osproc/osproc.h"
#include "ovmera/internal/units/procpath/procpath.h"
#include "platform/fd.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/time.h"

extern char** environ;

namespace ovmera::units {

using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Sprintf;

namespace {

using Writer = std::unique_ptr<platform::io::WriteCloser>;

// Serialises the stop requests of all units.
std::mutex& consoleLock() {
  static std::mutex mu;
  return mu;
}

std::string_view EnvName(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The agent core's environment; the gateway client's settings (its secret among them) stay with it.
std::vector<std::string> inheritedEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("AGENT_GATEWAY_")) continue;
    env.emplace_back(entry);
  }
  return env;
}

// Appends name=value, dropping an earlier entry of that name.
void setEnv(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::erase_if(env, [&](const std::string& e) { return EnvName(e) == name; });
  env.push_back(Sprintf("%s=%s", name, value));
}

// The first non-empty search path entry, its name in any letter case, gets the unit's library folder and
// the common one; without one a PATH of the two takes the place of any empty one.
void setLibPath(std::vector<std::string>& env, const std::string& libDir) {
  const std::string libs = libDir + ":" + fs::LibRootDir();
  for (auto& e : env) {
    const auto name = EnvName(e);
    if (name.size() < e.size() - 1 && platform::text::ToLower(name) == "path") {
      e += ":" + libs;
      return;
    }
  }
  setEnv(env, "PATH", libs);
}

class osProcess final : public process {
 public:
  osProcess(osproc::Process proc, bool interactive) : proc_(std::move(proc)), interactive_(interactive) {}

  Result<std::string> exe() override {
    auto path = live(procpath::ProcessImagePath(proc_.Pid()));
    if (!path) return platform::Failf("get process executable: %w", path.error());
    return path;
  }
  Result<platform::Time> startTime() override {
    auto stat = live(procpath::ProcessStatOf(proc_.Pid()));
    if (!stat) return platform::Failf("get process start time: %w", stat.error());
    return stat->started;
  }
  Result<procpath::ProcessUsers> users() override {
    auto users = live(procpath::ProcessUsersOf(proc_.Pid()));
    if (!users) return platform::Failf("get process owner: %w", users.error());
    return users;
  }
  Result<void> kill() override { return proc_.Kill(); }
  int pid() const override { return proc_.Pid(); }
  Result<void> stop() override {
    std::lock_guard lock(consoleLock());
    if (auto sent = proc_.Interrupt(); !sent) return platform::Failf("kernel32: %w", sent.error());
    return {};
  }
  std::string wait() override { return osproc::Describe(proc_.Wait()); }

 private:
  // The id may have been handed out again once the process ended: only what was read of a live one is its.
  template <typename T>
  Result<T> live(Result<T> read) const {
    if (read && proc_.Exited()) return Fail(osproc::ErrProcessDone);
    return read;
  }

  osproc::Process proc_;
  bool interactive_;  // a group interrupt reaches the unit the same way either way
};

// What the copy thread shares with its process: the read ends of the pipes, the two files and the wake-up
// that tells it how long it may go on.
struct stdCopy {
  platform::UniqueFd out;
  platform::UniqueFd err;
  Writer stdout_file;
  Writer stderr_file;
  platform::UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<std::int64_t> until{0};  // steady clock ticks; 0: no end set

  // Lets the copy go on for at most bound from now, then end whether the pipes have ended or not.
  void EndWithin(std::chrono::steady_clock::duration bound) {
    std::int64_t none = 0;
    const std::int64_t at = (std::chrono::steady_clock::now() + bound).time_since_epoch().count();
    if (!until.compare_exchange_strong(none, at)) return;
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  }

  // Copies both pipes until both end or the end set by EndWithin comes, then closes the files. Output that
  // a file refuses is dropped, so the program never blocks on a full pipe.
  void Run() {
    std::vector<char> buffer(256 * 1024);
    std::array<pollfd, 3> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0},
                              pollfd{wake.get(), POLLIN, 0}};
    std::array<platform::io::WriteCloser*, 2> files{stdout_file.get(), stderr_file.get()};
    int open = 2;
    // Once the end has come, what the pipes already hold is still taken (a copy that the scheduler kept
    // waiting past the end would lose it), up to a bound against a descendant that keeps writing.
    bool last = false;
    std::size_t last_bytes = 0;
    while (open > 0 && last_bytes < 2 * buffer.size()) {
      int timeout = -1;
      if (const std::int64_t at = until.load(); at != 0) {
        const auto left = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at)) -
                          std::chrono::steady_clock::now();
        last = left <= std::chrono::steady_clock::duration::zero();
        timeout = last ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        fds[2].fd = -1;
      }
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (last && ready == 0) break;
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          fds[i].fd = -1;
          --open;
          continue;
        }
        (void)files[i]->Write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (last) last_bytes += static_cast<std::size_t>(n);
      }
    }
    (void)stdout_file->Close();
    (void)stderr_file->Close();
  }
};

class processWithStdFiles final : public process {
 public:
  processWithStdFiles(std::shared_ptr<osProcess> proc, std::shared_ptr<stdCopy> copy)
      : process_(std::move(proc)), copy_(std::move(copy)), copier_([c = copy_] { c->Run(); }) {}
  ~processWithStdFiles() override {
    // Not waited for: the copy goes on alone until the program's output ends.
    std::lock_guard lock(wait_mu_);
    if (copier_.joinable()) copier_.detach();
  }

  Result<std::string> exe() override { return process_->exe(); }
  Result<platform::Time> startTime() override { return process_->startTime(); }
  Result<procpath::ProcessUsers> users() override { return process_->users(); }
  Result<void> kill() override { return process_->kill(); }
  int pid() const override { return process_->pid(); }
  Result<void> stop() override { return process_->stop(); }
  std::string wait() override {
    std::string how = process_->wait();
    if (!handedOver_) endOutput();
    return how;
  }
  void handOver() override { handedOver_ = true; }
  void endOutput() override {
    // A descendant that outlives the process may hold the pipes open for good: the copy takes what is
    // already there and ends.
    copy_->EndWithin(kOutputDrainBound);
    std::lock_guard lock(wait_mu_);
    if (copier_.joinable()) copier_.join();
  }

 private:
  std::shared_ptr<osProcess> process_;
  std::shared_ptr<stdCopy> copy_;
  std::thread copier_;
  std::mutex wait_mu_;
  std::atomic<bool> handedOver_{false};
};

Result<Writer> openStdFile(const std::string& dir, std::string_view name, std::int64_t maxSize) {
  auto file = PLATFORM_TRY(
      openDoubleFile(dir + "/" + std::string(name), maxSize, static_cast<mode_t>(platform::kOwnerOnly)));
  const std::string header = Sprintf(
      "\n%s\n\n", Sprintf("Run unit at %s", platform::FormatRFC3339(std::chrono::system_clock::now(), 0, true,
                                                                    platform::Zone::kLocal)));
  if (auto written = file->Write(header); !written) {
    (void)file->Close();
    return Fail(written.error());
  }
  return file;
}

}  // namespace

Result<std::shared_ptr<process>> osProcessControl::spawn(const std::string& command,
                                                         const std::vector<std::string>& args,
                                                         const procAttr& attr) {
  std::vector<std::string> env = inheritedEnvironment();
  setEnv(env, "AGENT_UNIT_LOG_DIR", fs::UnitLogDir(attr.unit));

  const std::int64_t maxSize = stdMaxFileSize_ > 0 ? stdMaxFileSize_ : kDefaultStdMaxFileSize;
  const std::string logDir = fs::UnitLogDir(attr.unit);
  auto copy = std::make_shared<stdCopy>();
  copy->stdout_file = PLATFORM_TRY(openStdFile(logDir, "stdout", maxSize));
  auto errFile = openStdFile(logDir, "stderr", maxSize);
  if (!errFile) {
    (void)copy->stdout_file->Close();
    return Fail(errFile.error());
  }
  copy->stderr_file = std::move(*errFile);

  setEnv(env, "AGENT_UNIT_CFG_DIR", fs::UnitCfgDir(attr.unit));
  setEnv(env, "AGENT_UNIT_DATA_DIR", fs::UnitStateDir(attr.unit));
  setEnv(env, "AGENT_UNIT_TEMP_DIR", fs::UnitTempDir(attr.unit));
  setEnv(env, "AGENT_UNIT_NAME", attr.unit);
  setEnv(env, "AGENT_IPC_PATH", attr.ipcPath);
  setEnv(env, "AGENT_IDP_NAME", attr.idpName);
  setEnv(env, "AGENT_LOCATION", attr.location);
  setLibPath(env, fs::UnitLibDir(attr.unit));

  auto spawned = osproc::Spawn({.program = command, .args = args, .env = std::move(env), .cwd = attr.cwd});
  if (!spawned) {
    (void)copy->stdout_file->Close();
    (void)copy->stderr_file->Close();
    return Fail(spawned.error());
  }
  copy->out = std::move(spawned->out);
  copy->err = std::move(spawned->err);
  auto proc = std::make_shared<osProcess>(std::move(spawned->process), interactive_);
  return std::make_shared<processWithStdFiles>(std::move(proc), std::move(copy));
}

Result<std::shared_ptr<process>> osProcessControl::attach(int pid) {
  auto proc = osproc::Process::Open(pid);
  if (!proc) return platform::Failf("attach to process pid:[%d]: %w", pid, proc.error());
  return std::make_shared<osProcess>(std::move(*proc), interactive_);
}

bool IsConsoleAllocated() {
  return true;
}

Result<void> AllocConsole() {
  return {};
}

}  // namespace ovmera::units
