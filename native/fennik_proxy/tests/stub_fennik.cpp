// A stand-in for fennik in the proxy's tests: three of its entry names, answering 0, 1602 and 1603, each
// logging one line with a value of the library it imports (carried as the package's "schedule" row).
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>

extern "C" int __stdcall StubScheduleValue();

namespace {

UINT Log(MSIHANDLE install, const wchar_t* name, UINT result) {
  const std::wstring line =
      std::wstring(L"stub fennik: ") + name + L" " + std::to_wstring(StubScheduleValue());
  MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 1, line.c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
  return result;
}

}  // namespace

extern "C" UINT __stdcall EsxUseInstanceUuidInstall(MSIHANDLE install) {
  return Log(install, L"EsxUseInstanceUuidInstall", 0);
}
extern "C" UINT __stdcall DisableCancel(MSIHANDLE install) {
  return Log(install, L"DisableCancel", 1602);
}
extern "C" UINT __stdcall StopServices(MSIHANDLE install) {
  return Log(install, L"StopServices", 1603);
}
