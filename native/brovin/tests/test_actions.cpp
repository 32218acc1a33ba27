// The test custom actions beside brovin's in its test packages (32-bit, no core):
// - ReportProperties (immediate): logs "probe: <name> = [<value>]" for each name of the property
//   PROBE_PROPERTIES (separated by ";").
// - StoreProbe (deferred): CustomActionData "<store value>;<copy to>;<result>", the store value being the file's
//   path up to its first "|": logs "probe: store [<file>] exists=<0|1>", copies the file to <copy to> when that is not empty, and returns <result> (0 when empty).
// - RebootProbe (deferred): asks for a reboot the way earlier actions do, with the value
//   "*___MsiRebootRequired___" under HKLM's RunOnce key (64-bit view).
// - RemovalA, RemovalB (immediate, run by MsiDoAction): log "probe: removal <A|B> <feature>=<requested state>
//   ..." for the features named by PROBE_FEATURES and return the number in REMOVAL_<A|B>_RESULT.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  wchar_t empty[1] = {0};
  DWORD size = 0;
  MsiGetPropertyW(install, name, empty, &size);
  std::vector<wchar_t> value(size + 1, 0);
  size += 1;
  MsiGetPropertyW(install, name, value.data(), &size);
  return value.data();
}

void Log(MSIHANDLE install, const std::wstring& text) {
  const MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 1, text.c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

std::vector<std::wstring> Split(const std::wstring& text) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(L';', start);
    parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

extern "C" UINT WINAPI ReportProperties(MSIHANDLE install) {
  for (const std::wstring& name : Split(Property(install, L"PROBE_PROPERTIES"))) {
    if (!name.empty()) Log(install, L"probe: " + name + L" = [" + Property(install, name.c_str()) + L"]");
  }
  return ERROR_SUCCESS;
}

extern "C" UINT WINAPI StoreProbe(MSIHANDLE install) {
  std::vector<std::wstring> parts = Split(Property(install, L"CustomActionData"));
  parts.resize(3);
  parts[0] = parts[0].substr(0, parts[0].find(L'|'));
  const bool exists = GetFileAttributesW(parts[0].c_str()) != INVALID_FILE_ATTRIBUTES;
  Log(install, L"probe: store [" + parts[0] + L"] exists=" + (exists ? L"1" : L"0"));
  if (exists && !parts[1].empty()) CopyFileW(parts[0].c_str(), parts[1].c_str(), FALSE);
  return parts[2].empty() ? ERROR_SUCCESS : static_cast<UINT>(std::wcstoul(parts[2].c_str(), nullptr, 10));
}

extern "C" UINT WINAPI RebootProbe(MSIHANDLE) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return ERROR_INSTALL_FAILURE;
  }
  const LONG result = RegSetValueExW(key, L"*___MsiRebootRequired___", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

namespace {

UINT Removal(MSIHANDLE install, const std::wstring& name) {
  std::wstring line = L"probe: removal " + name;
  for (const std::wstring& feature : Split(Property(install, L"PROBE_FEATURES"))) {
    if (feature.empty()) continue;
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
    INSTALLSTATE requested = INSTALLSTATE_UNKNOWN;
    MsiGetFeatureStateW(install, feature.c_str(), &installed, &requested);
    line += L" " + feature + L"=" + std::to_wstring(static_cast<int>(requested));
  }
  Log(install, line);
  const std::wstring result = Property(install, (L"REMOVAL_" + name + L"_RESULT").c_str());
  return static_cast<UINT>(std::wcstoul(result.c_str(), nullptr, 10));
}

}  // namespace

extern "C" UINT WINAPI RemovalA(MSIHANDLE install) { return Removal(install, L"A"); }
extern "C" UINT WINAPI RemovalB(MSIHANDLE install) { return Removal(install, L"B"); }
