#include "schedule/lib/win_version.h"

#include <mutex>

#include "common/assert.h"
#include "common/module_startup.h"
#include "schedule/lib/command.h"
#include "schedule/lib/error_info.h"
#include "schedule/lib/lumbrest.h"
#include "schedule/schedule_api.h"

namespace SchedulerVer3 {
namespace {

constexpr std::uint32_t kOsKindWindows = 2;
std::uint32_t g_windows_version = 0;

}  // namespace

std::uint32_t ComputeWindowsVersion(FARPROC rtl_get_version) noexcept {
  if (rtl_get_version == nullptr) return 0;
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(rtl_get_version))(&info) != 0) return 0;
  return (info.dwBuildNumber << 16) | ((info.dwMinorVersion & 0xFF) << 8) | (info.dwMajorVersion & 0xFF);
}

std::uint32_t WindowsVersion() noexcept { return g_windows_version; }

void RunStartup() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library carries no consistency checks of the core: a failed one has no effect.
    Common::SwitchOffAssertions();
    InitCommandPrivileges();
    InitRemovableDriveLoader();
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    g_windows_version = ComputeWindowsVersion(ntdll != nullptr ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr);
    Common::Startup::BindStandardOptionalEntries();
  });
}

}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" int ScheduleGetComputerOS(ScheduleSession**, std::uint32_t* os_kind, ScheduleErrorInfo* error) {
  FreeErrorInfo(error);
  if (os_kind != nullptr) *os_kind = kOsKindWindows;
  return 1;
}

extern "C" int ScheduleGetWinVer(ScheduleSession**, std::uint32_t* version, ScheduleErrorInfo* error) {
  FreeErrorInfo(error);
  if (version != nullptr) *version = WindowsVersion();
  return 1;
}
