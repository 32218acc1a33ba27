// ruskel.exe started as a user starts it: the quiet front end with its log (banner, environment lines,
// languages, masking), the start-up failure of a package without "libssl-name", a refused log folder, and
// removals and status documents over Wine's installer with the uninstall model's test packages. The package
// runs and the saved language change the whole prefix: lock wine_system.
#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>
#include <psapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dezudororo/installer/domain/system/windows/tests/installed_packages.h"
#include "testing/folders.h"

namespace {

using native_testing::ProgramFolder;
using native_testing::TempFolder;

constexpr wchar_t kTessavinCode[] = L"{A3C5E7F9-1B2D-4F6A-8C0E-2A4C6E8A0B01}";
constexpr wchar_t kGlobalKey[] = L"SOFTWARE\\Quenlor\\Global";

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Utf8(const std::wstring& text) {
  std::string out(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(),
                      static_cast<int>(out.size()), nullptr, nullptr);
  return out;
}

// The program of the build folder with the arguments; its whole exit code.
DWORD RunProgram(const wchar_t* program, const std::wstring& arguments, DWORD timeout = 120000) {
  std::wstring command = L"\"" + ProgramFolder() + L"\\" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 0xDEAD;
  }
  DWORD code = 0xDEAD;
  if (WaitForSingleObject(process.hProcess, timeout) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  else TerminateProcess(process.hProcess, 0xDEAD);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

std::vector<std::string> LogLines(const std::wstring& folder) {
  std::istringstream text(native_testing::ReadAll(folder + L"\\bootstrapper.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The lines that hold each text, in order; the index of the first line of each, or -1.
std::vector<int> Positions(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
  std::vector<int> found;
  for (const std::string& text : texts) {
    int at = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) {
        at = static_cast<int>(i);
        break;
      }
    }
    found.push_back(at);
  }
  return found;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// A fresh log folder of this run that does not exist yet.
std::wstring LogFolder(const wchar_t* name) {
  const std::wstring folder = TempFolder() + L"\\ruskel_program_" + name;
  return folder;
}

void RemoveFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveFolder(folder + L"\\" + name);
      else DeleteFileW((folder + L"\\" + name).c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

class SavedLanguage {
 public:
  ~SavedLanguage() { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kGlobalKey, L"language"); }
  void Set(const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kGlobalKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"language", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
};

TEST(RuskelProgram, TheQuietHelpRunWritesTheBannerAndTheEnvironment) {
  const std::wstring folder = LogFolder(L"help");
  RemoveFolder(folder);
  const std::wstring arguments = L"--quiet --help --log-dir=\"" + folder +
                                 L"\" --reg-password=s3cret \"--auth-key=a b\" --access-token hidden1 --plain=kept";
  EXPECT_EQ(RunProgram(L"ruskel.exe", arguments), 0u);
  const std::vector<std::string> lines = LogLines(folder);
  const std::vector<int> at =
      Positions(lines, {"+-------------------+", "|       Start       |",
                        "Executable file: '" + Utf8(ProgramFolder()) + "\\ruskel.exe', v.18.1.41198",
                        "Command line parameters: '--quiet --help --log-dir=\"" + Utf8(folder) +
                            "\" --reg-password=***** --auth-key=***** --access-token ***** --plain=kept'",
                        "Logs directory: '" + Utf8(folder) + "'", "Current user: '", "Current user's groups: '",
                        "Language: 'en'", "--log-dir"});
  for (std::size_t i = 0; i < at.size(); ++i) EXPECT_GE(at[i], 0) << i << "\n" << Joined(lines);
  for (std::size_t i = 1; i + 1 < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << i;
  for (const char* secret : {"s3cret", "a b", "hidden1"}) {
    EXPECT_EQ(Joined(lines).find(secret), std::string::npos) << secret;
  }
  RemoveFolder(folder);
}

// The run's folders under <common application data>\Ostrivane\InstallationLogs.
std::vector<std::wstring> DefaultLogFolders() {
  wchar_t common[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common);
  const std::wstring root = std::wstring(common) + L"\\Ostrivane\\InstallationLogs";
  std::vector<std::wstring> folders;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((root + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return folders;
  do {
    if (entry.cFileName[0] != L'.') folders.push_back(root + L"\\" + entry.cFileName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return folders;
}

TEST(RuskelProgram, WithoutALogFolderTheRunLogsIntoAFreshDefaultOne) {
  const std::vector<std::wstring> before = DefaultLogFolders();
  Sleep(1100);  // folders are named by the second
  EXPECT_EQ(RunProgram(L"ruskel.exe", L"--quiet --help"), 0u);
  std::vector<std::wstring> made = DefaultLogFolders();
  for (const std::wstring& old : before) made.erase(std::remove(made.begin(), made.end(), old), made.end());
  // This run's folder among those made meanwhile (other programs may make theirs).
  int found = 0;
  for (const std::wstring& folder : made) {
    const std::vector<int> at = Positions(LogLines(folder), {"Command line parameters: '--quiet --help'",
                                                             "Logs directory: '" + Utf8(folder) + "'"});
    if (at[0] < 0) continue;
    ++found;
    EXPECT_GE(at[1], 0) << Joined(LogLines(folder));
    RemoveFolder(folder);
  }
  EXPECT_EQ(found, 1);
}

TEST(RuskelProgram, StartUpFailuresAndARefusedLogFolder) {
  const std::wstring folder = LogFolder(L"broken");
  RemoveFolder(folder);
  // No "libssl-name" in resource.xml: -1 before anything is logged.
  EXPECT_EQ(RunProgram(L"ruskel_no_libssl.exe", L"--quiet --help --log-dir=\"" + folder + L"\""), 0xFFFFFFFFu);
  EXPECT_FALSE(Exists(folder));
  EXPECT_EQ(RunProgram(L"ruskel.exe", L"--quiet --help --log-dir=\"C:\\bad\\na<me\\logs\""), 0x00627552u);
  EXPECT_FALSE(Exists(L"C:\\bad"));
}

TEST(RuskelProgram, TheSavedAndTheRequestedLanguage) {
  const std::wstring folder = LogFolder(L"language");
  SavedLanguage saved;
  const struct {
    const wchar_t* saved;
    const wchar_t* arguments;
    const char* logged;
  } cases[] = {
      {L"ru", L"", "Language: 'ru'"},
      {L"ru-RU-xx", L"", "Language: 'en'"},  // eight characters: ignored
      {nullptr, L" --language=ru", "Language: 'ru'"},
      {L"ru", L" --language=ru", "Language: 'ru'"},
  };
  for (const auto& row : cases) {
    RemoveFolder(folder);
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kGlobalKey, L"language");
    if (row.saved != nullptr) saved.Set(row.saved);
    EXPECT_EQ(RunProgram(L"ruskel.exe", L"--quiet --help --log-dir=\"" + folder + L"\"" + row.arguments), 0u);
    const std::vector<std::string> lines = LogLines(folder);
    EXPECT_GE(Positions(lines, {row.logged})[0], 0) << Utf8(row.arguments) << "\n" << Joined(lines);
  }
  RemoveFolder(folder);
}

void RequestResult(const char* result) {
  CreateDirectoryW(L"C:\\ruskel_action", nullptr);
  if (FILE* file = std::fopen("C:\\ruskel_action\\result.txt", "wb")) {
    std::fputs(result, file);
    std::fclose(file);
  }
}

bool Installed() { return MsiQueryProductStateW(kTessavinCode) == INSTALLSTATE_DEFAULT; }

TEST(RuskelProgram, TheQuietStatusAndTheQuietRemoval) {
  RequestResult("0");
  const std::wstring folder = LogFolder(L"removal");
  const std::wstring status = TempFolder() + L"\\ruskel_program_status.json";
  RemoveFolder(folder);
  DeleteFileW(status.c_str());
  ruskel_test::InstalledPackage package(L"Tessavin64.msi", kTessavinCode, L"ADDLOCAL=Pellandor");
  ASSERT_EQ(package.result(), 0u);

  EXPECT_EQ(RunProgram(L"ruskel.exe", L"--quiet --status=\"" + status + L"\" --log-dir=\"" + folder + L"\""), 0u);
  const std::string document = native_testing::ReadAll(status);
  EXPECT_NE(document.find("\"name\" : \"agentCore\""), std::string::npos) << document;
  EXPECT_NE(document.find("\"installed\" : true"), std::string::npos) << document;
  EXPECT_TRUE(Installed());

  wchar_t cached[MAX_PATH] = {};
  DWORD length = MAX_PATH;
  ASSERT_EQ(MsiGetProductInfoW(kTessavinCode, INSTALLPROPERTY_LOCALPACKAGE, cached, &length), 0u);
  const std::wstring cached_name = std::wstring(cached).substr(std::wstring(cached).find_last_of(L'\\') + 1);
  RemoveFolder(folder);
  EXPECT_EQ(RunProgram(L"ruskel.exe", L"--quiet --log-dir=\"" + folder + L"\""), 0u) << Joined(LogLines(folder));
  EXPECT_FALSE(Installed());
  // The package's own log beside bootstrapper.log, named after the cached package.
  EXPECT_TRUE(Exists(folder + L"\\" + cached_name + L".log")) << Utf8(cached_name) << "\n" << Joined(LogLines(folder));
  // The delivered document removes the product's settings with it.
  EXPECT_NE(Joined(LogLines(folder)).find("name: 'DELETE_ALL_SETTINGS', value: '1'."), std::string::npos)
      << Joined(LogLines(folder));
  RemoveFolder(folder);
  DeleteFileW(status.c_str());
}

// A started program; killed when the test leaves it running.
class Started {
 public:
  explicit Started(const std::wstring& arguments) {
    std::wstring command = L"\"" + ProgramFolder() + L"\\ruskel.exe\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_);
  }
  ~Started() {
    if (process_.hProcess == nullptr) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 0xDEAD);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  HANDLE process() const { return process_.hProcess; }
  // Its visible top-level window, waited for up to the time.
  HWND Window(DWORD timeout) const {
    for (DWORD waited = 0; waited < timeout; waited += 100) {
      struct Search {
        DWORD pid;
        HWND found;
      } search{process_.dwProcessId, nullptr};
      EnumWindows(
          [](HWND window, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (pid != search->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
            search->found = window;
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&search));
      if (search.found != nullptr) return search.found;
      Sleep(100);
    }
    return nullptr;
  }
  // The full paths of its modules, lower-cased.
  std::vector<std::wstring> Modules() const {
    HMODULE modules[1024];
    DWORD size = 0;
    std::vector<std::wstring> paths;
    if (!EnumProcessModules(process_.hProcess, modules, sizeof modules, &size)) return paths;
    for (DWORD i = 0; i < size / sizeof(HMODULE) && i < 1024; ++i) {
      wchar_t path[MAX_PATH] = {};
      GetModuleFileNameExW(process_.hProcess, modules[i], path, MAX_PATH);
      CharLowerW(path);
      paths.push_back(path);
    }
    return paths;
  }
  DWORD Wait(DWORD timeout) const {
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(process_.hProcess, timeout) == WAIT_OBJECT_0) GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION process_{};
};

// The folders directly under the temporary folder that hold the three runtime libraries.
std::vector<std::wstring> StorageFolders() {
  std::vector<std::wstring> folders;
  WIN32_FIND_DATAW entry;
  const std::wstring temp = TempFolder();
  HANDLE find = FindFirstFileW((temp + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return folders;
  do {
    const std::wstring folder = temp + L"\\" + entry.cFileName;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && wcslen(entry.cFileName) == 36 &&
        Exists(folder + L"\\zlib1.dll") && Exists(folder + L"\\libcrypto-3-x64.dll") &&
        Exists(folder + L"\\libssl-3-x64.dll")) {
      folders.push_back(folder);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return folders;
}

TEST(RuskelProgram, TheWizardWithNothingInstalledAndTheLibraryStorage) {
  const std::wstring folder = LogFolder(L"wizard");
  RemoveFolder(folder);
  const std::vector<std::wstring> before = StorageFolders();
  Started program(L"--log-dir=\"" + folder + L"\"");
  const HWND window = program.Window(60000);
  ASSERT_NE(window, nullptr);
  // The preparation done: the window's run ends with its result on a close.
  for (int i = 0; i < 100 && Joined(LogLines(folder)).find("SetUpOperation") == std::string::npos; ++i) Sleep(100);
  Sleep(1000);
  std::vector<std::wstring> during = StorageFolders();
  for (const std::wstring& old : before) during.erase(std::remove(during.begin(), during.end(), old), during.end());
  ASSERT_EQ(during.size(), 1u);
  std::wstring storage = during.front();
  CharLowerW(storage.data());
  // OpenSSL's two libraries, once bound, come from there (Wine's own zlib1.dll may be in the process first).
  std::vector<std::wstring> openssl;
  for (int i = 0; i < 100 && openssl.size() < 2; ++i, Sleep(100)) {
    openssl.clear();
    for (const std::wstring& module : program.Modules()) {
      if (module.find(L"libssl-3") != std::wstring::npos || module.find(L"libcrypto-3") != std::wstring::npos) {
        openssl.push_back(module);
      }
    }
  }
  ASSERT_EQ(openssl.size(), 2u);
  for (const std::wstring& module : openssl) EXPECT_EQ(module.rfind(storage + L"\\", 0), 0u) << Utf8(module);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Wait(60000), 0u) << Joined(LogLines(folder));
  EXPECT_FALSE(Exists(during.front()));
  RemoveFolder(folder);
}

}  // namespace
