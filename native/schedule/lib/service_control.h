// Free routines on the service control manager, the pre-shutdown order and registry keys that the scheduler
// service setup is built from. Each returns a Windows error code (0 = success) or a bool as stated, never
// throws, and closes or frees what it opens, the caller's handles excepted. A null machine name is the local
// machine.
//
//   DWORD error = StartServiceAndWait(L"QnlTbk2Svc", nullptr);   // 0 once it runs (or already ran)
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "schedule/lib/command_text.h"
#include "winex/utils.h"

namespace SchedulerVer3 {

// A service-manager handle closed at the end of its scope.
using ServiceHandle = Common::ServiceHandle;

// The clock and pause of the service-state waits, replaceable so that a test does not wait in real time.
struct ServiceWaitCalls {
  DWORD (*TickCount)();
  void (*Sleep)(DWORD milliseconds);
};
namespace detail {
extern ServiceWaitCalls g_service_wait_calls;
}  // namespace detail

// A block of ScheduleAllocMemory, freed with ScheduleFreeMemory.
struct ScheduleBlockFree {
  void operator()(void* block) const noexcept;
};

// Configurations are read by Windows::GetServiceConfig and Windows::QueryServiceConfigAlloc (winex/utils.h).
using Windows::ServiceConfigBlock;
// 13 when the display name is missing or empty.
DWORD ServiceDisplayName(const wchar_t* service_name, std::wstring& display_name, const wchar_t* machine);
// running is true in the start-pending and running states.
DWORD IsServiceRunning(const wchar_t* service_name, bool& running, const wchar_t* machine);
// Appends the names of the dependents whose state matches the filter (SERVICE_ACTIVE, ...), in the order the
// manager gives them. The manager handle stays open.
DWORD EnumerateDependentServices(SC_HANDLE manager, const wchar_t* service_name,
                                 std::vector<std::wstring>& names, DWORD state_filter);

// Polls until the service leaves the pending state: 0 in the target state, else the service's exit code.
// 1053 when the check point stands still for longer than the wait hint (30 s when the hint is 0).
DWORD WaitServiceState(SC_HANDLE service, DWORD pending_state, DWORD target_state);
// Starts the service and waits while it is start pending; already running counts as success.
DWORD StartServiceAndWait(const wchar_t* service_name, const wchar_t* machine);
// Stops the service's active dependents, then the service. Below depth 2 it waits for the stop; at depth 0 on
// the local machine it also waits up to 20 s until the service's program file opens exclusively.
DWORD StopServiceTree(const wchar_t* service_name, int depth, const wchar_t* machine);
// The pre-shutdown time-out of the service; 50 when the system has no second configuration call.
DWORD SetPreshutdownTimeout(const wchar_t* service_name, DWORD timeout_ms, const wchar_t* machine);
// The manager calls that this system may only pretend to make (failure actions, dependents), replaceable so
// that what the routines ask of them can be seen. The second configuration call is looked up when the library
// loads and is null when missing.
struct ServiceManagerCalls {
  BOOL(WINAPI* ChangeServiceConfig2W)(SC_HANDLE, DWORD, LPVOID);
  BOOL(WINAPI* EnumDependentServicesW)(SC_HANDLE, DWORD, LPENUM_SERVICE_STATUSW, DWORD, LPDWORD, LPDWORD);
};
namespace detail {
extern ServiceManagerCalls g_service_manager_calls;
}  // namespace detail

// The names of HKLM "SYSTEM\CurrentControlSet\Control" "PreshutdownOrder"; empty when the key or value is
// missing.
std::vector<std::wstring> ReadPreshutdownOrder();
// The name first in the list, every other copy of it removed; whether the list was written.
bool AddToPreshutdownOrder(const wchar_t* service_name);
// Every copy of the name removed; whether the list was written.
bool RemoveFromPreshutdownOrder(const wchar_t* service_name);

// Deletes root\path with all its subkeys, taking ownership and full access where a key refuses; a key that
// still cannot go gets its owner and DACL back.
DWORD DeleteRegistryKeyForced(HKEY root, const wchar_t* path, REGSAM view);
// The registry view flag of HKLM access: the 64-bit view from system version 5.1 on.
REGSAM RegistryView();

}  // namespace SchedulerVer3
