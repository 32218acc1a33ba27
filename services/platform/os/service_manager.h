// The stand-in of the Windows service control manager.
//
// A service is a description file <name>.service in the service folder ($DIRLINK_SERVICE_DIR when set,
// /etc/dirlink/services otherwise). StartService launches "<executable> <arguments>" detached in a session of
// its own, with $DIRLINK_SERVICE_NAME set to the service's name as the marker that the manager started it;
// the dispatcher of that process connects only when the marker names its service, and fails with
// ErrFailedServiceControllerConnect otherwise (a process started from a console). The states that the
// service reports through SetServiceStatus are kept with its process id in <name>.status beside the
// description; a recorded process that is gone reads as stopped. The stop control is SIGTERM to the recorded
// process; inside the service SIGTERM and SIGINT arrive at the control handler as STOP.
//
//   // the service process
//   PLATFORM_TRY(os::StartServiceCtrlDispatcher("ovmera", [&] {
//     auto handle = os::RegisterServiceCtrlHandler("ovmera", handler);
//     ...os::SetServiceStatus(*handle, status)...
//   }));
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/record.h"

namespace platform::os {

// Current states.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;
// Controls.
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;
// Controls accepted.
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;
// Service type.
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;

// The dispatcher was not started by the service manager (system error 1063).
extern const Error& ErrFailedServiceControllerConnect;
// No description file of that name (system error 1060).
extern const Error& ErrServiceDoesNotExist;
// A description file of that name is there (system error 1073).
extern const Error& ErrServiceExists;
// The stop control reached a service that does not run (system error 1062).
extern const Error& ErrServiceNotActive;

struct ServiceStatus {
  std::uint32_t ServiceType = 0;
  std::uint32_t CurrentState = 0;
  std::uint32_t ControlsAccepted = 0;
  std::uint32_t Win32ExitCode = 0;
  std::uint32_t ServiceSpecificExitCode = 0;
  std::uint32_t CheckPoint = 0;
  std::uint32_t WaitHint = 0;
};

// The description file.
struct ServiceConfig {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::string Executable;
  std::vector<std::string> Arguments;
  bool AutoStart = false;
  std::string Account;
  static constexpr auto Fields() {
    using C = ServiceConfig;
    return platform::Fields(Field("name", &C::Name), Field("display_name", &C::DisplayName),
                            Field("description", &C::Description), Field("executable", &C::Executable),
                            Field("arguments", &C::Arguments), Field("auto_start", &C::AutoStart),
                            Field("account", &C::Account));
  }
};

std::string ServiceFolder();

// Writes the description file; ErrServiceExists when there is one.
Result<void> CreateService(const ServiceConfig& config);
// Removes the description and status files; ErrServiceDoesNotExist when there is no description.
Result<void> DeleteService(std::string_view name);
// The description; ErrServiceDoesNotExist when there is none.
Result<ServiceConfig> OpenService(std::string_view name);
// Launches the service's process and returns without waiting for it ("An instance of the service is already
// running." when its recorded process runs).
Result<void> StartService(std::string_view name);
// Sends a control to the running service: STOP and SHUTDOWN as SIGTERM; ErrServiceNotActive when it does not
// run. Returns without waiting.
Result<void> ControlService(std::string_view name, std::uint32_t control);
// The last reported status; stopped when nothing was reported or the recorded process is gone.
Result<ServiceStatus> QueryServiceStatus(std::string_view name);

// The service process side.
using ServiceMainFunc = std::function<void()>;
using HandlerFunc = std::function<std::uint32_t(std::uint32_t control)>;
struct StatusHandle {
  std::string name;
};

// Whether the manager started this process as the service name.
bool StartedByServiceManager(std::string_view name);
// Runs main on a thread of its own and turns SIGTERM and SIGINT into STOP controls of the registered handler
// until main returns. The stop signals are blocked in the calling thread first. Fails with
// ErrFailedServiceControllerConnect when the manager did not start this process as name.
Result<void> StartServiceCtrlDispatcher(std::string_view name, ServiceMainFunc main);
// Registers the control handler of the running dispatcher.
Result<StatusHandle> RegisterServiceCtrlHandler(std::string_view name, HandlerFunc handler);
// Records status with this process's id in the status file.
Result<void> SetServiceStatus(const StatusHandle& handle, const ServiceStatus& status);

// Standard handles.
inline constexpr int kStdOutputHandle = -11;
inline constexpr int kStdErrorHandle = -12;
// Points standard output (descriptor 1) or error (2) at fd.
Result<void> SetStdHandle(int which, int fd);

// Applies the DACL of an SDDL text to the file at path. The stand-in knows one form: allow entries
// "(A;;R;;;T)" with right FR (read), FW (write) or FA (all) and trustee WD (everyone), which become the
// file's "other" permission bits; other trustees and rights are refused.
Result<void> SetNamedSecurityInfo(std::string_view path, std::string_view sddl);

}  // namespace platform::os
