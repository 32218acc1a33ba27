#include "products/imager/tesslorn_upgrade.h"

#include <string>

#include "common/module_resources.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/utils.h"
#include "winex/layer_nt.h"
#include "winex/registry.h"
#include "winex/utils.h"

namespace Imager {
namespace detail {
const char* g_upgrade_name_resource = "tesslorn_upgrade_name";
DWORD g_upgrade_wait = kTesslornUpgradeWait;
}  // namespace detail

namespace {

// A new folder of this run in the temporary folder, so that nothing placed there beforehand is run; empty
// when none can be made.
std::wstring MakeRunFolder() {
  wchar_t temp[MAX_PATH] = {0};
  const DWORD length = Windows::LayerNT::Instance->GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring base(temp, length);
  if (base.back() != L'\\') base.push_back(L'\\');
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring folder = base + L"tesslorn-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(GetTickCount() + attempt);
    if (Windows::LayerNT::Instance->CreateDirectoryW(folder.c_str(), nullptr)) return folder + L"\\";
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

// The file, then its folder, now or else at the next restart.
void RemoveRunFiles(const std::wstring& folder, const std::wstring& path) {
  if (!path.empty()) Windows::MoveFileAtReboot(path, L"", 0);
  const std::wstring bare = folder.substr(0, folder.size() - 1);
  if (!Windows::LayerNT::Instance->RemoveDirectoryW(bare.c_str()))
    Windows::MoveFileAtReboot(bare, L"", Windows::kMoveDirectory);
}

DWORD RunProgram(MSIHANDLE install, const std::wstring& path) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!Windows::LayerNT::Instance->CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE,
                                                  CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                                                  &process)) {
    const DWORD code = GetLastError();
    msi_api::logf(install, L"TAVRIX:CreateProcess failed due to error: %d", static_cast<int>(code));
    return code;
  }
  DWORD code = 0;
  switch (WaitForSingleObject(process.hProcess, detail::g_upgrade_wait)) {
    case WAIT_FAILED:
      code = GetLastError();
      break;
    case WAIT_TIMEOUT:
      code = WAIT_TIMEOUT;
      break;
    default:
      if (!GetExitCodeProcess(process.hProcess, &code)) code = GetLastError();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace

UINT RunTesslornUpgradeHelper(MSIHANDLE install) {
  const wchar_t* name = Common::FindStringResource(detail::g_upgrade_name_resource);
  if (name == nullptr || *name == 0) {
    msi_api::log(install, L"TAVRIX:Unable to extract tesslorn_upgrade_name");
    return ERROR_INSTALL_FAILURE;
  }
  const std::wstring folder = MakeRunFolder();
  const std::wstring path = folder + name;
  if (folder.empty() || !ExtractModuleFile(name, path)) {
    if (!folder.empty()) RemoveRunFiles(folder, {});
    msi_api::log(install, L"TAVRIX:Unable to extract helper app");
    return ERROR_INSTALL_FAILURE;
  }
  const DWORD code = RunProgram(install, path);
  RemoveRunFiles(folder, path);
  return code;
}

UINT MsiDeleteTesslorn(MSIHANDLE install) {
  UINT code = ERROR_INSTALL_FAILURE;
  try {
    code = RunTesslornUpgradeHelper(install);
  } catch (...) {
  }
  try {
    msi_api::logf(install, L"TAVRIX:Update completed with code = %d", static_cast<int>(code));
    Windows::Registry(HKEY_LOCAL_MACHINE, 1).DeleteValue(kTesslornMarkerKey, kTesslornMarkerValue);
  } catch (...) {
  }
  return ERROR_SUCCESS;
}

}  // namespace Imager
