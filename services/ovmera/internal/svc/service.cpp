#include "ovmera/internal/svc/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/svc/detail/windows_service.h"
#include "platform/concurrency/signals.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/os/service_manager.h"
#include "platform/yaml.h"
#include "zarn/discovery.h"

namespace ovmera::svc {

namespace os = platform::os;
using platform::Failf;

// ---- windowsService

namespace {
constexpr std::uint32_t kErrorServiceSpecific = 1066;
const platform::Error kStartFailed = platform::Error::New("service start failed");
}  // namespace

const platform::Error& ErrStartFailed = kStartFailed;

platform::Result<void> windowsService::Run() {
  auto r = os::StartServiceCtrlDispatcher(name, [this] { serviceMain(); });
  if (!r) {
    logger->Errorf("start service ctrl dispatcher: %v", r.error());
    return r;
  }
  if (startFailure) return platform::Fail(platform::WithKind(*startFailure, ErrStartFailed));
  return {};
}

void windowsService::setState(std::uint32_t state, std::uint32_t accepted) {
  status.CurrentState = state;
  status.ControlsAccepted = accepted;
}

void windowsService::serviceMain() {
  auto handle = os::RegisterServiceCtrlHandler(name, [this](std::uint32_t c) { return ctrlHandler(c); });
  if (!handle) {
    logger->Errorf("register service control handler: %v", handle.error());
    return;
  }
  {
    std::lock_guard lock(mx);
    statusHandle = *handle;
    setState(os::kServiceStartPending, 0);
    if (!reportStatus()) return;
  }
  if (auto r = startCallback(); !r) {
    logger->Errorf("start service: %v", r.error());
    std::lock_guard lock(mx);
    startFailure = r.error();
    status.Win32ExitCode = kErrorServiceSpecific;
    status.ServiceSpecificExitCode = 1;
    setState(os::kServiceStopped, 0);
    reportStatus();
    return;
  }
  {
    std::lock_guard lock(mx);
    setState(os::kServiceRunning, os::kAcceptStop | os::kAcceptShutdown);
    if (!reportStatus()) {
      setState(os::kServiceStopped, 0);
      reportStatus();
      return;
    }
  }
  stopEvent->get_future().wait();
  if (auto r = stopCallback(); !r) logger->Errorf("stop service: %v", r.error());
  std::lock_guard lock(mx);
  setState(os::kServiceStopped, 0);
  reportStatus();
}

std::uint32_t windowsService::ctrlHandler(std::uint32_t control) {
  switch (control) {
    case os::kControlStop:
    case os::kControlShutdown: {
      std::unique_lock lock(mx);
      if (status.CurrentState == os::kServiceStopPending || status.CurrentState == os::kServiceStopped) break;
      setState(os::kServiceStopPending, 0);
      reportStatus();
      lock.unlock();
      stopEvent->set_value();
      break;
    }
    case os::kControlInterrogate: {
      std::lock_guard lock(mx);
      reportStatus();
      break;
    }
    default:
      break;
  }
  return 0;
}

bool windowsService::reportStatus() {
  if (auto r = os::SetServiceStatus(statusHandle, status); !r) {
    logger->Errorf("set service status: %v", r.error());
    return false;
  }
  return true;
}

// ---- Service

Result<void> Service::Start() {
  PLATFORM_TRY(Http->Bind());
  PLATFORM_TRY(Http->RegisterOnApiGateway());
  PLATFORM_TRY(Settings->ReloadRegistration());
  if (!ReadOnly) {
    const auto info = Http->Info();
    if (auto r = storeServiceInfo(info.HttpUrl, info.IpcPath, info.HttpUrl, info.HttpsUrl, ::getpid()); !r) {
      Log->Errorf("%v", r.error());
      return r;
    }
  }
  if (auto r = Http->ServeAsync(); !r) {
    Log->Errorf("%v", r.error());
    return r;
  }
  PLATFORM_TRY(Units->Startup());
  Settings->PullAsync(platform::Context::Background());
  return {};
}

Result<void> Service::Stop() {
  if (stopped_) return {};
  stopped_ = true;
  Log->Infof("stopping...");
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), ShutdownTimeout);
  if (!ReadOnly) {
    if (auto r = storeServiceInfo("", "", "", "", 0); !r) Log->Errorf("%v", r.error());
  }
  std::thread units([&, c = ctx] {
    if (!Units->Shutdown(c)) Log->Errorf("cannot shutdown unit manager");
  });
  std::thread http([&, c = ctx] { Http->Shutdown(c); });
  std::thread stager([&, c = ctx] {
    if (!Notifier || !Notifier->logStager()) return;
    if (auto r = Notifier->logStager()->Shutdown(c); !r)
      Log->Errorf("shutdown log record staging: %v", r.error());
  });
  IDP->Shutdown();
  units.join();
  http.join();
  stager.join();
  IDP->Done().wait();
  Log->Infof("server stopped");
  if (Stderr) {
    if (auto r = Stderr->teardown(); !r) Log->Errorf("teardown stderr: %v", r.error());
  }
  if (Stdout) {
    if (auto r = Stdout->teardown(); !r) Log->Errorf("teardown stdout: %v", r.error());
  }
  cancel();
  return {};
}

Result<void> Service::Run() {
  (void)platform::BlockStopSignals();
  if (!NoScm) {
    windowsService ws;
    ws.name = fs::ServiceName();
    ws.status.ServiceType = os::kServiceWin32OwnProcess;
    ws.status.CurrentState = os::kServiceStopped;
    ws.startCallback = [this] { return Start(); };
    ws.stopCallback = [this] { return Stop(); };
    ws.logger = Log;
    auto r = ws.Run();
    if (r) return r;
    if (!platform::Is(r.error(), os::ErrFailedServiceControllerConnect)) return r;
  }
  return startInteractive();
}

Result<void> Service::startInteractive() {
  PLATFORM_TRY(Start());
  PLATFORM_TRY(platform::WaitStopSignal(platform::Context::Background()));
  return Stop();
}

// ---- Redirected streams

File::File(File&& other) noexcept : file_(other.file_), path_(std::move(other.path_)), size_(other.size_) {
  other.file_ = nullptr;
}

File::~File() {
  if (file_ != nullptr) std::fclose(file_);
}

Result<void> File::teardown() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (::truncate(path_.c_str(), size_) != 0) return Failf("truncate %s: %s", path_, std::strerror(errno));
  return {};
}

namespace {

Result<File> prepareRedirectFile(const std::string& path, std::string_view header) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Failf("prepare %s: %s", path, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int saved = errno;
    ::close(fd);
    return Failf("prepare %s: stat: %s", path, std::strerror(saved));
  }
  const std::string line = std::string(header) + "\n";
  (void)!::write(fd, line.data(), line.size());
  return File(::fdopen(fd, "a"), path, st.st_size);
}

Result<File> redirect(std::string_view stream, int handle, std::FILE* object, std::string_view header) {
  auto fail = [&](const platform::Error& err) { return Failf("redirect %s: %v", stream, err); };
  auto file = prepareRedirectFile(platform::Sprintf("%s/%s", fs::LogDir(), stream), header);
  if (!file) return fail(file.error());
  std::fflush(object);
  int fd = ::open(file->path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return fail(platform::Errorf("set std handle: %s", std::strerror(errno)));
  auto set = os::SetStdHandle(handle, fd);
  ::close(fd);
  if (!set) return fail(platform::Errorf("set std handle: %v", set.error()));
  return file;
}

}  // namespace

Result<File> RedirectStdout(std::string_view header) {
  return redirect("stdout", os::kStdOutputHandle, stdout, header);
}

Result<File> RedirectStderr(std::string_view header) {
  return redirect("stderr", os::kStdErrorHandle, stderr, header);
}

// ---- Service information file

Result<void> storeServiceInfo(std::string_view location, std::string_view pipePath, std::string_view httpUrl,
                              std::string_view httpsUrl, std::int64_t pid) {
  auto fail = [](const platform::Error& err) {
    return platform::Fail(platform::Error::Wrap("store service info", err));
  };
  zarn::ServiceInfo info{std::string(location), std::string(pipePath), std::string(httpUrl),
                         std::string(httpsUrl), pid};
  const std::filesystem::path path = fs::ServiceInfoFile();
  if (auto r = platform::MakeFolders(path.parent_path(), 0711); !r) return fail(r.error());
  using std::filesystem::perms;
  auto r =
      platform::ReplaceFile(path, platform::ToYaml(info),
                            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  if (!r) return fail(r.error());
  if (auto s = setSecurityOptions(path.string(), "D:(A;;FR;;;WD)"); !s) return fail(s.error());
  return {};
}

Result<void> setSecurityOptions(std::string_view path, std::string_view sddl) {
  if (sddl.empty()) return Failf("set security options: options wasn't set");
  if (auto r = os::SetNamedSecurityInfo(path, sddl); !r) return Failf("set security options: %w", r.error());
  return {};
}

// ---- The agent core's service

namespace {

constexpr const char* kDisplayName = "Quenlor Core Agent Service";

os::ServiceConfig serviceConfig() {
  return {.Name = fs::ServiceName(),
          .DisplayName = kDisplayName,
          .Description = kDisplayName,
          .Executable = fs::Executable(),
          .Arguments = {"run"},
          .AutoStart = true,
          .Account = "LocalSystem"};
}

}  // namespace

Result<void> Install(bool start) {
  auto config = serviceConfig();
  if (auto r = os::CreateService(config); !r) {
    if (platform::Is(r.error(), os::ErrServiceExists)) return Failf("service %s already exists", config.Name);
    return r;
  }
  if (start && Status() == State::Stopped) return Start();
  return {};
}

Result<void> Uninstall() {
  const auto name = fs::ServiceName();
  auto installed = PLATFORM_TRY(IsInstalled());
  if (!installed) return Failf("service %s is not installed", name);
  if (Status() == State::Running) PLATFORM_TRY(Stop());
  return os::DeleteService(name);
}

Result<bool> IsInstalled() {
  auto r = os::QueryServiceStatus(fs::ServiceName());
  if (!r) {
    if (platform::Is(r.error(), os::ErrServiceDoesNotExist)) return false;
    return platform::Fail(r.error());
  }
  return true;
}

Result<void> Start() {
  return os::StartService(fs::ServiceName());
}

Result<void> Stop() {
  const auto name = fs::ServiceName();
  PLATFORM_TRY(os::ControlService(name, os::kControlStop));
  constexpr auto kStopWait = std::chrono::seconds(60);
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = PLATFORM_TRY(os::QueryServiceStatus(name));
    if (status.CurrentState == os::kServiceStopped) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Failf("service %s did not stop within %v", name, platform::Duration(kStopWait));
}

State Status() {
  auto status = os::QueryServiceStatus(fs::ServiceName());
  if (!status) return State::Unknown;
  switch (status->CurrentState) {
    case os::kServiceStartPending:
    case os::kServiceRunning:
      return State::Running;
    default:
      return State::Stopped;
  }
}

}  // namespace ovmera::svc
