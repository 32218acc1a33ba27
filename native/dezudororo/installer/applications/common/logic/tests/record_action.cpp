// The custom action of the uninstaller's test packages, run when the package is removed: appends the
// properties it receives (one "NAME=value" line each, UTF-8) to C:\ruskel_action\received.txt, reports
// progress (so that a cancel request is answered), sends the reports of C:\ruskel_action\reports.txt (one a
// line, answers appended to answers.txt as "<kind>=<answer>"), and ends as C:\ruskel_action\result.txt asks:
// "1603" fails, "3010" asks for a reboot at the end, anything else succeeds.
//
// Report lines: "u <text>" files in use, "s <text>" services, "e <text>" an error with retry and cancel,
// "w <text>" a warning with retry and cancel, "a <kind> <caption>|<text>" a question,
// "h" holding (progress every 50 ms; holding.txt written) until release.txt appears or
// the progress is answered with a cancel, which ends the action as cancelled.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <string>

#include "common/text.h"
#include "inst_supp/msi_supp/serialized_object.h"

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

std::string ReadAll(const char* path) {
  std::string text;
  if (FILE* file = std::fopen(path, "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

void Append(const char* path, const std::string& line) {
  if (FILE* file = std::fopen(path, "ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

int Send(MSIHANDLE session, INSTALLMESSAGE kind, const std::wstring& text) {
  MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, text.c_str());
  const int answer = MsiProcessMessage(session, kind, record);
  MsiCloseHandle(record);
  return answer;
}

int SendNumbers(MSIHANDLE session, INSTALLMESSAGE kind, int first, int second) {
  MSIHANDLE record = MsiCreateRecord(3);
  MsiRecordSetInteger(record, 1, first);
  MsiRecordSetInteger(record, 2, second);
  MsiRecordSetInteger(record, 3, 0);
  const int answer = MsiProcessMessage(session, kind, record);
  MsiCloseHandle(record);
  return answer;
}

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Progress every 50 ms until released (at most a minute); false when the progress was cancelled.
bool Hold(MSIHANDLE session) {
  Append("C:\\ruskel_action\\holding.txt", "holding\n");
  for (int i = 0; i < 1200 && !Exists(L"C:\\ruskel_action\\release.txt"); ++i) {
    if (SendNumbers(session, INSTALLMESSAGE_PROGRESS, 2, 0) == IDCANCEL) return false;
    Sleep(50);
  }
  return true;
}

// Sends each report line; false when a hold was cancelled.
bool SendReports(MSIHANDLE session) {
  const std::string reports = ReadAll("C:\\ruskel_action\\reports.txt");
  for (std::size_t start = 0, end; start < reports.size(); start = end + 1) {
    end = reports.find('\n', start);
    if (end == std::string::npos) end = reports.size();
    const std::string line = reports.substr(start, end - start);
    if (line.empty()) continue;
    const std::wstring text = line.size() > 2 ? Common::Utf8ToWide(line.substr(2)) : std::wstring();
    int answer = 0;
    switch (line[0]) {
      case 'u':
        answer = Send(session, INSTALLMESSAGE_INFO, msi_supp::MakeMessageMarker(msi_supp::kFilesInUse, text));
        break;
      case 's':
        answer = Send(session, INSTALLMESSAGE_INFO, msi_supp::MakeMessageMarker(msi_supp::kRequireServices, text));
        break;
      case 'e':
        answer = Send(session, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_RETRYCANCEL), text);
        break;
      case 'w':
        answer = Send(session, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_WARNING | MB_RETRYCANCEL), text);
        break;
      case 'a': {
        const std::size_t blank = text.find(L' ');
        const std::size_t bar = text.find(L'|');
        msi_supp::InteractionRequest request{text.substr(blank + 1, bar - blank - 1), text.substr(bar + 1),
                                             _wtoi(text.substr(0, blank).c_str())};
        answer = Send(session, INSTALLMESSAGE_INFO, msi_supp::MakeInteractionMarker(request));
        break;
      }
      case 'h':
        if (!Hold(session)) {
          Append("C:\\ruskel_action\\answers.txt", "h=cancel\n");
          return false;
        }
        answer = 1;
        break;
      default:
        continue;
    }
    Append("C:\\ruskel_action\\answers.txt", std::string(1, line[0]) + "=" + std::to_string(answer) + "\n");
  }
  return true;
}

std::string Requested() { return ReadAll("C:\\ruskel_action\\result.txt"); }

}  // namespace

extern "C" UINT __stdcall RecordProperties(MSIHANDLE session) {
  CreateDirectoryW(L"C:\\ruskel_action", nullptr);
  if (FILE* file = std::fopen("C:\\ruskel_action\\received.txt", "ab")) {
    for (const wchar_t* name : kNames) {
      const std::string line = Common::WideToUtf8(name) + "=" + Common::WideToUtf8(Property(session, name)) + "\n";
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
  if (!SendReports(session)) return ERROR_INSTALL_USEREXIT;
  const std::string requested = Requested();
  if (requested.rfind("1603", 0) == 0) return ERROR_INSTALL_FAILURE;
  if (requested.rfind("3010", 0) == 0) MsiSetMode(session, MSIRUNMODE_REBOOTATEND, TRUE);
  return ERROR_SUCCESS;
}
