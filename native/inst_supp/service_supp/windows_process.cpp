#include "inst_supp/service_supp/windows_process.h"

#include <string>

#include "common/unique_handle.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "winex/security.h"

namespace ServiceSupp {
namespace {

namespace Msg = CustomActionFramework::Msg;

constexpr char kUnit[] = "inst_supp\\service_supp\\impl\\windows_process";
constexpr DWORD kSnapshotPauseMs = 1000;
constexpr DWORD kTerminateAccess = PROCESS_TERMINATE | SYNCHRONIZE;

#define PROCESS_SITE(function) COMMON_ERROR_SITE_AT(kUnit, "ServiceSupp::WindowsProcess::" function, __LINE__)

Common::Error WithWindowsError(Common::Error error, DWORD windows_error) {
  Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  return error;
}

bool EnableOwnPrivilege(const char* privilege) {
  Common::KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()))
    return false;
  const bool enabled = Windows::SetPrivilege(privilege, token.get(), true);
  const DWORD error = GetLastError();
  token.reset();
  SetLastError(error);
  return enabled;
}

// A kernel handle closed through the table that opened it.
struct OwnedTraits : Common::KernelHandleTraits {
  static void Close(Type handle) noexcept { detail::g_process_calls.CloseHandle(handle); }
};
using Owned = Common::UniqueHandle<OwnedTraits>;

}  // namespace

ProcessCalls detail::g_process_calls = {&::OpenProcess,
                                        &::TerminateProcess,
                                        &::WaitForSingleObject,
                                        &::CloseHandle,
                                        &::CreateToolhelp32Snapshot,
                                        &::Process32First,
                                        &::Process32Next,
                                        &::Sleep,
                                        &EnableOwnPrivilege};

Common::Error WindowsProcess::ElevatePrivileges() {
  Common::Error outer = CustomAction::MakeLayerError(PROCESS_SITE("ElevatePrivileges"), kElevateErrorCode,
                                                     Msg::ProcessElevateFailed);
  bool failed = false;
  for (const char* privilege : {"SeTakeOwnershipPrivilege", "SeDebugPrivilege"}) {
    if (detail::g_process_calls.EnablePrivilege(privilege)) continue;
    const DWORD error = GetLastError();
    const std::string name(privilege);
    Common::Error cause = WithWindowsError(
        CustomAction::MakeLayerError(PROCESS_SITE("ElevatePrivileges"), kPrivilegeErrorCode,
                                     Msg::ProcessPrivilegeFailed, {std::wstring(name.begin(), name.end())}),
        error);
    Common::Error::SetCause(outer, cause);
    failed = true;
  }
  // The privileges alone: the process object's owner and access list are left as they are.
  return failed ? outer : Common::Error();
}

bool WindowsProcess::Terminate(std::uint32_t timeout_ms) {
  if (pid_ == 0) return true;
  const Common::Error preparation = ElevatePrivileges();
  const std::wstring pid = std::to_wstring(pid_);
  Owned process(detail::g_process_calls.OpenProcess(kTerminateAccess, FALSE, pid_));
  if (process.get() == nullptr) {
    Common::Error error =
        WithWindowsError(CustomAction::MakeLayerError(PROCESS_SITE("Terminate"), kOpenProcessErrorCode,
                                                      Msg::ProcessOpenFailed, {pid}),
                         GetLastError());
    // A failed preparation takes the Windows error's place as the cause: it is why the open was refused.
    if (preparation) Common::Error::SetCause(error, preparation);
    throw error;
  }
  if (!detail::g_process_calls.TerminateProcess(process.get(), 0)) {
    Common::Error error =
        WithWindowsError(CustomAction::MakeLayerError(PROCESS_SITE("Terminate"), kTerminateProcessErrorCode,
                                                      Msg::ProcessTerminateFailed, {pid}),
                         GetLastError());
    if (preparation) Common::Error::SetCause(error, preparation);
    throw error;
  }
  return WaitForSingleObject(process.get(), timeout_ms);
}

bool WindowsProcess::WaitForExit(std::uint32_t timeout_ms) {
  if (pid_ == 0) return true;
  ElevatePrivileges();
  Owned process(detail::g_process_calls.OpenProcess(SYNCHRONIZE, FALSE, pid_));
  if (process.get() == nullptr) return WaitForExitBySnapshot(timeout_ms);
  return WaitForSingleObject(process.get(), timeout_ms);
}

bool WindowsProcess::WaitForSingleObject(HANDLE process, std::uint32_t timeout_ms) {
  const DWORD result = detail::g_process_calls.WaitForSingleObject(process, timeout_ms);
  switch (result) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_ABANDONED:
    case WAIT_TIMEOUT:
      return false;
    case WAIT_FAILED:
      throw WithWindowsError(
          CustomAction::MakeLayerError(PROCESS_SITE("WaitForSingleObject"), kWaitProcessErrorCode,
                                       Msg::ProcessWaitFailed, {std::to_wstring(pid_)}),
          GetLastError());
    default:
      throw CustomAction::MakeLayerError(PROCESS_SITE("WaitForSingleObject"), kWaitProcessResultErrorCode,
                                         Msg::ProcessWaitResultFailed,
                                         {std::to_wstring(pid_), std::to_wstring(result)});
  }
}

bool WindowsProcess::WaitForExitBySnapshot(std::uint32_t timeout_ms) {
  std::uint64_t elapsed = 0;
  while (IsExistInSnapshot()) {
    detail::g_process_calls.Sleep(kSnapshotPauseMs);
    elapsed += kSnapshotPauseMs;
    if (elapsed >= timeout_ms) return false;
  }
  return true;
}

bool WindowsProcess::IsExistInSnapshot() {
  Owned snapshot(detail::g_process_calls.CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) {
    throw WithWindowsError(CustomAction::MakeLayerError(PROCESS_SITE("IsExistInSnapshot"), kSnapshotErrorCode,
                                                        Msg::ProcessSnapshotFailed),
                           GetLastError());
  }
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  SetLastError(0);
  for (BOOL more = detail::g_process_calls.Process32First(snapshot.get(), &entry); more;
       more = detail::g_process_calls.Process32Next(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == pid_) return true;
  }
  const DWORD error = GetLastError();
  if (error != 0 && error != ERROR_NO_MORE_FILES) {
    throw WithWindowsError(
        CustomAction::MakeLayerError(PROCESS_SITE("IsExistInSnapshot"), kEnumerateProcessesErrorCode,
                                     Msg::ProcessEnumerateFailed),
        error);
  }
  return false;
}

}  // namespace ServiceSupp
