#include "install/schedule/ver2/msi/custom_dll/telbrik2.h"

#include <exception>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/error_binary.h"
#include "common/messages.h"
#include "common/text.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/informer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "inst_supp/service_supp/service_supp.h"
#include "schedule/schedule_setup_api.h"

namespace {

constexpr wchar_t kServiceFile[] = L"telbrik2.exe";
constexpr wchar_t kHelperFile[] = L"gravmoth.exe";
constexpr wchar_t kComponentName[] = L"Telbrik2";

struct ComponentPair {
  const wchar_t* service;
  const wchar_t* helper;
};
constexpr ComponentPair kPairs[] = {
    {L"{527ABC01-EA7F-4EE1-B7DF-C22736948FF0}", L"{A6D79DBC-D490-4238-B167-C42E39749C1C}"},
    {L"{3B415BBC-C99C-4993-B391-553E5F7B2034}", L"{3F0C34CD-D69F-4490-8B6C-1E0C864F30AA}"},
};

std::wstring ServiceName() {
  return Common::GetMessageText(CustomActionFramework::Msg::SchedulerServiceName);
}
std::wstring Description() {
  return Common::GetMessageText(CustomActionFramework::Msg::SchedulerServiceDescription);
}

std::unique_ptr<CustomActionData> OpenData(MSIHANDLE install) {
  return std::unique_ptr<CustomActionData>(CustomActionData::Open(install, Telbrik2::kFamily));
}

Common::Error WithResult(Common::Error error, UINT result) {
  Common::Error::AddWindowsError(error, static_cast<std::int32_t>(result));
  return error;
}

// The error block's chain text, empty for an empty block; the block is given back when the holder goes.
std::wstring BlockText(const ScheduleErrorInfo& info) {
  if (info.data == nullptr || info.size == 0) return std::wstring();
  const Common::Error error = Common::DeserializeError(info.data, info.size);
  return error ? std::wstring(Common::FormatErrorChain(error).c_str()) : std::wstring();
}

// The step's result; what it throws (schedule.dll or one of its entries not bound) is logged, an error with
// its chain, and answers 1603.
template <typename Step>
UINT StepResult(MSIHANDLE install, const wchar_t* name, Step step) noexcept {
  try {
    try {
      return step();
    } catch (const Common::Error& error) {
      msi_api::log(install,
                   std::wstring(L"TAVRIX:") + name + L": " + Common::FormatErrorChain(error).c_str());
    } catch (const std::exception& failure) {
      msi_api::log(install,
                   std::wstring(L"TAVRIX:") + name + L": " + Common::Utf8ToWide(failure.what()).c_str());
    } catch (...) {
      msi_api::log(install, std::wstring(L"TAVRIX:") + name + L": unknown exception");
    }
  } catch (...) {  // the log line itself failed
  }
  return ERROR_INSTALL_FAILURE;
}

bool ReadPaths(CustomActionData& data, std::wstring& service, std::wstring& helper) {
  return data.GetProperty(Telbrik2::kServicePathKey, service) &&
         data.GetProperty(Telbrik2::kHelperPathKey, helper);
}

}  // namespace

namespace Telbrik2 {

UINT Prepn(MSIHANDLE install) {
  return StepResult(install, L"MsiTelbrik2Prepn", [install]() -> UINT {
    const std::unique_ptr<CustomActionData> data = OpenData(install);
    if (!data) {
      msi_api::log(install, L"TAVRIX:MsiTelbrik2Prepn: Failed to open CAData.");
      return ERROR_INSTALL_FAILURE;
    }
    std::wstring erase;
    if (!msi_api::getprop(install, kDeleteAllSettings, erase)) {
      msi_api::log(install, L"TAVRIX:MsiTelbrik2Prepn: Failed to get PROP_DELETE_ALL_SETTINGS property.");
      return ERROR_INSTALL_FAILURE;
    }
    if (!data->SetProperty(kDeleteAllSettings, erase)) {
      msi_api::log(install,
                   L"TAVRIX:MsiTelbrik2Prepn: Failed to set PROP_DELETE_ALL_SETTINGS property to ca_data.");
      return ERROR_INSTALL_FAILURE;
    }
    const ComponentPair* chosen = nullptr;
    for (const ComponentPair& pair : kPairs) {
      if (msi_api::is_being_installed(install, pair.service) ||
          msi_api::is_being_installed(install, pair.helper)) {
        chosen = &pair;
        break;
      }
    }
    if (chosen == nullptr) {
      CustomActionFramework::ReportError(install,
                                         Common::MakeError(COMMON_ERROR_SITE, kNoComponentErrorCode));
      return ERROR_INSTALL_FAILURE;
    }
    std::wstring service, helper;
    if (!msi_api::get_filepath_in_component_folder(install, kServiceFile, chosen->service, service) ||
        !msi_api::get_filepath_in_component_folder(install, kHelperFile, chosen->helper, helper) ||
        !data->SetProperty(kServicePathKey, service) || !data->SetProperty(kHelperPathKey, helper))
      return ERROR_INSTALL_FAILURE;
    if (!RememberServicePid(install, ServiceName(), *data)) {
      msi_api::log(install, L"TAVRIX:MsiTelbrik2Prepn: Error occured inside RememberServicePid.");
      return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
  });
}

UINT Install(MSIHANDLE install) {
  return StepResult(install, L"MsiTelbrik2Install", [install] {
    const UINT result = StepResult(install, L"SchedulerServiceInstall",
                                   [install] { return SchedulerServiceInstall(install); });
    if (result != 0)
      CustomActionFramework::ReportError(
          install, WithResult(Common::MakeError(COMMON_ERROR_SITE, kInstallErrorCode), result));
    service_supp::SetDelayedAutoStart(install, ServiceName(), true);
    return result;
  });
}

UINT Uninstall(MSIHANDLE install) {
  return StepResult(install, L"MsiTelbrik2Uninstall", [install] {
    // Tasks go only on an explicit "1": data that cannot be read keeps them.
    bool erase = false;
    if (const std::unique_ptr<CustomActionData> data = OpenData(install)) {
      std::wstring value;
      erase = data->GetProperty(kDeleteAllSettings, value) && value == L"1";
    }
    const UINT result = StepResult(install, L"SchedulerServiceUninstall", [install, erase] {
      ScheduleSetupSetNeedEraseAllTasks(erase ? 1 : 0);
      return SchedulerServiceUninstall(install);
    });
    if (result != 0)
      CustomActionFramework::ReportError(
          install, WithResult(Common::MakeError(COMMON_ERROR_SITE, kUninstallErrorCode), result));
    return result;
  });
}

}  // namespace Telbrik2

UINT SchedulerServiceInstall(MSIHANDLE install) {
  const std::unique_ptr<CustomActionData> data = OpenData(install);
  if (!data) {
    msi_api::log(install, L"TAVRIX:SchedulerServiceInstall: Failed to open CAData.");
    return ERROR_INSTALL_FAILURE;
  }
  std::wstring service, helper;
  if (!ReadPaths(*data, service, helper)) return ERROR_INSTALL_FAILURE;
  const std::wstring description = Description();
  if (ScheduleSetupIsInstalled(service.c_str(), helper.c_str(), description.c_str(), 0) != 0) {
    msi_api::log(install, L"TAVRIX:SchedulerServiceInstall: telbrik2 already installed.");
    return ERROR_SUCCESS;
  }
  ScheduleErrorInfo info{nullptr, 0};
  const int res = ScheduleSetupInstall(service.c_str(), helper.c_str(), &info, description.c_str());
  const ScheduleMemory block(info.data);
  msi_api::logf(install, L"TAVRIX:SchedulerVer3::ScheduleSetupInstall: res=%d, err=%s", res,
                BlockText(info).c_str());
  if (res != 0) return ERROR_SUCCESS;
  msi_api::logf(install, L"TAVRIX:%s install error code %d", kComponentName, res);
  return ERROR_INSTALL_FAILURE;
}

UINT SchedulerServiceUninstall(MSIHANDLE install) {
  const std::unique_ptr<CustomActionData> data = OpenData(install);
  if (!data) {
    msi_api::log(install, L"TAVRIX:SchedulerServiceUninstall: Failed to open CAData.");
    return ERROR_INSTALL_FAILURE;
  }
  std::wstring service, helper;
  if (!ReadPaths(*data, service, helper)) return ERROR_INSTALL_FAILURE;
  const std::wstring description = Description();
  if (ScheduleSetupIsInstalled(service.c_str(), helper.c_str(), description.c_str(), 0) == 0) {
    msi_api::log(install, L"TAVRIX:SchedulerServiceUninstall: telbrik2 wasnt be installed.");
    return ERROR_SUCCESS;
  }
  if (ScheduleSetupIsStarted(0) != 0) {
    ScheduleErrorInfo info{nullptr, 0};
    const int res = ScheduleSetupStop(&info);
    const ScheduleMemory block(info.data);
    msi_api::logf(install, L"TAVRIX:SchedulerVer3::ScheduleSetupStop: res=%d, err=%s", res,
                  BlockText(info).c_str());
  }
  ScheduleErrorInfo info{nullptr, 0};
  const int res = ScheduleSetupUninstall(&info);
  const ScheduleMemory block(info.data);
  msi_api::logf(install, L"TAVRIX:SchedulerVer3::ScheduleSetupUninstall: res=%d, err=%s", res,
                BlockText(info).c_str());
  if (res != 0) return ERROR_SUCCESS;
  msi_api::logf(install, L"TAVRIX:%s install error code %d", kComponentName, res);
  return ERROR_INSTALL_FAILURE;
}

UINT MsiTelbrik2Rollback(MSIHANDLE install) {
  msi_api::log(install, L"TAVRIX:MsiTelbrik2Rollback: skip on upgrade");
  return ERROR_SUCCESS;
}
