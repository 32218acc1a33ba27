// The caches, databases, certificates and scheduled tasks that carry the old identity.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "common/messages.h"
#include "common/text.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "golvane/change_machine.h"
#include "golvane/companion_dll.h"
#include "golvane/identity_stores.h"
#include "golvane/ovmera_api.h"
#include "golvane/zarn_error.h"

namespace ChangeMachine {
namespace {

namespace fs = std::filesystem;

std::string Narrow(const fs::path& path) {
  return Common::WideToUtf8(path.wstring());
}

fs::path PathOf(const std::string& text) {
  return fs::path(Common::Utf8ToWide(text));
}

bool Exists(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

void Remove(const fs::path& path) {
  std::cout << DeletingLine(path) << std::flush;
  fs::remove(path);
}

void RemoveIfExists(const fs::path& path) {
  if (Exists(path)) Remove(path);
}

template <typename Test>
void RemoveEntries(const fs::path& folder, Test test) {
  std::error_code error;
  if (!fs::is_directory(fs::status(folder, error)) || error) return;
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  for (const fs::path& entry : entries) {
    if (test(Narrow(entry.filename())) && Exists(entry)) Remove(entry);
  }
}

struct EnvFree {
  void operator()(zarn_env* env) const noexcept { Golvane::Dll::zarn_env_free(env); }
};

class SchedulerLauncher : public ProcessLauncher {
 public:
  virtual ~SchedulerLauncher() = default;
  void RemoveTasks() const {
    const std::wstring command = L"\"" + GetSchedulerManagerPath().wstring() + L"\" task zap";
    std::cout << "Executing command: '" << Common::WideToUtf8(command) << "'\n" << std::flush;
    Execute(command);
  }
};

}  // namespace

std::string DeletingLine(const fs::path& path) {
  std::string line = "Deleting file: \"";
  for (char c : Narrow(path)) {
    if (c == '"' || c == '&') line += '&';
    line += c;
  }
  return line + "\"\n";
}

void RemoveEntriesStartingWith(const fs::path& folder) {
  RemoveEntries(folder, [](const std::string& name) { return name.rfind("archives_cache", 0) == 0; });
}

void RemoveFolderEntries(const fs::path& folder) {
  RemoveEntries(folder, [](const std::string&) { return true; });
}

fs::path GetProductDataFolder() {
  const Common::WideChar* vendor = Common::GetMessageText(Common::Msg::VendorName);
  return fs::path(FileUtils::QueryDirectoryFullPathByID(3)) / std::wstring(vendor);
}

fs::path DefaultUnitWorkingDirectory(const std::string& unit_name) {
  return GetProductDataFolder() / L"Agent" / L"var" / PathOf(unit_name);
}

std::string GetUnitWorkingDirectory(const std::string& unit_name) {
  try {
    // The library's own lines go to the log, not between ours.
    Zarn::ErrorHolder(Zarn::Library().set_log_function(&RegistrationRestApi::ZarnLogCallback, nullptr))
        .reset();
    Zarn::ThrowIfZarnError(Golvane::Dll::zarn_set_unit_name(unit_name.c_str()));
    Zarn::ClientHolder client = Zarn::ConnectOvmeraSso();
    zarn_env* env = nullptr;
    Zarn::ThrowIfZarnError(Golvane::Dll::zarn_client_get_env(client.get(), &env));
    std::unique_ptr<zarn_env, EnvFree> holder(env);
    if (env == nullptr || env->working_directory == nullptr) throw std::runtime_error("no working folder");
    return env->working_directory;
  } catch (...) {
    std::cout << "ovmera is dead, try to resolve default working directory for '" << unit_name
              << "' service...\n"
              << std::flush;
    return Narrow(DefaultUnitWorkingDirectory(unit_name));
  }
}

std::string DmlPathFromProtocol(const std::string& value) {
  const std::size_t scheme = value.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = value.find('#', start);
  return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

fs::path GetDmlDatabasePath() {
  return PathOf(DmlPathFromProtocol(RegistryUtil().GetDmlDbProtocol()));
}

fs::path GetSchedulerManagerPath() {
  return PathOf(RegistryUtil().GetTargetDir()) / L"Tollvanis" / L"pordask";
}

CacheCleaner::CacheCleaner()
    : agent_folder_(GetUnitWorkingDirectory("dransk-agent")),
      kestrune_folder_(GetUnitWorkingDirectory("kestrune")) {}

void CacheCleaner::Clean() const {
  const fs::path tollvanis = GetProductDataFolder() / L"Tollvanis";
  std::cout << "Removing archives cache...\n"
            << "Deleting cache DB at: " << Narrow(tollvanis / L"archives_cache.*") << "\n"
            << std::flush;
  RemoveEntriesStartingWith(tollvanis);
  std::cout << "Done.\n";

  std::cout << "Removing Brimwald DML database...\n" << std::flush;
  const fs::path dml = GetDmlDatabasePath();
  std::cout << "Deleting cache DB at: " << Narrow(dml) << "\n" << std::flush;
  RemoveIfExists(dml);
  std::cout << "Done.\n";

  std::cout << "Removing scheduled tasks...\n" << std::flush;
  SchedulerLauncher().RemoveTasks();
  std::cout << "Done.\n";

  std::cout << "Removing certificates for Quillmoor...\n" << std::flush;
  const fs::path certificates = GetProductDataFolder() / L"Tollvanis" / L"Quillmoor" / L"Default";
  std::cout << "Deleting certificates at: " << Narrow(certificates / L"*") << "\n" << std::flush;
  RemoveFolderEntries(certificates);
  std::cout << "Done.\n";

  std::cout << "Clean dransk-agent service caches...\n" << std::flush;
  RemoveIfExists(PathOf(agent_folder_) / L"ovmera_proxy_cache.json");
  std::cout << "Done.\n";

  std::cout << "Clean kestrune service caches...\n" << std::flush;
  RemoveIfExists(PathOf(kestrune_folder_) / L"ovmera_proxy_cache.json");
  RemoveIfExists(PathOf(kestrune_folder_) / L"emergencyUpdateCache.json");
  std::cout << "Done.\n" << std::flush;
}

}  // namespace ChangeMachine
