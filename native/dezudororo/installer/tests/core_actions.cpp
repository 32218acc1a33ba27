// The test custom-action DLL of the custom-DLL core: exports whose handlers run through the core's runners,
// and a check action that logs what the preparation left in CustomActionData as "check: <name>=<value>".
#include <windows.h>

#include <msi.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "common/module_startup.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "dezudororo/applications/include/install/custom_dll_core/property.h"

namespace {

void Log(const std::wstring& text) { msi_api::log(AppBackupInstall::InstallHandle(), text); }

void Prepare() {
  Log(L"prepare handler ran");
  AppBackupInstall::SetCustomProperty(L"Port", L"8080");
}
void Plain() { Log(L"plain handler ran"); }
void ThrowStd() { throw std::runtime_error("x"); }
void UserExit() { throw Common::MakeError(COMMON_ERROR_SITE, AppBackupInstall::kUserExitErrorCode); }

UINT Run(MSIHANDLE install, void (*body)(), bool preparation, bool condition = true) {
  AppBackupInstall::Detail::MsiUserHandler<void (*)()> handler(body);
  if (preparation) return AppBackupInstall::RunPrepnHandler(install, handler, Core::Optional<bool>(condition));
  return AppBackupInstall::RunInstallHandler(install, handler, Core::Optional<bool>());
}

void LogBranch(MSIHANDLE install, const GUID& family, std::initializer_list<const wchar_t*> names) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, family));
  for (const wchar_t* name : names) {
    std::wstring value;
    const bool found = data != nullptr && data->GetProperty(name, value);
    msi_api::log(install, std::wstring(L"check: ") + name + (found ? L"=" + value : L" missing"));
  }
}

}  // namespace

extern "C" UINT __stdcall CorePrepare(MSIHANDLE install) { return Run(install, &Prepare, true); }
// For a component that is not installed: the fresh install's component will be, so the handler is skipped.
extern "C" UINT __stdcall CorePrepareSkip(MSIHANDLE install) { return Run(install, &Prepare, true, false); }
extern "C" UINT __stdcall CorePlain(MSIHANDLE install) { return Run(install, &Plain, false); }
extern "C" UINT __stdcall CorePlainPrepare(MSIHANDLE install) { return Run(install, &Plain, true); }
extern "C" UINT __stdcall CoreThrowStd(MSIHANDLE install) { return Run(install, &ThrowStd, false); }
// The same with the informer enabled in the common branch, so that the fatal error goes out as a marker.
extern "C" UINT __stdcall CoreThrowStdMarked(MSIHANDLE install) {
  {
    std::unique_ptr<CustomActionData> common(CustomActionData::Open(install, CustomActionFramework::kCommonFamily));
    common->SetProperty(L"ENABLE_COMMON_ERRORS", L"1");
    common->SetProperty(L"CURRENT_LANGUAGE", L"en");
  }
  return Run(install, &ThrowStd, false);
}
extern "C" UINT __stdcall CoreUserExit(MSIHANDLE install) { return Run(install, &UserExit, false); }

extern "C" UINT __stdcall CoreCheck(MSIHANDLE install) {
  LogBranch(install, AppBackupInstall::kPropertySnapshotFamily, {L"ProductName", L"SCENARIO", L"Manufacturer"});
  const GUID component = {0x4B8D2F6A, 0x1C3E, 0x4A5B, {0x9D, 0x7F, 0x0E, 0x2C, 0x4A, 0x6B, 0x8D, 0x1F}};
  LogBranch(install, component,
            {L"Port", AppBackupInstall::kKeyFilePathProperty, AppBackupInstall::kWillBeInstalledProperty});
  return ERROR_SUCCESS;
}

// The CustomAction layer's factory over the family of the component GUID, with "Password" hidden in the
// common branch; every failure is logged as "layer: <code> <text>".
extern "C" UINT __stdcall LayerActions(MSIHANDLE install) {
  const GUID family = {0x4B8D2F6A, 0x1C3E, 0x4A5B, {0x9D, 0x7F, 0x0E, 0x2C, 0x4A, 0x6B, 0x8D, 0x1F}};
  auto report = [install](const Common::Error& error) {
    wchar_t code[16];
    swprintf(code, 16, L"0x%X", Common::Error::GetCode(error));
    msi_api::log(install, std::wstring(L"layer: ") + code + L" " + Common::Error::ToString(error));
  };
  try {
    CustomAction::MsiCADataFactory factory(nullptr, install, family);
  } catch (const Common::Error& error) {
    report(error);
  }
  {
    std::unique_ptr<CustomActionData> common(CustomActionData::Open(install, CustomActionFramework::kCommonFamily));
    common->SetProperty(CustomActionFramework::kHiddenPropertiesName, L"Password");
  }
  std::shared_ptr<CustomAction::Tracer> tracer(
      CustomAction::CreateTracerWithPrefix(CustomAction::CreateMsiTracer(install), L"LayerActions: "));
  CustomAction::MsiCADataFactory factory(tracer, install, family);
  factory.CreateInput()->SetProperty(L"Password", L"v4lue");
  try {
    factory.CreateOutput()->GetProperty(L"X");
  } catch (const Common::Error& error) {
    report(error);
  }
  std::wstring stored;
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, family));
  data->GetProperty(L"Password", stored);
  msi_api::log(install, L"layer stored: " + stored);
  return ERROR_SUCCESS;
}

extern "C" BOOL WINAPI CoreActionsEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(instance, reason, reserved);
}
