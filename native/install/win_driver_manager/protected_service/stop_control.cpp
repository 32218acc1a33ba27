#include "install/win_driver_manager/protected_service/stop_control.h"

#include <optional>

#include "common/pause.h"
#include "common/registry/tools.h"
#include "inst_supp/service_supp/windows_service.h"

namespace Skarth {
namespace {

void WriteStopValue(CustomActionFramework::Tracer& tracer, std::uint64_t value) {
  bool exists = false;
  if (Common::Error error = Common::IsRegKeyExists(HKEY_LOCAL_MACHINE, kServiceKey, exists)) throw error;
  if (!exists) {
    CustomActionFramework::Trace(tracer, L"The service is not installed. Skipped.");
    return;
  }
  if (Common::Error error =
          Common::WriteRegValue(HKEY_LOCAL_MACHINE, kServiceKey, kStopValueName, Common::RegValueData(value), false))
    throw error;
}

}  // namespace

void AllowStop::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"Skarth::AllowStop::Execute");
  WriteStopValue(*tracer_, kAllowStop);
}

void PreventStop::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"Skarth::PreventStop::Execute");
  WriteStopValue(*tracer_, kPreventStop);
}

}  // namespace Skarth

namespace Wendrix {

using CustomActionFramework::Trace;

void TraceFailure(CustomActionFramework::Tracer& tracer, const Common::Error& error) {
  Trace(tracer, L"Failed: ") << Common::Error::ToString(error) << L" (" << Common::Error::GetCode(error) << L")";
}

void AllowStop::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"Wendrix::AllowStop::Execute");
  const bool installed = storage_->IsInstalled();
  const bool will_be_installed = storage_->WillBeInstalled();
  Trace(*tracer_, L"serviceIsInstalled = ") << installed << L", serviceWillBeInstalled = " << will_be_installed;
  const bool will_be_uninstalled = storage_->WillBeUninstalled();
  const bool will_be_deleted = storage_->WillBeDeleted();
  Trace(*tracer_, L"serviceWillBeUninstalled = ")
      << will_be_uninstalled << L", serviceWillBeDeleted = " << will_be_deleted;
  const bool removed = will_be_uninstalled || will_be_deleted;

  std::optional<std::uint32_t> value;
  if (!rollback_) {
    if (!installed) {
      Trace(*tracer_, L"It is not needed to stop Wendrix. Skipped.");
      return;
    }
    value = removed ? kAllowStopToUninstall : kAllowStopToUpdate;
  } else if (!removed && will_be_installed) {
    value = kAllowStopToUninstall;
  } else if (!removed && installed) {
    value = kAllowStopToUpdate;
  } else {
    Trace(*tracer_, L"It is not needed to stop Wendrix in rollback. Skipped.");
    return;
  }
  Trace(*tracer_, *value == kAllowStopToUninstall ? L"Allow stop to uninstall." : L"Allow stop to update.");
  if (Common::Error error = Common::WriteRegValue(HKEY_LOCAL_MACHINE, kServiceKey, kStopValueName,
                                                  Common::RegValueData(*value), false)) {
    TraceFailure(*tracer_, error);
  }
  WaitUntilStoppable();
}

void AllowStop::WaitUntilStoppable() {
  ServiceSupp::WindowsService service(kServiceName, L"");
  if (service.IsStopped()) {
    Trace(*tracer_, L"Wendrix is stopped. Try to start it.");
    try {
      service.Start();
    } catch (const Common::Error& error) {
      Trace(*tracer_, error);
      Trace(*tracer_, L"Failed to start Wendrix. Continue with the service stopped.");
      return;
    }
  }
  for (int attempt = 0; attempt < kStopWaitTries; ++attempt) {
    if (service.IsStoppable()) {
      Trace(*tracer_, L"Wendrix is able to stop.");
      return;
    }
    Trace(*tracer_, L"Waiting for Wendrix...");
    Common::Pause(kStopWaitPauseMs);
  }
  // The package's stop that follows fails; the log says why.
  Trace(*tracer_, L"Wendrix did not accept the stop control in time. Its stop will fail.");
}

void PreventStop::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"Wendrix::PreventStop::Execute");
  if (Common::Error error = Common::DeleteRegValueIfExists(HKEY_LOCAL_MACHINE, kServiceKey, kStopValueName))
    TraceFailure(*tracer_, error);
}

}  // namespace Wendrix
