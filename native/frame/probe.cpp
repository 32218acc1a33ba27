// A DLL that shows the native build works end to end: a plain C export for LoadLibrary, and two installer
// custom actions (an immediate one that reads a property and hands it on as CustomActionData, and the
// deferred one that reads it), each writing what it saw into the installer log.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>

namespace {

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t probe[1] = L"";
  const UINT first = MsiGetPropertyW(install, name, probe, &size);
  if (first != ERROR_MORE_DATA) {
    return {};
  }
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) {
    return {};
  }
  value.resize(size);
  return value;
}

void Log(MSIHANDLE install, const std::wstring& text) {
  const MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, text.c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

}  // namespace

extern "C" int __cdecl FrameProbeAdd(int a, int b) {
  return a + b;
}

extern "C" UINT __stdcall FrameProbeImmediate(MSIHANDLE install) {
  const std::wstring value = Property(install, L"PROBE_VALUE");
  Log(install, L"FrameProbeImmediate: PROBE_VALUE=" + value);
  if (value.empty()) {
    return ERROR_INSTALL_FAILURE;
  }
  const std::wstring data = L"probe=" + value;
  return MsiSetPropertyW(install, L"FrameProbeDeferred", data.c_str()) == ERROR_SUCCESS
             ? ERROR_SUCCESS
             : ERROR_INSTALL_FAILURE;
}

extern "C" UINT __stdcall FrameProbeDeferred(MSIHANDLE install) {
  const std::wstring data = Property(install, L"CustomActionData");
  Log(install, L"FrameProbeDeferred: CustomActionData=" + data);
  return data.starts_with(L"probe=") ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}
