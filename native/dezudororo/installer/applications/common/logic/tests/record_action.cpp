// The custom action of the uninstaller's test packages, run when the package is removed: appends the
// properties it receives (one "NAME=value" line each, UTF-8) to C:\ruskel_action\received.txt, reports
// progress (so that a cancel request is answered), and ends as C:\ruskel_action\result.txt asks: "1603" fails,
// "3010" asks for a reboot at the end, anything else succeeds.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <string>

namespace {

constexpr const wchar_t* kNames[] = {L"ANTI_TAMPER_PASSWORD", L"MsiHiddenProperties", L"REGISTRATION_ADDRESS",
                                     L"REGISTRATION_TENANT", L"REBOOT", L"ProductCode"};

std::wstring Property(MSIHANDLE session, const wchar_t* name) {
  DWORD size = 0;
  wchar_t empty[1] = {};
  if (MsiGetPropertyW(session, name, empty, &size) != ERROR_MORE_DATA) return std::wstring();
  std::wstring value(size + 1, L'\0');
  size += 1;
  MsiGetPropertyW(session, name, value.data(), &size);
  value.resize(size);
  return value;
}

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string Requested() {
  char text[16] = {};
  if (FILE* file = std::fopen("C:\\ruskel_action\\result.txt", "rb")) {
    std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
  }
  return text;
}

}  // namespace

extern "C" UINT __stdcall RecordProperties(MSIHANDLE session) {
  CreateDirectoryW(L"C:\\ruskel_action", nullptr);
  if (FILE* file = std::fopen("C:\\ruskel_action\\received.txt", "ab")) {
    for (const wchar_t* name : kNames) {
      const std::string line = Utf8(name) + "=" + Utf8(Property(session, name)) + "\n";
      std::fwrite(line.data(), 1, line.size(), file);
    }
    std::fclose(file);
  }
  MSIHANDLE record = MsiCreateRecord(3);
  MsiRecordSetInteger(record, 1, 0);  // reset: 10 ticks forward
  MsiRecordSetInteger(record, 2, 10);
  MsiRecordSetInteger(record, 3, 0);
  const int answer = MsiProcessMessage(session, INSTALLMESSAGE_PROGRESS, record);
  MsiCloseHandle(record);
  if (answer == IDCANCEL) return ERROR_INSTALL_USEREXIT;
  const std::string requested = Requested();
  if (requested.rfind("1603", 0) == 0) return ERROR_INSTALL_FAILURE;
  if (requested.rfind("3010", 0) == 0) MsiSetMode(session, MSIRUNMODE_REBOOTATEND, TRUE);
  return ERROR_SUCCESS;
}
