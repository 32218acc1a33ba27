#include "mulvet/include/mulvet/console.h"

#include <psapi.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/assert.h"
#include "common/unique_handle.h"
#include "logging/logging_api.h"
#include "mulvet/include/mulvet/commands.h"
#include "mulvet/include/mulvet/pipe_client.h"

namespace Mulvet {
namespace {

constexpr std::uint32_t kConsoleType = 2;
constexpr std::int32_t kInformation = 2;
constexpr std::uint32_t kNoLineFeed = 0x100;

// strtol over the whole text; false when anything is left.
bool ReadProcessId(const std::string& text, DWORD& id) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (*end != 0) return false;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  id = static_cast<DWORD>(static_cast<std::int32_t>(value));
  return true;
}

}  // namespace

void Print(const char* format, ...) {
  char buffer[4096];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  Common::WideString text;
  for (const char* p = buffer; *p != 0; ++p) text.push_back(static_cast<unsigned char>(*p));
  Common::TraceMessage("cout", kInformation, 0, 0, text.c_str());
}

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

bool ReadLine(std::string& line) {
  std::istream& in = State().input != nullptr ? *State().input : std::cin;
  line.clear();
  if (!std::getline(in, line)) return false;
  return !in.eof();
}

std::string MakePipeName(DWORD process_id) {
  char text[32];
  std::snprintf(text, sizeof text, "logging-control-%u", static_cast<unsigned>(process_id));
  return text;
}

bool EnableDebugPrivilege() {
  Common::KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), MAXIMUM_ALLOWED, token.put())) return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool ok = LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &privileges.Privileges[0].Luid) &&
            AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) &&
            GetLastError() != ERROR_NOT_ALL_ASSIGNED;
  return ok;
}

DWORD FindProcessByName(const std::string& name) {
  EnableDebugPrivilege();
  std::vector<DWORD> ids(1024);
  DWORD bytes = 0;
  for (;;) {
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return 0;
    if (bytes < ids.size() * sizeof(DWORD)) break;
    ids.resize(ids.size() + 1024);
  }
  ids.resize(bytes / sizeof(DWORD));
  for (DWORD id : ids) {
    const Common::KernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    if (process == nullptr) continue;
    char module[260];
    const DWORD length = GetModuleBaseNameA(process.get(), nullptr, module, sizeof module);
    if (length == 0) continue;
    std::string base(module, length);
    if (auto slash = base.rfind('\\'); slash != std::string::npos) base.erase(0, slash + 1);
    if (auto dot = base.rfind('.'); dot != std::string::npos) base.erase(dot);
    if (_stricmp(base.c_str(), name.c_str()) == 0) return id;
  }
  return 0;
}

bool CommandLoop(const std::vector<std::string>& words) {
  if (!words.empty()) {
    std::string line;
    for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
    State().failed = false;
    ExecuteCommand(line, words);
    return !State().failed;
  }
  for (;;) {
    Print("\33[0m\n>");
    std::string line;
    if (!ReadLine(line)) return true;
    const auto line_words = SplitText(line, ' ');
    if (line_words.empty()) continue;
    if (ExecuteCommand(line, line_words)) return true;
  }
}

void SetUpOutputChannel() {
  auto* record =
      static_cast<_log_console_channel_config*>(Logging_Malloc(sizeof(_log_console_channel_config)));
  if (record != nullptr) {
    std::memset(record, 0, sizeof *record);
    record->head.size = sizeof *record;
    record->head.type = kConsoleType;
    record->head.enabled = 1;
    record->head.level = kInformation;
    record->head.flags = kNoLineFeed;
    Logging_TuneChannel("cout", &record->head);
    Logging_FreeChannelConfig(&record->head);
  }
  Logging_LinkChannel("cout", nullptr);
}

int RunConsole(int argc, char** argv) {
  SetUpOutputChannel();
  std::string process = argc > 1 ? argv[1] : "";
  for (char& c : process) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (argc < 2 || process == "-h" || process == "/h") {
    Print("%s", kUsage);
    return 1;
  }
  const DWORD self = GetCurrentProcessId();
  if (process == ".") process = std::to_string(self);
  DWORD id = 0;
  if (!ReadProcessId(process, id)) {
    id = FindProcessByName(process);
    if (id == 0) {
      Print("\33[1;31mError: unable to resolve process name: %s\n", process.c_str());
      return 1;
    }
    Print("Connecting to process %i\n", static_cast<int>(id));
  }
  SetPipeName(MakePipeName(id));
  bool connected = id == self && CheckConnection(5000, nullptr);
  std::vector<std::string> words(argv + 2, argv + argc);
  if (!connected) {
    DWORD error = 0;
    if (!CheckConnection(0, &error)) {
      Print("\33[1;31mError: unable to connect to named pipe: %s\n", std::strerror(static_cast<int>(error)));
      return 1;
    }
  }
  State().interactive = words.empty();
  if (State().interactive) {
    std::fputs("Connection established. Enter 'help' to get list of supported commands.\n", stdout);
    std::fflush(stdout);
  }
  return CommandLoop(words) ? 0 : 1;
}

}  // namespace Mulvet
