#include "products/imager/disk_zone_extension.h"

#include <memory>

#include "common/assert.h"
#include "common/messages.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "winex/layer_nt.h"

namespace Imager {
namespace {

// The keys the uninstall removes below HKEY_CLASSES_ROOT, subkeys before the class key.
const wchar_t* const kClassSubkeys[] = {L"\\DefaultIcon", L"\\InprocServer32", L"\\ShellFolder"};

template <typename Char>
void AppendChars(std::vector<BYTE>& bytes, const Char* data, std::size_t count) {
  const BYTE* first = reinterpret_cast<const BYTE*>(data);
  bytes.insert(bytes.end(), first, first + count * sizeof(Char));
}

}  // namespace

DWORD RegistryValueType(const Common::RegValueData& value) {
  switch (value.index()) {
    case 0:
      return REG_SZ;
    case 1:
      return REG_MULTI_SZ;
    case 2:
      return REG_DWORD;
    case 3:
      return REG_QWORD;
    case 4:
      return REG_BINARY;
    default:
      COMMON_SAFE_ASSERT(!"Unknown value type");
      return REG_NONE;
  }
}

std::vector<BYTE> RegistryValueBytes(const Common::RegValueData& value) {
  std::vector<BYTE> bytes;
  if (const auto* text = std::get_if<std::wstring>(&value)) {
    AppendChars(bytes, text->c_str(), text->size() + 1);
  } else if (const auto* items = std::get_if<std::vector<std::wstring>>(&value)) {
    const std::wstring joined = Common::JoinMultiString(*items);
    AppendChars(bytes, joined.c_str(), joined.size() + 1);
  } else if (const auto* number = std::get_if<std::uint32_t>(&value)) {
    AppendChars(bytes, number, 1);
  } else if (const auto* wide = std::get_if<std::uint64_t>(&value)) {
    AppendChars(bytes, wide, 1);
  } else if (const auto* binary = std::get_if<std::vector<std::uint8_t>>(&value)) {
    bytes.assign(binary->begin(), binary->end());
  }
  return bytes;
}

std::vector<ShellExtensionRegistryEntry> ShellExtensionEntries(const std::wstring& dll_path) {
  const std::wstring base = kDiskZoneClassKey;
  const wchar_t* name = Common::GetMessageText(CustomActionFramework::Msg::DiskZoneDisplayName);
  return {{base, L"", std::wstring(name != nullptr ? name : L"")},
          {base + L"\\DefaultIcon", L"", dll_path + L",-201"},
          {base + L"\\InprocServer32", L"", dll_path},
          {base + L"\\InprocServer32", L"ThreadingModel", std::wstring(L"Apartment")},
          {base + L"\\ShellFolder", L"Attributes", std::uint32_t{kDiskZoneFolderAttributes}}};
}

LONG WriteShellExtensionEntry(HKEY root, const ShellExtensionRegistryEntry& entry, REGSAM view) {
  Windows::LayerNT& layer = *Windows::LayerNT::Instance;
  HKEY key = nullptr;
  LONG result = layer.RegCreateKeyExW(root, entry.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                                      &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  const std::vector<BYTE> bytes = RegistryValueBytes(entry.value);
  result = layer.RegSetValueExW(key, entry.name.c_str(), 0, RegistryValueType(entry.value), bytes.data(),
                                static_cast<DWORD>(bytes.size()));
  ::RegCloseKey(key);
  return result;
}

LONG DeleteShellExtensionKey(HKEY root, const std::wstring& key, REGSAM view) {
  return Windows::LayerNT::Instance->RegDeleteKeyExW(root, key.c_str(), view, 0);
}

void RegisterShellExtension(const std::wstring& dll_path, REGSAM view) {
  for (const ShellExtensionRegistryEntry& entry : ShellExtensionEntries(dll_path))
    WriteShellExtensionEntry(HKEY_CLASSES_ROOT, entry, view);
}

void UnregisterShellExtension(REGSAM view) {
  DeleteShellExtensionKey(HKEY_LOCAL_MACHINE, kDiskZoneNamespaceKey, view);
  for (const wchar_t* subkey : kClassSubkeys)
    DeleteShellExtensionKey(HKEY_CLASSES_ROOT, std::wstring(kDiskZoneClassKey) + subkey, view);
  DeleteShellExtensionKey(HKEY_CLASSES_ROOT, kDiskZoneClassKey, view);
}

UINT TesslornComponentPrepn(MSIHANDLE install) {
  std::wstring path32, path64;
  if (!msi_api::get_filepath(install, kDiskZoneFile, path32) ||
      !msi_api::get_filepath(install, kDiskZone64File, path64))
    return ERROR_INSTALL_FAILURE;
  const std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, kDiskZoneFamily));
  if (!data) return ERROR_INSTALL_FAILURE;
  if (!data->SetProperty(kDiskZonePathProperty, path32) || !data->SetProperty(kDiskZone64PathProperty, path64))
    return ERROR_INSTALL_FAILURE;
  return ERROR_SUCCESS;
}

UINT TesslornComponentInstall(MSIHANDLE install) {
  const std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, kDiskZoneFamily));
  if (!data) return ERROR_INSTALL_FAILURE;
  std::wstring path32, path64;
  if (!data->GetProperty(kDiskZonePathProperty, path32) || !data->GetProperty(kDiskZone64PathProperty, path64))
    return ERROR_INSTALL_FAILURE;
  RegisterShellExtension(path32, KEY_WOW64_32KEY);
  RegisterShellExtension(path64, KEY_WOW64_64KEY);
  return ERROR_SUCCESS;
}

UINT TesslornComponentUninstall(MSIHANDLE) {
  try {
    UnregisterShellExtension(KEY_WOW64_32KEY);
    UnregisterShellExtension(KEY_WOW64_64KEY);
  } catch (...) {
  }
  return ERROR_SUCCESS;
}

}  // namespace Imager
