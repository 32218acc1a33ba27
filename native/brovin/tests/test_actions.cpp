// The test custom actions beside brovin's in its test packages (32-bit, no core):
// - ReportProperties (immediate): logs "probe: <name> = [<value>]" for each name of the property
//   PROBE_PROPERTIES (separated by ";").
// - StoreProbe (deferred): CustomActionData "<store file>;<copy to>;<result>": logs "probe: store [<file>]
//   exists=<0|1>", copies the file to <copy to> when that is not empty, and returns <result> (0 when empty).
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
  const bool exists = GetFileAttributesW(parts[0].c_str()) != INVALID_FILE_ATTRIBUTES;
  Log(install, L"probe: store [" + parts[0] + L"] exists=" + (exists ? L"1" : L"0"));
  if (exists && !parts[1].empty()) CopyFileW(parts[0].c_str(), parts[1].c_str(), FALSE);
  return parts[2].empty() ? ERROR_SUCCESS : static_cast<UINT>(std::wcstoul(parts[2].c_str(), nullptr, 10));
}
