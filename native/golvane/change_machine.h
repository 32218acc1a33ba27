// The change of the machine and instance identifiers: the product's three services stopped through sc, the
// caches that carry the old identity removed, both identifiers written to both stores, the services started
// again. Progress lines go to standard output.
//
//   int status = ChangeMachine::ChangeMachineId({"new", "new"});   // 0, or 6 after "Change machine ID error:
//   "
//
// A failure after the services were stopped is repaired: identifiers already written go back to their old
// values and the services this run stopped are started again. Once both identifiers are in both stores the
// change stands: a failing start starts the services still stopped and keeps the new identifiers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/noncopyable.h"

namespace ChangeMachine {

struct CommandResult {
  std::uint32_t exit_code = 0;
  std::string output;  // the child's bytes, standard error merged in
};

// Runs one command line as it is (no interpreter, no quoting), input from the null device, and captures its
// output. A first word without a folder ("sc", "taskkill") is started from the system folder, never through
// the search path. A non-zero exit code throws std::runtime_error
// "Command '<line>' failed with following output: '<output>'".
class ProcessLauncher : Common::NonCopyable {
 public:
  CommandResult Execute(const std::wstring& command_line) const;
};

enum ServiceType : std::int32_t { kOvmera = 0, kBrimwald = 1, kKestrune = 2 };
enum ControlType : std::int32_t { kStart = 0, kStop = 1, kQuery = 2 };

class ServiceController : public ProcessLauncher {
 public:
  virtual ~ServiceController() = default;

  static std::string ServiceName(std::int32_t type);
  static std::string ControlName(std::int32_t type);
  // "sc stop ovmera"
  static std::wstring MakeCommand(std::int32_t control, std::int32_t service);

  // Prints "Execute command: ..."; a failure becomes "Can't <control> <service> service with error: ...".
  void ControlService(std::int32_t control, std::int32_t service) const;
  // True unless sc query's output holds "STOPPED".
  bool IsRunning(std::int32_t service) const;
  // Ends hollmarn.exe with its children.
  void KillServiceHost() const;
  // Stop, the host kill for brimwald, then at most 120 checks a second apart.
  void StopService(std::int32_t service);
  // kestrune, brimwald, ovmera: each one running is stopped.
  void StopServices();
  // ovmera, brimwald, kestrune.
  void StartServices() const;
  // The services StopServices asked to stop, in stopping order.
  const std::vector<std::int32_t>& StoppedServices() const { return stopped_; }
  // Starts the given services with the usual lines, in starting order.
  void StartServices(const std::vector<std::int32_t>& services) const;

 private:
  std::vector<std::int32_t> stopped_;
};

// Removes what the stopped services keep under the old identity.
class CacheCleaner : Common::NonCopyable {
 public:
  // Asks the running agent core for the working folders of dransk-agent and kestrune.
  CacheCleaner();
  virtual ~CacheCleaner() = default;
  void Clean() const;

 private:
  std::string agent_folder_;
  std::string kestrune_folder_;
};

// Folders and files of the cleaning; narrow texts are UTF-8.
std::string GetUnitWorkingDirectory(const std::string& unit_name);
std::filesystem::path DefaultUnitWorkingDirectory(const std::string& unit_name);
std::filesystem::path GetProductDataFolder();
std::filesystem::path GetDmlDatabasePath();
std::filesystem::path GetSchedulerManagerPath();
// The text between the first "://" and the first "#" after it (or the end).
std::string DmlPathFromProtocol(const std::string& value);
// "Deleting file: \"<path>\"" with every '"' and '&' preceded by '&'.
std::string DeletingLine(const std::filesystem::path& path);
void RemoveEntriesStartingWith(const std::filesystem::path& folder);
void RemoveFolderEntries(const std::filesystem::path& folder);

// "new" and "<new>" give a generated identifier, anything else is taken in upper case; then both must be
// 8-4-4-4-12 hexadecimal digits (braces allowed) and differ. Throws std::invalid_argument.
void CheckIds(std::string& machine_id, std::string& instance_id);
// True for the 8-4-4-4-12 form of hexadecimal digits, optionally in braces.
bool IsIdentifierText(const std::string& text);
// A version-4 random identifier in upper case.
std::string GenerateIdString();

using IdentifierOptions = std::pair<std::string, std::string>;  // machine-id, instance-id
int ChangeMachineId(const IdentifierOptions& options);

namespace detail {
// Where a program named without a folder is started from; tests point it elsewhere.
using ProgramResolver = std::wstring (*)(const std::wstring& name);
struct ProgramCalls {
  ProgramResolver resolve_program;
};
extern ProgramCalls g_program_calls;
std::wstring SystemProgram(const std::wstring& name);
}  // namespace detail

}  // namespace ChangeMachine
