#include "inst_supp/msi_supp/custom_actions/restart_services/kill_application.h"

#include <windows.h>

#include <tlhelp32.h>

#include "common/format.h"
#include "common/unique_handle.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace RestartServices {
namespace {

using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_actions\\restart_services\\lib\\impl\\kill_application";

}  // namespace

KillApplication::KillApplication(CustomActionFramework::TracerPtr tracer, std::wstring name,
                                 std::shared_ptr<ProcessManager> processes)
    : tracer_(std::move(tracer)), name_(std::move(name)), processes_(std::move(processes)) {}

void KillApplication::Execute() {
  ScopeTrace scope(tracer_, L"RestartServices::KillApplication::Execute");
  Trace(*tracer_, L"AppName = ") << name_;
  try {
    for (const std::uint32_t pid : GetApplications(name_)) {
      // One copy that cannot be ended keeps none of the others running.
      try {
        processes_->TerminateProcess(pid, kTerminateTimeoutMs);
      } catch (const Common::Error& error) {
        Trace(*tracer_, error);
      }
    }
  } catch (const Common::Error& error) {
    Trace(*tracer_, error);
  }
}

std::set<std::uint32_t> KillApplication::GetApplications(const std::wstring& name) {
  ScopeTrace scope(tracer_, L"RestartServices::KillApplication::GetApplications");
  const Common::KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    const DWORD last_error = GetLastError();
    Trace(*tracer_, L"CreateToolhelp32Snapshot failed with error code = ") << last_error;
    Common::Error error = CustomAction::MakeLayerError(
        COMMON_ERROR_SITE_AT(kUnit, "RestartServices::KillApplication::GetApplications", __LINE__),
        kStopProcessErrorCode, CustomActionFramework::Msg::StopProcessFailed, {name});
    Common::Error::AddWindowsError(error, static_cast<std::int32_t>(last_error));
    throw error;
  }
  const std::wstring wanted = Common::ToLower(name);
  std::set<std::uint32_t> ids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (Common::ToLower(std::wstring(entry.szExeFile)) == wanted) {
      Trace(*tracer_, L"Process found, pid = ") << static_cast<std::uint32_t>(entry.th32ProcessID);
      ids.insert(entry.th32ProcessID);
    }
  }
  Trace(*tracer_, L"Closing snapshot, process iteration finished with error code ") << GetLastError();
  return ids;
}

}  // namespace RestartServices
