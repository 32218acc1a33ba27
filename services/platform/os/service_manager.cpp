#include "platform/os/service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/concurrency/signals.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/yaml.h"

namespace platform::os {

const Error& ErrFailedServiceControllerConnect =
    *new Error(Error::New("The service process could not connect to the service controller."));
const Error& ErrServiceDoesNotExist =
    *new Error(Error::New("The specified service does not exist as an installed service."));
const Error& ErrServiceExists = *new Error(Error::New("The specified service already exists."));
const Error& ErrServiceNotActive = *new Error(Error::New("The service has not been started."));

namespace {

constexpr const char* kMarker = "DIRLINK_SERVICE_NAME";

std::filesystem::path descriptionFile(std::string_view name) {
  return std::filesystem::path(ServiceFolder()) / (std::string(name) + ".service");
}

std::filesystem::path statusFile(std::string_view name) {
  return std::filesystem::path(ServiceFolder()) / (std::string(name) + ".status");
}

struct recordedStatus {
  pid_t pid = 0;
  ServiceStatus status;
};

// "pid type state accepted win32 specific" on one line.
Result<recordedStatus> readStatus(std::string_view name) {
  recordedStatus r;
  r.status.ServiceType = kServiceWin32OwnProcess;
  r.status.CurrentState = kServiceStopped;
  auto text = ReadFile(statusFile(name));
  if (!text) {
    if (Is(text.error(), ErrNotExist)) return r;
    return Fail(text.error());
  }
  std::istringstream in(*text);
  ServiceStatus s;
  long pid = 0;
  if (!(in >> pid >> s.ServiceType >> s.CurrentState >> s.ControlsAccepted >> s.Win32ExitCode >>
        s.ServiceSpecificExitCode)) {
    return r;
  }
  r.pid = static_cast<pid_t>(pid);
  r.status = s;
  return r;
}

bool alive(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

Result<void> writeStatus(std::string_view name, pid_t pid, const ServiceStatus& s) {
  auto line = Sprintf("%d %d %d %d %d %d\n", pid, s.ServiceType, s.CurrentState, s.ControlsAccepted,
                      s.Win32ExitCode, s.ServiceSpecificExitCode);
  return ReplaceFile(statusFile(name), line,
                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

struct dispatcher {
  std::mutex mu;
  std::string name;
  HandlerFunc handler;
};

dispatcher& current() {
  static dispatcher d;
  return d;
}

// Starts argv detached: the intermediate child makes a new session, forks the service process and exits,
// so the service is nobody's child. The service's pid comes back through a pipe; the service process waits
// for the end of the second pipe before it runs argv, so that its start-pending record comes first.
Result<pid_t> launchDetached(const std::vector<std::string>& argv, std::string_view name) {
  int fds[2];
  int go[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Failf("start service: pipe: %s", std::strerror(errno));
  if (::pipe2(go, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Failf("start service: pipe: %s", std::strerror(errno));
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The service's environment is made before the fork: a child of a threaded process may not allocate.
  const std::string marker = std::string(kMarker) + "=" + std::string(name);
  std::vector<char*> env;
  const std::size_t marker_name = std::strlen(kMarker);
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, kMarker, marker_name) != 0 || (*e)[marker_name] != '=') env.push_back(*e);
  }
  env.push_back(const_cast<char*>(marker.c_str()));
  env.push_back(nullptr);
  pid_t child = ::fork();
  if (child < 0) {
    for (int fd : {fds[0], fds[1], go[0], go[1]}) ::close(fd);
    return Failf("start service: fork: %s", std::strerror(errno));
  }
  if (child == 0) {
    ::setsid();
    pid_t service = ::fork();
    if (service == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::close(go[1]);
      char ignored;
      while (::read(go[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      ::execve(args[0], args.data(), env.data());
      ::_exit(127);
    }
    (void)!::write(fds[1], &service, sizeof service);
    ::_exit(0);
  }
  ::close(fds[1]);
  ::close(go[0]);
  pid_t service = -1;
  ssize_t n = ::read(fds[0], &service, sizeof service);
  ::close(fds[0]);
  int ignored = 0;
  ::waitpid(child, &ignored, 0);
  if (n != sizeof service || service < 0) {
    ::close(go[1]);
    return Failf("start service: cannot launch %s", argv[0]);
  }
  auto recorded = writeStatus(
      name, service,
      ServiceStatus{.ServiceType = kServiceWin32OwnProcess, .CurrentState = kServiceStartPending});
  ::close(go[1]);
  if (!recorded) return Fail(recorded.error());
  return service;
}

}  // namespace

std::string ServiceFolder() {
  if (const char* dir = std::getenv("DIRLINK_SERVICE_DIR"); dir != nullptr && *dir != '\0') return dir;
  return "/etc/dirlink/services";
}

Result<void> CreateService(const ServiceConfig& config) {
  if (std::filesystem::exists(descriptionFile(config.Name))) return Fail(ErrServiceExists);
  PLATFORM_TRY(MakeFolders(ServiceFolder(), 0755));
  return WriteNewFile(descriptionFile(config.Name), ToYaml(config),
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                          std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

Result<void> DeleteService(std::string_view name) {
  std::error_code ec;
  if (!std::filesystem::remove(descriptionFile(name), ec)) {
    if (ec) return Failf("delete service %s: %s", name, ec.message());
    return Fail(ErrServiceDoesNotExist);
  }
  std::filesystem::remove(statusFile(name), ec);
  return {};
}

Result<ServiceConfig> OpenService(std::string_view name) {
  auto config = LoadYamlFile<ServiceConfig>(descriptionFile(name));
  if (!config) {
    if (!std::filesystem::exists(descriptionFile(name))) return Fail(ErrServiceDoesNotExist);
    return Fail(config.error());
  }
  return config;
}

Result<void> StartService(std::string_view name) {
  auto config = PLATFORM_TRY(OpenService(name));
  auto recorded = PLATFORM_TRY(readStatus(name));
  if (alive(recorded.pid) && recorded.status.CurrentState != kServiceStopped) {
    return Failf("An instance of the service is already running.");
  }
  std::vector<std::string> argv{config.Executable};
  argv.insert(argv.end(), config.Arguments.begin(), config.Arguments.end());
  PLATFORM_TRY(launchDetached(argv, name));
  return {};
}

Result<void> ControlService(std::string_view name, std::uint32_t control) {
  PLATFORM_TRY(OpenService(name));
  auto recorded = PLATFORM_TRY(readStatus(name));
  if (!alive(recorded.pid) || recorded.status.CurrentState == kServiceStopped)
    return Fail(ErrServiceNotActive);
  if (control == kControlStop || control == kControlShutdown) {
    if (::kill(recorded.pid, SIGTERM) != 0) return Failf("control service: %s", std::strerror(errno));
  }
  return {};
}

Result<ServiceStatus> QueryServiceStatus(std::string_view name) {
  PLATFORM_TRY(OpenService(name));
  auto recorded = PLATFORM_TRY(readStatus(name));
  if (!alive(recorded.pid)) {
    recorded.status.CurrentState = kServiceStopped;
    recorded.status.ControlsAccepted = 0;
  }
  return recorded.status;
}

bool StartedByServiceManager(std::string_view name) {
  const char* marker = std::getenv(kMarker);
  return marker != nullptr && name == marker;
}

Result<void> StartServiceCtrlDispatcher(std::string_view name, ServiceMainFunc main) {
  if (!StartedByServiceManager(name)) return Fail(ErrFailedServiceControllerConnect);
  PLATFORM_TRY(BlockStopSignals());
  {
    std::lock_guard lock(current().mu);
    current().name = std::string(name);
  }
  auto [done, cancel] = WithCancel(Context::Background());
  std::thread serviceMain([&, cancel = cancel] {
    main();
    cancel();
  });
  while (true) {
    auto signal = WaitStopSignal(done);
    if (!signal) break;
    HandlerFunc handler;
    {
      std::lock_guard lock(current().mu);
      handler = current().handler;
    }
    if (handler) handler(kControlStop);
  }
  serviceMain.join();
  std::lock_guard lock(current().mu);
  current().handler = nullptr;
  current().name.clear();
  return {};
}

Result<StatusHandle> RegisterServiceCtrlHandler(std::string_view name, HandlerFunc handler) {
  std::lock_guard lock(current().mu);
  if (current().name != name)
    return Failf("The service process could not connect to the service controller.");
  current().handler = std::move(handler);
  return StatusHandle{std::string(name)};
}

Result<void> SetServiceStatus(const StatusHandle& handle, const ServiceStatus& status) {
  return writeStatus(handle.name, ::getpid(), status);
}

Result<void> SetStdHandle(int which, int fd) {
  int target = which == kStdOutputHandle ? 1 : which == kStdErrorHandle ? 2 : -1;
  if (target < 0) return Failf("The handle is invalid.");
  if (::dup2(fd, target) < 0) return Failf("%s", std::strerror(errno));
  return {};
}

Result<void> SetNamedSecurityInfo(std::string_view path, std::string_view sddl) {
  if (!sddl.starts_with("D:")) return Failf("The security descriptor structure is invalid.");
  std::string_view rest = sddl.substr(2);
  mode_t others = 0;
  while (!rest.empty()) {
    if (rest.front() != '(') return Failf("The security descriptor structure is invalid.");
    auto end = rest.find(')');
    if (end == std::string_view::npos) return Failf("The security descriptor structure is invalid.");
    std::string_view ace = rest.substr(1, end - 1);
    rest.remove_prefix(end + 1);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
      auto semi = ace.find(';', start);
      parts.push_back(ace.substr(start, semi == std::string_view::npos ? semi : semi - start));
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
    if (parts.size() != 6 || parts[0] != "A" || parts[5] != "WD") {
      return Failf("The security descriptor structure is invalid.");
    }
    if (parts[2] == "FR") {
      others |= S_IROTH;
    } else if (parts[2] == "FW") {
      others |= S_IWOTH;
    } else if (parts[2] == "FA") {
      others |= S_IRWXO;
    } else {
      return Failf("The security descriptor structure is invalid.");
    }
  }
  struct stat st {};
  const std::string p(path);
  if (::stat(p.c_str(), &st) != 0) return Failf("%s", std::strerror(errno));
  if (::chmod(p.c_str(), (st.st_mode & 07770) | others) != 0) return Failf("%s", std::strerror(errno));
  return {};
}

}  // namespace platform::os
