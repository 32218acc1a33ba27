#include "inst_supp/Tavrix/source/customactions/reboot/reboot.h"

#include <msiquery.h>

#include <string>

#include "common/assert.h"
#include "common/unique_handle.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "winex/layer_nt.h"
#include "winex/registry.h"

namespace Tavrix {
namespace {

// The source unit that this file's safe assertions report.
constexpr char kUnit[] = "reboot";

std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  }
  return bytes;
}

// Creates or opens the key under HKEY_LOCAL_MACHINE and closes it at once.
void TouchKey(const std::wstring& path, DWORD options) {
  Common::RegistryKey key;
  Windows::LayerNT::Instance->RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, options,
                                              KEY_ALL_ACCESS | Windows::GetWow64KeyFlag(), nullptr, key.put(),
                                              nullptr);
}

}  // namespace

std::wstring ReadmeCommandLine(const std::wstring& path) {
  wchar_t system[MAX_PATH] = {};
  const UINT length = Windows::LayerNT::Instance->GetSystemDirectoryW(system, MAX_PATH);
  std::wstring notepad = length > 0 && length < MAX_PATH ? std::wstring(system, length) : std::wstring();
  if (!notepad.empty() && notepad.back() != L'\\') notepad += L'\\';
  return L"\"" + notepad + L"notepad.exe\" \"" + path + L"\"";
}

UINT CustomViewReadme(MSIHANDLE install) {
  msi_api::log(install, L"TAVRIX:CustomViewReadme:");
  msi_api::logf(install, L"TAVRIX:   README_CHECKBOX = '%s'", msi_api::getprop(install, L"README_CHECKBOX").c_str());
  const std::wstring folder = msi_api::getprop(install, L"TempFolder");
  const std::wstring path = folder + L"readme.txt";
  std::wstring command = ReadmeCommandLine(path);
  msi_api::logf(install, L"TAVRIX:   cmd=%s", command.c_str());
  msi_api::logf(install, L"TAVRIX:   dir=%s", folder.c_str());
  {  // closed before the editor opens it
    const Common::KernelHandle file(Windows::LayerNT::Instance->CreateFileW(
        path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      const std::string content = ToAnsi(msi_api::getprop(install, L"README_CONTENT"));
      DWORD written = 0;
      WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    }
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (Windows::LayerNT::Instance->CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                                 folder.c_str(), &startup, &process)) {
    // Closed at once: the editor runs on its own.
    const Common::KernelHandle started(process.hProcess);
    const Common::KernelHandle thread(process.hThread);
  } else {
    msi_api::logf(install, L"TAVRIX:RunProcess: CreateProcess notepad - FAIL: %d", static_cast<int>(GetLastError()));
  }
  return ERROR_SUCCESS;
}

UINT HandleReboot(MSIHANDLE hInstall) {
  msi_api::log(hInstall, L"TAVRIX:HandleReboot: Started");
  if (MsiGetMode(hInstall, MSIRUNMODE_SCHEDULED) != 0) {
    Common::AssertionFailed("MsiGetMode(hInstall, MSIRUNMODE_SCHEDULED) == 0", kUnit, __LINE__);
  }
  if (MsiGetMode(hInstall, MSIRUNMODE_ROLLBACK) != 0) {
    Common::AssertionFailed("MsiGetMode(hInstall, MSIRUNMODE_ROLLBACK) == 0", kUnit, __LINE__);
  }
  if (MsiGetMode(hInstall, MSIRUNMODE_COMMIT) != 0) {
    Common::AssertionFailed("MsiGetMode(hInstall, MSIRUNMODE_COMMIT) == 0", kUnit, __LINE__);
  }
  msi_api::log(hInstall, L"TAVRIX:HandleReboot: It's OK we are in custom action mode");
  if (!msi_api::reboot(hInstall)) return ERROR_SUCCESS;
  msi_api::log(hInstall, L"TAVRIX:HandleReboot: Reboot required.");
  msi_api::reboot(hInstall, false);
  MsiSetMode(hInstall, MSIRUNMODE_REBOOTATEND, TRUE);
  std::wstring marker_key = msi_api::kRunOnceKey;
  if (!Windows::IsWindows9xFamily()) {
    // Without a manufacturer the reboot key lies directly under "Software".
    const std::wstring name = msi_api::getprop(hInstall, L"Manufacturer");
    const std::wstring manufacturer = name.empty() ? std::wstring(L"Software") : L"Software\\" + name;
    marker_key = manufacturer + L"\\InstallReboot";
    TouchKey(manufacturer, REG_OPTION_NON_VOLATILE);
    TouchKey(marker_key, REG_OPTION_VOLATILE);
  }
  Common::RegistryKey key;
  if (Windows::LayerNT::Instance->RegCreateKeyExW(HKEY_LOCAL_MACHINE, marker_key.c_str(), 0, nullptr, 0,
                                                  KEY_SET_VALUE | Windows::GetWow64KeyFlag(), nullptr,
                                                  key.put(), nullptr) == ERROR_SUCCESS) {
    static constexpr wchar_t kOn[] = L"1";
    Windows::LayerNT::Instance->RegSetValueExW(key.get(), kRebootMarkerValue, 0, REG_SZ,
                                               reinterpret_cast<const BYTE*>(kOn), sizeof kOn);
  }
  return ERROR_SUCCESS;
}

}  // namespace Tavrix
