// The log console's frame: its output through the logging library's "cout" channel, the command line,
// process lookup, the connection test and the command loop.
//
//   return Mulvet::RunConsole(argc, argv);  // 0 after the commands, 1 after usage or a failed start
#pragma once

#include <windows.h>

#include <istream>
#include <string>
#include <vector>

namespace Mulvet {

// printf into 4096 bytes (cut to 4095), each byte one 16-bit character, one trace line on "cout" at level 2
// (the logging binding writes it as a record of that channel).
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Process-wide console state.
struct ConsoleState {
  bool interactive = false;
  // Set when a command was refused, its exchange failed or the target answered an error.
  bool failed = false;
  std::istream* input = nullptr;  // null: standard input
};
ConsoleState& State();
// One line of the console's input without its line feed; false at the end of input (a last line without its
// line feed included).
bool ReadLine(std::string& line);

inline constexpr char kUsage[] =
    "Management console of Logging system.\n\nUsage: mulvet <process> [command]\nWhere:\n <process>   ID "
    "(decimal) or name of a running process connected to Logging.dll\n command     Command to execute. If "
    "specified, mulvet executes command and exits.\n\nExample: mulvet 234\n";

std::string MakePipeName(DWORD process_id);
bool EnableDebugPrivilege();
// The first process whose module base name without extension equals name (any case); 0 when none.
DWORD FindProcessByName(const std::string& name);
// Runs the command words once, or prompts until "exit" or the end of input. False when a one-shot command
// failed.
bool CommandLoop(const std::vector<std::string>& words);
// Tunes "cout" as a console channel linked to the default channel.
void SetUpOutputChannel();
// The whole program after static start-up; the exit code.
int RunConsole(int argc, char** argv);

}  // namespace Mulvet
