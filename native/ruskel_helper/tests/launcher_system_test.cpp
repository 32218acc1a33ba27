// The launcher images run as the system would start them: the probe image (a probe program as the uninstaller
// entry), an image without the entry and one whose entry is a text. Each run marks its copy in the machine's
// PendingFileRenameOperations, so the program takes the lock wine_system.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ruskel_helper/launcher.h"
#include "testing/child_run.h"
#include "testing/folders.h"

namespace RuskelHelper {
namespace {

using native_testing::ProgramFolder;
using native_testing::TempFolder;

constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring Lower(std::wstring text) {
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The files marked for deletion at the next restart (source paths without the "\??\" prefix, lower-cased).
std::vector<std::wstring> PendingDeletions() {
  std::vector<std::wstring> paths;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return paths;
  DWORD type = 0;
  DWORD size = 0;
  std::vector<wchar_t> data;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_MULTI_SZ) {
    data.resize(size / sizeof(wchar_t) + 2);
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                     &size);
  }
  RegCloseKey(key);
  std::vector<std::wstring> strings;
  for (const wchar_t* at = data.data(); !data.empty() && at < data.data() + size / sizeof(wchar_t);) {
    const std::wstring text(at);
    strings.push_back(text);
    at += text.size() + 1;
  }
  for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
    if (!strings[i + 1].empty()) continue;
    std::wstring source = strings[i];
    if (source.rfind(L"\\??\\", 0) == 0) source.erase(0, 4);
    paths.push_back(Lower(source));
  }
  return paths;
}

bool IsPending(const std::wstring& path) {
  const std::vector<std::wstring> pending = PendingDeletions();
  return std::find(pending.begin(), pending.end(), Lower(path)) != pending.end();
}

class Variable {
 public:
  Variable(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t old[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, old, 1024);
    had_ = length > 0 && length < 1024;
    old_.assign(old, had_ ? length : 0);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~Variable() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const wchar_t* name_;
  bool had_ = false;
  std::wstring old_;
};

// Runs an image of the build's folder with the arguments; its exit code.
DWORD RunImage(const wchar_t* image, const std::vector<std::wstring>& arguments) {
  std::wstring command = QuoteArgument(ProgramFolder() + L"\\" + image);
  for (const std::wstring& argument : arguments) command += L" " + QuoteArgument(argument);
  return native_testing::RunProgram(command);
}

struct ProbeReport {
  std::wstring command_line;
  std::vector<std::wstring> arguments;
  std::wstring path;
  DWORD pid = 0;
};

// The probe's report once its file is there (at most 30 seconds), else an empty report.
ProbeReport WaitForProbe(const std::wstring& out) {
  ProbeReport report;
  std::string bytes;
  for (int i = 0; i < 600 && (bytes = native_testing::ReadAll(out)).empty(); ++i) Sleep(50);
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  std::vector<std::wstring> lines;
  for (std::size_t start = 0, end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (lines.size() < 4) return report;
  report.command_line = lines[0];
  const std::size_t count = std::stoul(lines[1]);
  if (lines.size() != count + 4) return report;
  report.arguments.assign(lines.begin() + 2, lines.begin() + 2 + count);
  report.path = lines[count + 2];
  report.pid = std::stoul(lines[count + 3]);
  return report;
}

std::wstring ProbeOut(const wchar_t* name) {
  const std::wstring out = TempFolder() + L"\\" + name;
  DeleteFileW(out.c_str());
  return out;
}

TEST(Launcher, StartsTheUninstallerCopyWithItsOwnArgumentsAndMarksItForDeletion) {
  const std::vector<std::vector<std::wstring>> cases = {
      {},
      {L"--quiet", L"--log-dir=C:\\Logs"},
      {L"b c"},
      {L"--log-dir=C:\\Logs\\", L"--quiet"},
      {L"x\"y"},
      {L"", L"after empty"},
      {L"\\\\server\\share\\"},
      {L"--language=\u0440\u0443", L"\u00dcber \u4e2d\u6587"},
  };
  std::vector<std::wstring> copies;
  for (const std::vector<std::wstring>& arguments : cases) {
    const std::wstring out = ProbeOut(L"ruskel_helper_probe.txt");
    const Variable variable(L"RUSKEL_HELPER_PROBE_OUT", out);
    ASSERT_EQ(RunImage(L"ruskel_helper_probe_image.exe", arguments), 0u);
    const ProbeReport report = WaitForProbe(out);
    EXPECT_EQ(report.arguments, arguments) << std::string(report.command_line.begin(), report.command_line.end());
    const std::wstring folder = report.path.substr(0, report.path.find_last_of(L'\\') + 1);
    EXPECT_EQ(report.path, folder + kUninstallerEntry);
    ASSERT_GT(folder.size(), 37u);  // "<temp>\<GUID>\"
    EXPECT_EQ(Lower(folder.substr(0, folder.size() - 37)), Lower(TempFolder() + L"\\"));
    EXPECT_TRUE(IsPending(report.path));
    copies.push_back(report.path);
    DeleteFileW(out.c_str());
  }
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(std::unique(copies.begin(), copies.end()), copies.end());  // a fresh folder for each run
}

std::size_t PendingCopies() {
  const std::vector<std::wstring> pending = PendingDeletions();
  const std::wstring suffix = Lower(std::wstring(L"\\") + kUninstallerEntry);
  return std::count_if(pending.begin(), pending.end(), [&](const std::wstring& path) {
    return path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  });
}

TEST(Launcher, FailuresExitWithOneAndScheduleOnlyAWrittenCopy) {
  const std::wstring out = ProbeOut(L"ruskel_helper_failure.txt");
  const Variable variable(L"RUSKEL_HELPER_PROBE_OUT", out);
  // No entry: nothing written, started or scheduled.
  std::size_t before = PendingCopies();
  EXPECT_EQ(RunImage(L"ruskel_helper_empty_image.exe", {L"--quiet"}), 1u);
  EXPECT_EQ(PendingCopies(), before);
  // An entry that is no program: the start fails, the copy is still scheduled.
  EXPECT_EQ(RunImage(L"ruskel_helper_text_image.exe", {L"--quiet"}), 1u);
  EXPECT_EQ(PendingCopies(), before + 1);
  // A temporary folder that is a file.
  const std::wstring file = TempFolder() + L"\\ruskel_helper_not_a_folder";
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  CloseHandle(handle);
  {
    const Variable tmp(L"TMP", file);
    const Variable temp(L"TEMP", file);
    before = PendingCopies();
    EXPECT_EQ(RunImage(L"ruskel_helper_probe_image.exe", {L"--quiet"}), 1u);
    EXPECT_EQ(PendingCopies(), before);
  }
  DeleteFileW(file.c_str());
  EXPECT_FALSE(Exists(out));  // the probe never ran
}

TEST(Launcher, TheCopyInUseStaysAndGoesAtTheNextRestart) {
  const std::wstring out = ProbeOut(L"ruskel_helper_held.txt");
  const Variable variable(L"RUSKEL_HELPER_PROBE_OUT", out);
  const Variable hold(L"RUSKEL_HELPER_PROBE_HOLD", L"ruskel_helper_probe_release");
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"ruskel_helper_probe_release");
  ASSERT_NE(release, nullptr);
  ASSERT_EQ(RunImage(L"ruskel_helper_probe_image.exe", {L"--quiet"}), 0u);
  const ProbeReport report = WaitForProbe(out);
  ASSERT_NE(report.pid, 0u);
  // The launcher has ended; the running copy kept itself and its folder.
  EXPECT_TRUE(Exists(report.path));
  EXPECT_TRUE(IsPending(report.path));
  HANDLE probe = OpenProcess(SYNCHRONIZE, FALSE, report.pid);
  SetEvent(release);
  if (probe != nullptr) {
    EXPECT_EQ(WaitForSingleObject(probe, 30000), WAIT_OBJECT_0);
    CloseHandle(probe);
  }
  CloseHandle(release);
  EXPECT_TRUE(Exists(report.path));
  // The restart carries out the pending deletions.
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_EQ(native_testing::RunProgram(QuoteArgument(std::wstring(system) + L"\\wineboot.exe") + L" -r"), 0u);
  EXPECT_FALSE(Exists(report.path));
  EXPECT_FALSE(IsPending(report.path));
  DeleteFileW(out.c_str());
}

// Whether a process runs the image of that file name.
bool Running(const wchar_t* image) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    found = _wcsicmp(entry.szExeFile, image) == 0;
  }
  CloseHandle(snapshot);
  return found;
}

// The delivered launcher with the real uninstaller: its quiet status run writes the status document
// (C:\ruskel_helper_status.json, read again by python3's json on the Linux side), its copy goes at the restart.
TEST(Launcher, TheDeliveredLauncherRunsTheRealUninstallerQuietly) {
  const std::wstring status = L"C:\\ruskel_helper_status.json";
  const std::wstring logs = TempFolder() + L"\\ruskel_helper_deliverable_logs";
  DeleteFileW(status.c_str());
  const std::vector<std::wstring> before = PendingDeletions();
  ASSERT_EQ(RunImage(L"ruskel_helper.exe", {L"--quiet", L"--status=" + status, L"--log-dir=" + logs}), 0u);
  std::string document;
  for (int i = 0; i < 1200 && (document = native_testing::ReadAll(status)).empty(); ++i) Sleep(50);
  EXPECT_NE(document.find("\"components\""), std::string::npos) << document;
  // The copy started is the one newly marked for deletion.
  std::vector<std::wstring> added;
  for (const std::wstring& path : PendingDeletions()) {
    if (std::find(before.begin(), before.end(), path) == before.end()) added.push_back(path);
  }
  ASSERT_EQ(added.size(), 1u);
  const std::wstring suffix = Lower(std::wstring(L"\\") + kUninstallerEntry);
  ASSERT_TRUE(added[0].ends_with(suffix)) << std::string(added[0].begin(), added[0].end());
  for (int i = 0; i < 600 && Running(kUninstallerEntry); ++i) Sleep(50);
  EXPECT_FALSE(Running(kUninstallerEntry));
  EXPECT_TRUE(Exists(added[0]));
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_EQ(native_testing::RunProgram(QuoteArgument(std::wstring(system) + L"\\wineboot.exe") + L" -r"), 0u);
  EXPECT_FALSE(Exists(added[0]));
  EXPECT_FALSE(IsPending(added[0]));
}

}  // namespace
}  // namespace RuskelHelper
