// The disk-zone shell extension component: the shell folder that shows the protected disk zone under This PC,
// registered as a COM class for the 32-bit library in the 32-bit registry view and for the 64-bit library in
// the 64-bit view, and removed from both.
//
//   UINT result = Imager::TesslornComponentPrepn(install);   // immediate: both library paths
//   result = Imager::TesslornComponentInstall(install);      // deferred: 0, or 1603 when a path is missing
//
// The exports write no log lines; registry failures are ignored.
#pragma once

#include <windows.h>

#include <msi.h>

#include <string>
#include <vector>

#include "common/registry/registry.h"

namespace Imager {

inline constexpr GUID kDiskZoneFamily = {
    0x537ED90C, 0x7A39, 0x43CC, {0x9B, 0x7E, 0x5F, 0xB1, 0xE6, 0xD7, 0xAC, 0x28}};
inline constexpr wchar_t kDiskZonePathProperty[] = L"TESSLORNShellExtensionPath";
inline constexpr wchar_t kDiskZone64PathProperty[] = L"TESSLORNShellExtension64Path";
inline constexpr wchar_t kDiskZoneFile[] = L"TESSLORNShellExtension.dll";
inline constexpr wchar_t kDiskZone64File[] = L"TESSLORNShellExtension64.dll";
inline constexpr wchar_t kDiskZoneClassKey[] = L"CLSID\\{7FD02A56-EC7F-40A5-B5EC-EBF05C35EFDD}";
inline constexpr wchar_t kDiskZoneNamespaceKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\"
    L"{7FD02A56-EC7F-40A5-B5EC-EBF05C35EFDD}";
inline constexpr DWORD kDiskZoneFolderAttributes = 0x28000000;  // SFGAO_FOLDER | SFGAO_BROWSABLE

// One value to write: the key below the root, the value's name (empty: the default value) and its data.
struct ShellExtensionRegistryEntry {
  std::wstring key;
  std::wstring name;
  Common::RegValueData value;
};

// The registry type of the value's kind; a raw value is a programming error (asserted, REG_NONE).
DWORD RegistryValueType(const Common::RegValueData& value);
// The value's bytes as the registry stores them (texts with their terminating zero).
std::vector<BYTE> RegistryValueBytes(const Common::RegValueData& value);

// The five entries of the class for that library, in writing order.
std::vector<ShellExtensionRegistryEntry> ShellExtensionEntries(const std::wstring& dll_path);
// view: KEY_WOW64_32KEY or KEY_WOW64_64KEY. Results are ignored.
void RegisterShellExtension(const std::wstring& dll_path, REGSAM view);
void UnregisterShellExtension(REGSAM view);
// Create the key (KEY_SET_VALUE with the view), set the value, close; the value's result.
LONG WriteShellExtensionEntry(HKEY root, const ShellExtensionRegistryEntry& entry, REGSAM view);
// RegDeleteKeyExW with the view (RegDeleteKeyW where the system has no such function).
LONG DeleteShellExtensionKey(HKEY root, const std::wstring& key, REGSAM view);

UINT TesslornComponentPrepn(MSIHANDLE install);
UINT TesslornComponentInstall(MSIHANDLE install);
UINT TesslornComponentUninstall(MSIHANDLE install);

}  // namespace Imager
