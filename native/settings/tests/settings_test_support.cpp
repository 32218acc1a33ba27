#include "settings_test_support.h"

#include <cstdlib>

#include "common/text.h"
#include "testing/child_run.h"
#include "testing/folders.h"

namespace settings_testing {
namespace {

constexpr wchar_t kComponentKey[] = L"Software\\Quenlor\\GlobalComponents";

void SetComponent(const wchar_t* name, const std::string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kComponentKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring value = Common::Utf8ToWide(path);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

void RemoveComponent(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kComponentKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

// Wine hands out process ids again: what an earlier run of the same id left goes first.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(folder + name + "\\");
      else
        DeleteFileA((folder + name).c_str());
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryA(folder.c_str());
}

struct State {
  std::string folder;
  std::string key;
  std::string log;
  Api api{};
  bool (*switch_language)(const char*) = nullptr;
};
State g_state;

template <typename Function>
void Resolve(HMODULE module, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  ASSERT_NE(slot, nullptr) << name;
}

class SettingsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string pid = std::to_string(GetCurrentProcessId());
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    g_state.folder = std::string(temp) + "dirlink_settings_" + pid + "\\";
    g_state.key = "SOFTWARE\\DirlinkSettingsTest" + pid;
    g_state.log = g_state.folder + "settings.log";
    RemoveTree(g_state.folder);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, g_state.key.c_str());
    CreateDirectoryA(g_state.folder.c_str(), nullptr);
    const std::string bin = native_testing::ProgramFolderA() + "\\";
    ASSERT_TRUE(CopyFileA((bin + "settings.dll").c_str(), (g_state.folder + "settings.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(DIRLINK_SETTINGS_ARCHIVE, (g_state.folder + "settings.dat").c_str(), FALSE));
    if (!IsChild()) {
      SetComponent(L"logging.dll", bin + "logging.dll");
      SetComponent(L"resource.dll", bin + "resource.dll");
    }
    // Every line of the channel, from its first, into the run's file.
    SetEnvironmentVariableA("LOGGING_INIT_CMD",
                            ("tune settings file file=" + g_state.log + ";level settings debug").c_str());
    // A child without them loads neither, so that settings.dll finds none.
    const bool no_peers = std::getenv("DIRLINK_SETTINGS_NO_PEERS") != nullptr;
    HMODULE logging = no_peers ? nullptr : LoadLibraryA((bin + "logging.dll").c_str());
    if (logging != nullptr) {
      auto initialize = reinterpret_cast<std::uint32_t (*)()>(
          reinterpret_cast<void*>(GetProcAddress(logging, "Logging_Initialize")));
      if (initialize != nullptr) initialize();
    }
    if (!no_peers) {
      HMODULE resource = LoadLibraryA((bin + "resource.dll").c_str());
      ASSERT_NE(resource, nullptr);
      Resolve(resource, "_ZN11ResourceApi14SwitchLanguageEPKc", g_state.switch_language);
      // English whatever the user's or the stored language.
      g_state.switch_language("en");
    }
    HMODULE settings = LoadLibraryA((g_state.folder + "settings.dll").c_str());
    ASSERT_NE(settings, nullptr) << GetLastError();
    Api& api = g_state.api;
    Resolve(settings, "Settings_Initialize", api.Initialize);
    Resolve(settings, "Settings_Initialize_MultiFile", api.InitializeMultiFile);
    Resolve(settings, "Settings_Initialize_Override", api.InitializeOverride);
    Resolve(settings, "Settings_Initialize_Override_And_MultiFile", api.InitializeOverrideAndMultiFile);
    Resolve(settings, "Settings_Deinitialize", api.Deinitialize);
    Resolve(settings, "Settings_Get", api.Get);
    Resolve(settings, "Settings_Enumerate", api.Enumerate);
    Resolve(settings, "Settings_Set_To_Registry", api.SetToRegistry);
    Resolve(settings, "Settings_Set_To_Override", api.SetToOverride);
    Resolve(settings, "Settings_Register_Modification_Callback", api.Register);
    Resolve(settings, "Settings_Unregister_Modification_Callback", api.Unregister);
  }

  void TearDown() override {
    // The library and the errors it made stay until the process ends.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, g_state.key.c_str());
    if (IsChild()) return;
    RemoveComponent(L"logging.dll");
    RemoveComponent(L"resource.dll");
  }
};

const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

// A line as the file channel writes it: "<time> <thread> <level letter><8 hex digits>: <text>".
LogLine ParseLine(const std::string& line) {
  static const std::string kLetters = "DIWEC";
  for (std::size_t at = line.find(": "); at != std::string::npos; at = line.find(": ", at + 1)) {
    if (at < 9 || line.find_first_not_of("0123456789ABCDEF", at - 8) != at) continue;
    const std::size_t letter = kLetters.find(line[at - 9]);
    if (letter != std::string::npos) return LogLine{static_cast<int>(letter) + 1, line.substr(at + 2)};
  }
  return LogLine{0, line};
}

}  // namespace

const std::string& RunFolder() {
  return g_state.folder;
}
const std::string& RunKey() {
  return g_state.key;
}

std::string SettingsPath(const std::string& rest) {
  std::string path = g_state.key;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path + "/" + rest;
}

const Api& Library() {
  return g_state.api;
}

bool SwitchLanguage(const char* language) {
  return g_state.switch_language(language);
}

std::string ReadFileText(const std::string& path) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char block[4096];
  DWORD got = 0;
  while (::ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) text.append(block, got);
  CloseHandle(file);
  return text;
}

LogWatch::LogWatch() : start_(ReadFileText(g_state.log).size()) {}

std::vector<LogLine> LogWatch::Lines() const {
  const std::string text = ReadFileText(g_state.log);
  std::vector<LogLine> lines;
  std::size_t at = start_;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LogLine parsed = ParseLine(line);
    // The further lines of a multi-line text belong to the line before.
    if (parsed.level == 0 && !lines.empty())
      lines.back().text += "\n" + parsed.text;
    else
      lines.push_back(std::move(parsed));
    at = end + 1;
  }
  return lines;
}

std::string RunReg(const std::string& arguments) {
  native_testing::Child child = native_testing::StartChild("reg.exe " + arguments);
  return native_testing::FinishChild(child, "").out;
}

std::string FullText(const Common::Error& error) {
  return Common::WideToUtf8(Common::FormatErrorChain(error));
}
std::string HeadText(const Common::Error& error) {
  return Common::WideToUtf8(Common::Error::ToString(error));
}

bool IsChild() {
  return std::getenv("DIRLINK_SETTINGS_CHILD") != nullptr;
}

}  // namespace settings_testing
