// The stop control of the product's two protection services: a value under each service's key that lets
// the installer stop the service (written before the package stops it, reset or removed afterwards), and for
// the protection service the wait until it accepts the stop control.
//
//   Skarth::AllowStop(tracer).Execute();                   // nothing without the Brakmoor service's key
//   Wendrix::AllowStop(tracer, storage, false).Execute();  // update or uninstall value, then the wait
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "install/win_driver_manager/protected_service/cad_storage.h"

namespace Skarth {

inline constexpr wchar_t kServiceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\QuenlorBrakmoorService";
// REG_QWORD.
inline constexpr wchar_t kStopValueName[] = L"5d0b7e3a-91c4-4f28-a6e5-3b8f20c71d94";
inline constexpr std::uint64_t kAllowStop = 0x51A7B0C2D4E60001ull;
inline constexpr std::uint64_t kPreventStop = 0x51A7B0C2D4E60000ull;

class AllowStop final : public CustomActionFramework::Command {
 public:
  explicit AllowStop(CustomActionFramework::TracerPtr tracer) : tracer_(std::move(tracer)) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
};

class PreventStop final : public CustomActionFramework::Command {
 public:
  explicit PreventStop(CustomActionFramework::TracerPtr tracer) : tracer_(std::move(tracer)) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
};

}  // namespace Skarth

namespace Wendrix {

// REG_DWORD.
inline constexpr wchar_t kStopValueName[] = L"A4E19C37-6B2D-4F80-9E53-C71D08B6F2A5";
inline constexpr std::uint32_t kAllowStopToUninstall = 0x2;
inline constexpr std::uint32_t kAllowStopToUpdate = 0x1;
inline constexpr int kStopWaitTries = 240;
inline constexpr DWORD kStopWaitPauseMs = 2000;

// Chooses the value from the service's flags and the run, writes it (a failure only traced), starts a stopped
// service and waits, through Common::Pause, until it accepts the stop control.
class AllowStop final : public CustomActionFramework::Command {
 public:
  AllowStop(CustomActionFramework::TracerPtr tracer, std::shared_ptr<CadStorage> storage, bool rollback)
      : tracer_(std::move(tracer)), storage_(std::move(storage)), rollback_(rollback) {}
  void Execute() override;

 private:
  void WaitUntilStoppable();

  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CadStorage> storage_;
  bool rollback_;
};

// Removes the value; a failure is only traced.
class PreventStop final : public CustomActionFramework::Command {
 public:
  explicit PreventStop(CustomActionFramework::TracerPtr tracer) : tracer_(std::move(tracer)) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
};

// "Failed: <text> (<decimal code>)".
void TraceFailure(CustomActionFramework::Tracer& tracer, const Common::Error& error);

}  // namespace Wendrix
