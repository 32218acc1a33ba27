// The identifier change as one run: identifiers resolved and checked, services stopped, caches cleaned, both
// stores written, services started; a failure after the stop puts back what this run changed, unless both
// stores already hold the new identifiers.
#include "golvane/change_machine.h"
#include "common/text.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/text_format.h"
#include "golvane/companion_dll.h"
#include "golvane/identity_stores.h"
#include "golvane/zarn_error.h"

namespace ChangeMachine {
namespace {

std::string ResolveId(const std::string& value) {
  if (value == "new" || value == "<new>") return GenerateIdString();
  std::string upper = value;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The registration file's value, or nothing when it cannot be read.
std::optional<std::string> ReadConfigValue(const char* name) {
  try {
    std::vector<char> buffer(4096, '\0');
    uint64_t length = 0;
    zarn_error* record = Golvane::Dll::zarn_config_get_value(name, buffer.data(), buffer.size(), &length);
    if (record != nullptr && record->result_code != 0) {
      Zarn::ErrorHolder(record).reset();
      return std::nullopt;
    }
    Zarn::ErrorHolder(record).reset();
    const std::size_t size = std::min<std::size_t>(length, buffer.size());
    std::string value(buffer.data(), size);
    if (!value.empty() && value.back() == '\0') value.pop_back();
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

class MachineIdUpdater : Common::NonCopyable {
 public:
  explicit MachineIdUpdater(const IdentifierOptions& options)
      : new_machine_id_(options.first),
        new_instance_id_(options.second),
        old_machine_id_(registry_.GetMachineId()),
        old_instance_id_(registry_.GetInstanceId()) {
    CheckIds(new_machine_id_, new_instance_id_);
  }
  virtual ~MachineIdUpdater() = default;

  void Update() {
    services_.StopServices();
    cleaner_.Clean();
    old_file_machine_id_ = ReadConfigValue("reg/id");
    old_file_instance_id_ = ReadConfigValue("reg/resource");
    machine_written_ = kRegistryWritten;
    registry_.SetMachineId(new_machine_id_);
    OvmeraConfigPatcher().SetMachineId(new_machine_id_);
    machine_written_ = kBothWritten;
    std::cout << "Machine ID has changed from '" << old_machine_id_ << "' to '" << new_machine_id_ << "'\n"
              << std::flush;
    instance_written_ = kRegistryWritten;
    registry_.SetInstanceId(new_instance_id_);
    OvmeraConfigPatcher().SetInstanceId(new_instance_id_);
    instance_written_ = kBothWritten;
    std::cout << "Instance ID has changed from '" << old_instance_id_ << "' to '" << new_instance_id_ << "'\n"
              << std::flush;
    services_.StartServices();
    std::cout << "Successfully finished.\n" << std::flush;
  }

  // After a failure of Update. Once both identifiers are in both stores the change stands: the services still
  // stopped are started. Before that, identifiers already written go back to their old values and the
  // services this run stopped are started. Each failing step is reported on standard error and the rest still
  // done.
  void Repair() {
    if (instance_written_ == kBothWritten) {
      std::cerr << "The new machine and instance identifiers are kept; starting the services that are "
                   "stopped.\n"
                << std::flush;
      for (std::int32_t service : StoppedOnes()) {
        Restore("services", [&] { services_.StartServices({service}); });
      }
      return;
    }
    RestoreIdentifier("instance identifier", instance_written_, old_file_instance_id_, "reg/resource",
                      [&] { registry_.SetInstanceId(old_instance_id_); });
    RestoreIdentifier("machine identifier", machine_written_, old_file_machine_id_, "reg/id",
                      [&] { registry_.SetMachineId(old_machine_id_); });
    if (!services_.StoppedServices().empty()) {
      Restore("services", [&] { services_.StartServices(services_.StoppedServices()); });
    }
  }

 private:
  template <typename Step>
  static void Restore(const char* what, Step step) {
    try {
      step();
    } catch (const std::exception& error) {
      std::cerr << "Cannot restore the " << what << ": " << error.what() << "\n" << std::flush;
    } catch (const Common::Error& error) {
      std::cerr << "Cannot restore the " << what << ": " << Common::WideToUtf8(Common::FormatErrorChain(error))
                << "\n"
                << std::flush;
    }
  }

  // How far the writing of one identifier went.
  enum Written { kNothingWritten, kRegistryWritten, kBothWritten };

  // The three services, those that do not run now.
  std::vector<std::int32_t> StoppedOnes() const {
    std::vector<std::int32_t> stopped;
    for (std::int32_t service : {kOvmera, kBrimwald, kKestrune}) {
      try {
        if (!services_.IsRunning(service)) stopped.push_back(service);
      } catch (const std::exception&) {
        stopped.push_back(service);  // unknown: tried like a stopped one
      }
    }
    return stopped;
  }

  // The registry's old value back, and the file's when the file was written. A file value that could not be
  // read leaves both stores on the new value: the registry alone would split them.
  template <typename RestoreRegistry>
  void RestoreIdentifier(const char* what, Written written, const std::optional<std::string>& old_file_value,
                         const char* file_key, RestoreRegistry restore_registry) {
    if (written == kNothingWritten) return;
    if (written == kBothWritten && !old_file_value) {
      std::cerr << "The " << what << " was not restored: its old value in the registration file could not be "
                << "read.\n"
                << std::flush;
      return;
    }
    Restore(what, [&] {
      restore_registry();
      if (written == kBothWritten) {
        Zarn::ThrowIfZarnError(Golvane::Dll::zarn_config_set_value(file_key, old_file_value->c_str()));
      }
    });
  }

  std::string new_machine_id_;
  std::string new_instance_id_;
  RegistryUtil registry_;
  std::string old_machine_id_;
  std::string old_instance_id_;
  ServiceController services_;
  CacheCleaner cleaner_;
  std::optional<std::string> old_file_machine_id_;
  std::optional<std::string> old_file_instance_id_;
  Written machine_written_ = kNothingWritten;
  Written instance_written_ = kNothingWritten;
};

}  // namespace

bool IsIdentifierText(const std::string& text) {
  if (!Common::IsGuidText(text.c_str()) || text.size() != std::strlen(text.c_str())) return false;
  // Within the core's shape, hyphens and hexadecimal digits only.
  const std::string_view body = text.size() == 38 ? std::string_view(text).substr(1, 36) : std::string_view(text);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? body[i] != '-' : !std::isxdigit(static_cast<unsigned char>(body[i]))) return false;
  }
  return true;
}

std::string GenerateIdString() {
  Common::Guid guid{};
  if (!Common::Guid::Generate(guid)) throw std::runtime_error("Cannot generate a random identifier");
  return Common::Guid::ToString(guid);
}

void CheckIds(std::string& machine_id, std::string& instance_id) {
  machine_id = ResolveId(machine_id);
  instance_id = ResolveId(instance_id);
  if (!IsIdentifierText(machine_id))
    throw std::invalid_argument("Machine ID: invalid GUID format: " + machine_id);
  if (!IsIdentifierText(instance_id)) {
    throw std::invalid_argument("Instance ID: invalid GUID format: " + instance_id);
  }
  if (machine_id == instance_id) {
    throw std::invalid_argument("Machine ID and Instance ID are identical. They should be different!");
  }
}

int ChangeMachineId(const IdentifierOptions& options) {
  std::optional<MachineIdUpdater> updater;
  try {
    updater.emplace(options);
    updater->Update();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "Change machine ID error: " << error.what() << "\n" << std::flush;
  } catch (const Common::Error& error) {
    std::cerr << "Change machine ID error: " << Common::WideToUtf8(Common::FormatErrorChain(error)) << "\n"
              << std::flush;
  }
  if (updater) updater->Repair();
  return 6;
}

}  // namespace ChangeMachine
