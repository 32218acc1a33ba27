#include "products/imager/nubrett_extension.h"

#include <memory>
#include <string>

#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "winex/layer_nt.h"
#include "winex/registry.h"

namespace Imager {
namespace detail {
NarrowRegistryCalls g_narrow_registry_calls = {&RegSetValueExA};
}  // namespace detail

namespace {

constexpr char kApartment[] = "Apartment";  // 10 bytes with the terminating zero

// An open key of the 64-bit view, closed when it goes.
class CreatedKey {
 public:
  explicit CreatedKey(const std::wstring& path) {
    result_ = Windows::LayerNT::Instance->RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0,
                                                          KEY_SET_VALUE | Windows::Registry::View64Flag(),
                                                          nullptr, &key_, nullptr);
  }
  ~CreatedKey() {
    if (result_ == ERROR_SUCCESS) ::RegCloseKey(key_);
  }
  CreatedKey(const CreatedKey&) = delete;
  CreatedKey& operator=(const CreatedKey&) = delete;
  bool ok() const { return result_ == ERROR_SUCCESS; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  LONG result_ = ERROR_INVALID_HANDLE;
};

UINT Failed(MSIHANDLE install, const wchar_t* line) {
  msi_api::log(install, std::wstring(L"TAVRIX:NubrettInstall: ") + line);
  return ERROR_INSTALL_FAILURE;
}

constexpr wchar_t kCreateFailed[] = L"Failed to create registry key for COM-Server.";

UINT RegisterClass(MSIHANDLE install, const wchar_t* clsid, const std::wstring& path) {
  const CreatedKey key(std::wstring(L"CLSID\\") + clsid + L"\\InProcServer32");
  if (!key.ok()) return Failed(install, kCreateFailed);
  if (Windows::LayerNT::Instance->RegSetValueExW(key.get(), nullptr, 0, REG_SZ,
                                                 reinterpret_cast<const BYTE*>(path.c_str()),
                                                 static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))))
    return Failed(install, L"Failed to set path to the COM-Server.");
  if (detail::g_narrow_registry_calls.set_value(key.get(), "ThreadingModel", 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(kApartment), sizeof kApartment))
    return Failed(install, L"Failed to set model for the COM-Server.");
  return ERROR_SUCCESS;
}

void LogDeletion(MSIHANDLE install, const wchar_t* format, const std::wstring& path) {
  const LONG result = Windows::LayerNT::Instance->RegDeleteKeyExW(HKEY_CLASSES_ROOT, path.c_str(),
                                                                  Windows::Registry::View64Flag(), 0);
  msi_api::logf(install, format, static_cast<int>(result));
}

}  // namespace

UINT NubrettPrepn(MSIHANDLE install) {
  std::wstring path;
  if (!msi_api::get_filepath(install, kNubrettFile, path)) return ERROR_INSTALL_FAILURE;
  const std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, kNubrettFamily));
  return data && data->SetProperty(kNubrettPathProperty, path) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

UINT NubrettInstall(MSIHANDLE install) {
  const std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, kNubrettFamily));
  std::wstring path;
  if (!data || !data->GetProperty(kNubrettPathProperty, path)) return ERROR_INSTALL_FAILURE;
  for (const wchar_t* clsid : kNubrettClasses) {
    if (const UINT result = RegisterClass(install, clsid, path)) return result;
  }
  const std::wstring folder = std::wstring(L"CLSID\\") + kNubrettFolderClass;
  if (!CreatedKey(folder + L"\\Implemented Categories\\" + kNubrettCategory).ok())
    return Failed(install, kCreateFailed);
  {
    const CreatedKey shell_folder(folder + L"\\ShellFolder");
    if (!shell_folder.ok()) return Failed(install, kCreateFailed);
    const DWORD attributes = kNubrettFolderAttributes;
    if (Windows::LayerNT::Instance->RegSetValueExW(shell_folder.get(), L"Attributes", 0, REG_DWORD,
                                                   reinterpret_cast<const BYTE*>(&attributes),
                                                   sizeof attributes))
      return Failed(install, L"Failed to set attributes for the COM-Server.");
  }
  if (!CreatedKey(kNubrettAppIdKey).ok()) return Failed(install, L"Failed to create appid registry key.");
  return ERROR_SUCCESS;
}

UINT NubrettUninstall(MSIHANDLE install) {
  try {
    msi_api::log(install, L"TAVRIX:NubrettUninstall: Execution started.");
    for (const wchar_t* clsid : kNubrettClasses) {
      const std::wstring key = std::wstring(L"CLSID\\") + clsid;
      LogDeletion(install, L"TAVRIX:NubrettUninstall: COM-Server key deleted - %d.", key + L"\\InProcServer32");
      // What the install made below the class key goes first: a key is deleted only without subkeys.
      if (std::wstring(clsid) == kNubrettFolderClass) {
        for (const std::wstring& below : {key + L"\\Implemented Categories\\" + kNubrettCategory,
                                          key + L"\\Implemented Categories", key + L"\\ShellFolder"})
          Windows::LayerNT::Instance->RegDeleteKeyExW(HKEY_CLASSES_ROOT, below.c_str(),
                                                      Windows::Registry::View64Flag(), 0);
      }
      LogDeletion(install, L"TAVRIX:NubrettUninstall: CLSID key deleted - %d.", key);
    }
    LogDeletion(install, L"TAVRIX:NubrettUninstall: AppID key deleted - %d.", kNubrettAppIdKey);
    msi_api::log(install, L"TAVRIX:NubrettUninstall: Execution completed.");
  } catch (...) {
  }
  return ERROR_SUCCESS;
}

}  // namespace Imager
