#include "schedule/lib/system_scenarios.h"

#include <objbase.h>

#include <prsht.h>

#include <gpedit.h>

#include <algorithm>

#include "common/sync.h"
#include "common/unique_handle.h"
#include "schedule/lib/error_info.h"
#include "schedule_messages/message_keys.h"
#include "winex/layer_nt.h"

namespace SchedulerVer3 {
namespace {

constexpr char kUnit[] = "schedule/ver2/lib/shutdown_2k_supp";
constexpr wchar_t kScriptsFile[] = L"scripts.ini";
constexpr wchar_t kShutdownParameters[] = L"shutdown";
constexpr DWORD kValueUnits = 261;

constexpr CLSID kGroupPolicyClass = {
    0xEA502722, 0xA23D, 0x11D1, {0xA7, 0xD3, 0x00, 0x00, 0xF8, 0x75, 0x71, 0xE3}};
constexpr IID kGroupPolicyInterface = {
    0xEA502723, 0xA23D, 0x11D1, {0xA7, 0xD3, 0x00, 0x00, 0xF8, 0x75, 0x71, 0xE3}};
// The scripts extensions: the client side and the editor's.
constexpr GUID kScriptsClientExtension = {
    0x42B5FAAE, 0x6536, 0x11D2, {0xAE, 0x5A, 0x00, 0x00, 0xF8, 0x75, 0x71, 0xE3}};
constexpr GUID kScriptsToolExtension = {
    0x40B6664F, 0x4972, 0x11D1, {0xA7, 0xCA, 0x00, 0x00, 0xF8, 0x75, 0x71, 0xE3}};

Common::Error ScriptError(const Common::ErrorLocation& site, const Common::Error& cause = Common::Error()) {
  return CatalogueError(site, kScriptErrorCode, ::Schedule::Msg::ScriptFailed, cause);
}

Common::Error ScriptErrorWithWindowsError(const Common::ErrorLocation& site, std::int32_t windows_error) {
  Common::Error error = ScriptError(site);
  return Common::Error::AddWindowsError(error, windows_error);
}

// 32-bit redirection of the system folder off for its scope.
class RedirectionOff {
 public:
  RedirectionOff() {
    disabled_ = Windows::LayerNT::Instance->Wow64DisableWow64FsRedirection(&previous_) != FALSE;
  }
  ~RedirectionOff() {
    if (disabled_) Windows::LayerNT::Instance->Wow64RevertWow64FsRedirection(previous_);
  }
  RedirectionOff(const RedirectionOff&) = delete;
  RedirectionOff& operator=(const RedirectionOff&) = delete;

 private:
  void* previous_ = nullptr;
  bool disabled_ = false;
};

bool FileExists(const std::wstring& path) {
  return Windows::LayerNT::Instance->GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

HRESULT CreateGroupPolicyObject(void** object) {
  return CoCreateInstance(kGroupPolicyClass, nullptr, CLSCTX_INPROC_SERVER, kGroupPolicyInterface, object);
}

// The save step on its own apartment thread: the add flag in, the error out.
struct SaveRequest {
  bool add;
  Common::Error error;
};

DWORD SaveImpl(void* argument) {
  auto& request = *static_cast<SaveRequest*>(argument);
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IGroupPolicyObject* object = nullptr;
  HRESULT result = detail::g_group_policy_calls.CreateObject(reinterpret_cast<void**>(&object));
  if (SUCCEEDED(result)) result = object->OpenLocalMachineGPO(GPO_OPEN_LOAD_REGISTRY);
  if (SUCCEEDED(result)) {
    GUID client = kScriptsClientExtension;
    GUID tool = kScriptsToolExtension;
    result = object->Save(TRUE, request.add ? TRUE : FALSE, &client, &tool);
  }
  if (object != nullptr) object->Release();
  if (SUCCEEDED(initialised)) CoUninitialize();
  if (SUCCEEDED(result)) return 0;
  request.error = ScriptError(SCHEDULE_SITE(kUnit, "GroupPolicyObjectMarshal::SaveImpl", 212));
  Common::Error::AddHResult(request.error, static_cast<std::uint32_t>(result));
  return 1;
}

class SystemScenariosManagerWin final : public SystemScenariosManager {
 public:
  SystemScenariosManagerWin() : folder_(ScriptsFolder()) {}

  void Initialize() {
    try {
      const RedirectionOff redirection;
      startup_.Load(folder_);
      shutdown_.Load(folder_);
    } catch (const Common::Error& error) {
      throw ScriptError(SCHEDULE_SITE(kUnit, "SystemScenariosManagerWin::Initialize", 96), error);
    }
  }

  void AddCommand(int kind, const CommandPair& command) override {
    if (ScenarioCommandContainer* container = Container(kind))
      container->Add(command.command_line, command.parameters);
  }
  void RemoveCommand(int kind, const std::wstring& command_line) override {
    if (ScenarioCommandContainer* container = Container(kind)) container->Remove(command_line);
  }
  void ClearCommands() override {
    startup_.Clear();
    shutdown_.Clear();
  }
  ScenarioCommandContainer* Container(int kind) override {
    if (kind == kStartupScenario) return &startup_;
    if (kind == kShutdownScenario) return &shutdown_;
    return nullptr;
  }

  Common::Error Commit() override {
    const RedirectionOff redirection;
    const bool empty = startup_.Commands().empty() && shutdown_.Commands().empty();
    try {
      SaveGroupPolicyFiles();
      SaveRequest request{!empty, {}};
      Common::Thread thread(SaveImpl, &request);
      thread.Wait();
      if (request.error) throw request.error;
    } catch (const Common::Error& error) {
      throw ScriptError(SCHEDULE_SITE(kUnit, "SystemScenariosManagerWin::Commit", 168), error);
    }
    return {};
  }

 private:
  // The missing folders, then scripts.ini written whole into a hidden file beside it that replaces it.
  void SaveGroupPolicyFiles() {
    Windows::LayerNT& layer = *Windows::LayerNT::Instance;
    for (std::size_t at = folder_.find(L'\\'); at != std::wstring::npos; at = folder_.find(L'\\', at + 1)) {
      const std::wstring parent = folder_.substr(0, at);
      if (FileExists(parent) || layer.CreateDirectoryW(parent.c_str(), nullptr)) continue;
      throw ScriptErrorWithWindowsError(
          SCHEDULE_SITE(kUnit, "SystemScenariosManagerWin::SaveGroupPolicyFiles", 131),
          static_cast<std::int32_t>(GetLastError()));
    }
    const std::wstring file = folder_ + kScriptsFile;
    const std::wstring temporary = file + L".new";
    Common::KernelHandle created(layer.CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                                   CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!created)
      throw ScriptErrorWithWindowsError(
          SCHEDULE_SITE(kUnit, "SystemScenariosManagerWin::SaveGroupPolicyFiles", 140),
          static_cast<std::int32_t>(GetLastError()));
    // The byte-order mark makes the profile writer keep the file in UTF-16, so any path survives.
    const wchar_t mark = 0xFEFF;
    DWORD written = 0;
    const bool marked = WriteFile(created.get(), &mark, sizeof mark, &written, nullptr) != FALSE;
    const DWORD mark_error = GetLastError();
    created.reset();  // closed before the profile writer opens the file
    try {
      if (!marked)
        throw ScriptErrorWithWindowsError(
            SCHEDULE_SITE(kUnit, "SystemScenariosManagerWin::SaveGroupPolicyFiles", 140),
            static_cast<std::int32_t>(mark_error));
      startup_.Save(temporary);
      shutdown_.Save(temporary);
      if (!layer.MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw ScriptErrorWithWindowsError(
            SCHEDULE_SITE(kUnit, "SystemScenariosManagerWin::SaveGroupPolicyFiles", 149),
            static_cast<std::int32_t>(GetLastError()));
    } catch (...) {
      layer.DeleteFileW(temporary.c_str());
      throw;
    }
  }

  std::wstring folder_;
  StartupScriptsContainer startup_;
  ShutdownScriptsContainer shutdown_;
};

}  // namespace

GroupPolicyCalls detail::g_group_policy_calls = {CreateGroupPolicyObject};

void ScenarioCommandContainer::Add(const std::wstring& command_line, const std::wstring& parameters) {
  Remove(command_line);
  commands_.push_back({command_line, parameters});
}

void ScenarioCommandContainer::Remove(const std::wstring& command_line) {
  const auto found = std::find_if(commands_.begin(), commands_.end(),
                                  [&](const CommandPair& pair) { return pair.command_line == command_line; });
  if (found != commands_.end()) commands_.erase(found);
}

bool ScenarioCommandContainer::RemovePair(const CommandPair& pair) {
  const auto found = std::find(commands_.begin(), commands_.end(), pair);
  if (found == commands_.end()) return false;
  commands_.erase(found);
  return true;
}

void ScenarioCommandContainer::Clear() {
  commands_.clear();
}

void ScenarioCommandContainer::Load(const std::wstring& folder) {
  const std::wstring file = folder + kScriptsFile;
  if (!FileExists(file)) return;
  for (unsigned i = 0;; ++i) {
    const std::wstring number = std::to_wstring(i);
    std::wstring command_line = LoadValue(file, number + L"CmdLine");
    if (command_line.empty()) break;
    commands_.push_back({std::move(command_line), LoadValue(file, number + L"Parameters")});
  }
}

void ScenarioCommandContainer::Save(const std::wstring& file) const {
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    const std::wstring number = std::to_wstring(i);
    SaveValue(file, number + L"CmdLine", commands_[i].command_line);
    SaveValue(file, number + L"Parameters", commands_[i].parameters);
  }
}

// The whole value, however long; a missing key reads empty. The file gone from under the read is an error.
std::wstring ScenarioCommandContainer::LoadValue(const std::wstring& file, const std::wstring& key) const {
  std::wstring value(kValueUnits, L'\0');
  for (;;) {
    const DWORD length = GetPrivateProfileStringW(section_.c_str(), key.c_str(), L"", value.data(),
                                                  static_cast<DWORD>(value.size()), file.c_str());
    if (length == 0 && !FileExists(file))
      throw ScriptErrorWithWindowsError(SCHEDULE_SITE(kUnit, "ScenarioCommandContainer::LoadValue", 61),
                                        static_cast<std::int32_t>(GetLastError()));
    if (length + 1 < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(value.size() * 2);
  }
}

void ScenarioCommandContainer::SaveValue(const std::wstring& file, const std::wstring& key,
                                         const std::wstring& value) const {
  if (!WritePrivateProfileStringW(section_.c_str(), key.c_str(), value.c_str(), file.c_str()))
    throw ScriptErrorWithWindowsError(SCHEDULE_SITE(kUnit, "ScenarioCommandContainer::SaveValue", 80),
                                      static_cast<std::int32_t>(GetLastError()));
}

std::wstring ScriptsFolder() {
  wchar_t windows[MAX_PATH] = {};
  const UINT length = Windows::LayerNT::Instance->GetWindowsDirectoryW(windows, MAX_PATH);
  std::wstring folder(windows, length < MAX_PATH ? length : 0);
  if (folder.empty() || folder.back() != L'\\') folder.push_back(L'\\');
  return folder + L"System32\\GroupPolicy\\" + L"Machine\\Scripts\\";
}

std::unique_ptr<SystemScenariosManager> CreateSystemScenariosManager() {
  auto manager = std::make_unique<SystemScenariosManagerWin>();
  manager->Initialize();
  return manager;
}

Common::Error AddShutdownScript(const std::wstring& helper_path) {
  try {
    std::unique_ptr<SystemScenariosManager> manager = CreateSystemScenariosManager();
    manager->AddCommand(kShutdownScenario, {helper_path, kShutdownParameters});
    return manager->Commit();
  } catch (const Common::Error& error) {
    return error;
  }
}

Common::Error RemoveShutdownScript(const std::wstring& helper_path) {
  try {
    std::unique_ptr<SystemScenariosManager> manager = CreateSystemScenariosManager();
    manager->Container(kShutdownScenario)->RemovePair({helper_path, kShutdownParameters});
    return manager->Commit();
  } catch (const Common::Error& error) {
    return error;
  }
}

}  // namespace SchedulerVer3
