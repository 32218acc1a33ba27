// The machine's start-up and shut-down scripts of the local group policy: the scripts.ini of the local
// group-policy object read into two ordered lists, changed in memory and written back whole by Commit, which
// also tells the group-policy engine whether the scripts extension is in use. Errors are Common::Error chains
// with code 0x901F5 ("Failed to schedule a group policy script.").
//
//   std::unique_ptr<SystemScenariosManager> scripts = CreateSystemScenariosManager();   // throws
//   scripts->AddCommand(kShutdownScenario, {helper, L"shutdown"});
//   scripts->Commit();                                                                 // throws
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace SchedulerVer3 {

inline constexpr std::uint32_t kScriptErrorCode = 0x901F5;
inline constexpr int kStartupScenario = 0;
inline constexpr int kShutdownScenario = 1;

struct CommandPair {
  std::wstring command_line;
  std::wstring parameters;
  bool operator==(const CommandPair&) const = default;
};

// One section of scripts.ini: keys "<i>CmdLine" and "<i>Parameters" for i = 0, 1, ... in list order.
class ScenarioCommandContainer {
 public:
  explicit ScenarioCommandContainer(std::wstring section) : section_(std::move(section)) {}
  virtual ~ScenarioCommandContainer() = default;

  // Moves an existing command to the end with the new parameters.
  virtual void Add(const std::wstring& command_line, const std::wstring& parameters);
  // Erases the first pair with exactly this command line.
  virtual void Remove(const std::wstring& command_line);
  virtual void Clear();
  // A missing file leaves the list empty; the list ends at the first empty command line.
  virtual void Load(const std::wstring& folder);
  // Writes the list into the scripts file at file (Commit passes a new file that then replaces scripts.ini).
  virtual void Save(const std::wstring& file) const;

  // Erases the first pair equal to this one; whether there was one.
  bool RemovePair(const CommandPair& pair);
  const std::vector<CommandPair>& Commands() const { return commands_; }

 private:
  std::wstring LoadValue(const std::wstring& file, const std::wstring& key) const;
  void SaveValue(const std::wstring& file, const std::wstring& key, const std::wstring& value) const;

  std::wstring section_;
  std::vector<CommandPair> commands_;
};

class StartupScriptsContainer final : public ScenarioCommandContainer {
 public:
  StartupScriptsContainer() : ScenarioCommandContainer(L"Startup") {}
};

class ShutdownScriptsContainer final : public ScenarioCommandContainer {
 public:
  ShutdownScriptsContainer() : ScenarioCommandContainer(L"Shutdown") {}
};

class SystemScenariosManager {
 public:
  virtual ~SystemScenariosManager() = default;
  // Kinds other than start-up (0) and shut-down (1) are ignored.
  virtual void AddCommand(int kind, const CommandPair& command) = 0;
  virtual void RemoveCommand(int kind, const std::wstring& command_line) = 0;
  virtual void ClearCommands() = 0;
  // Writes both lists to scripts.ini and tells the group-policy engine; throws the error.
  virtual Common::Error Commit() = 0;
  // The list of the kind (null for another kind).
  virtual ScenarioCommandContainer* Container(int kind) = 0;
};

// The manager of this machine's scripts, loaded; throws when loading fails.
std::unique_ptr<SystemScenariosManager> CreateSystemScenariosManager();

// The helper with parameters "shutdown" last among the shut-down scripts. Returns the error.
Common::Error AddShutdownScript(const std::wstring& helper_path);
// Takes exactly the pair {helper path, "shutdown"} out; every other entry stays. Returns the error.
Common::Error RemoveShutdownScript(const std::wstring& helper_path);

// The folder of scripts.ini: the Windows folder, then "System32\GroupPolicy\Machine\Scripts\".
std::wstring ScriptsFolder();

// The group-policy object as the engine's save step makes it (class {EA502722-...}, interface
// IGroupPolicyObject, in-process), replaceable where the system has none.
struct GroupPolicyCalls {
  HRESULT (*CreateObject)(void** group_policy_object);
};
namespace detail {
extern GroupPolicyCalls g_group_policy_calls;
}  // namespace detail

}  // namespace SchedulerVer3
