/*
 * Wraps plain functions in handlers and hands them to the custom-DLL core, which turns whatever
 * error they throw into an installer result. The phases share no variables: the preparation leaves
 * its choice in a custom property, and the install phase reads it back from the component's
 * CustomActionData. So the local preparation has to run before the install step for document-level
 * mode to take effect. Handlers report failure by throwing; returning normally means success, even
 * when nothing was stored.
 */
#include "dezudororo/applications/msexchange/agent_dll/install/component/custom_dll/main.h"

#include "common/messages.h"
#include "dezudororo/applications/include/install/custom_dll_core/property.h"
#include "dezudororo/applications/msexchange/common/codes.h"
#include "dezudororo/applications/msexchange/common/environment_check.h"
#include "dezudororo/applications/msexchange/managers/common/information_store_description.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "winex/utils.h"

namespace Ferlund {
namespace {

using Handler = AppBackupInstall::Detail::MsiUserHandler<void (*)()>;

// The condition differs by phase: true lets a preparation run only if the component will be
// installed, while the empty one never holds the handler back.
UINT Run(MSIHANDLE install, void (*function)(), bool prepn) {
  Handler handler(function);
  return prepn ? AppBackupInstall::RunPrepnHandler(install, handler, Core::Optional<bool>(true),
                                                   kComponentGuidResource)
               : AppBackupInstall::RunInstallHandler(install, handler, Core::Optional<bool>(),
                                                     kComponentGuidResource);
}

void DoNothing() {}

}  // namespace

void AssertUnsupportedWindowsVersion() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = 5;
  version.dwMinorVersion = 2;
  version.wServicePackMajor = 2;
  version.wServicePackMinor = 0;
  DWORDLONG condition = 0;
  // Each call adds one part's condition to the mask so far, so the result must be fed back in.
  for (DWORD part : {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR, VER_SERVICEPACKMINOR}) {
    condition = VerSetConditionMask(condition, part, VER_GREATER_EQUAL);
  }
  // Windows compares these parts in order, and a higher major or minor version settles the test:
  // 6.1 without a service pack passes, 5.2 SP1 does not.
  if (Windows::detail::g_machine_calls.VerifyVersionInfoW(
          &version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR,
          condition)) {
    return;
  }
  throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, MsExchangeBackup::kUnsupportedWindowsCode,
                                     Common::GetMessageText(CustomActionFramework::Msg::MsExchangeUnsupportedWindows));
}

// The version check stays outside the try block, so its failure ends the action instead of falling
// back to document level.
void MsiPrepnHandlerImpl() {
  AssertUnsupportedWindowsVersion();
  try {
    MsExchangeBackup::CheckEnvironmentForDbBackup();
    return;
  } catch (const Common::Error& error) {
    msi_api::log(AppBackupInstall::InstallHandle(),
                 L"Database-level backup is not possible, document-level requirements are checked: " +
                     Common::FormatErrorChain(error));
  }
  MsExchangeBackup::CheckDocBackupRequirements();
  // Reached only once the document-level requirements hold, since a failed check throws first.
  AppBackupInstall::SetCustomProperty(kDocBackupModeProperty, L"1");
}

void MsiOnlinePrepnHandlerImpl() {
  const Common::Error failed = MsExchangeBackup::CreateDocBackupRequirementsValidator()->Validate();
  if (!failed) return;
  Common::Error error =
      Common::MakeErrorWithMessage(COMMON_ERROR_SITE, MsExchangeBackup::kPackagesMissingCode,
                                   Common::GetMessageText(CustomActionFramework::Msg::MsExchangePackagesMissing));
  // The specific failure becomes the cause, so the log shows which requirement failed beneath the
  // general message.
  throw Common::Error::SetCause(error, failed);
}

void MsiInstallHandlerImpl() {
  std::wstring mode;
  // Presence alone decides; the value is not looked at.
  if (AppBackupInstall::TryGetCustomProperty(kDocBackupModeProperty, mode)) return;
  Core::Optional<MsExchangeManagement::InformationStoreInfo> info;
  try {
    info = MakeInformationStoreInfo(Exchange::GetExchangeConfiguration(true, false));
  } catch (const Common::Error& error) {
    // The component is set up without a description (no mail server here, or none the directory knows).
    msi_api::log(AppBackupInstall::InstallHandle(),
                 L"No information-store description is stored: " + Common::FormatErrorChain(error));
    return;
  }
  // A description built but not stored would leave the add-on without it: that fails the action.
  if (info.IsPresent()) SaveInformationStoreInfo(info.Value());
}

void MsiUninstallHandlerImpl() {
  DeleteInformationStoreResources();
}

UINT Prepn(MSIHANDLE install) noexcept {
  return Run(install, &MsiPrepnHandlerImpl, true);
}
UINT OnlinePrepn(MSIHANDLE install) noexcept {
  return Run(install, &MsiOnlinePrepnHandlerImpl, true);
}
UINT Install(MSIHANDLE install) noexcept {
  return Run(install, &MsiInstallHandlerImpl, false);
}
UINT Update(MSIHANDLE install) noexcept {
  return Run(install, &MsiInstallHandlerImpl, false);
}
UINT Uninstall(MSIHANDLE install) noexcept {
  return Run(install, &MsiUninstallHandlerImpl, false);
}
// Undoes what the install handler stored, hence the same handler as uninstall.
UINT InstallRollback(MSIHANDLE install) noexcept {
  return Run(install, &MsiUninstallHandlerImpl, false);
}
UINT OnlineInstall(MSIHANDLE install) noexcept {
  return Run(install, &DoNothing, false);
}

}  // namespace Ferlund
