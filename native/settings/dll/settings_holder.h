// The process's one settings store: the stores asked in order for reads, the override and registry stores
// written through, one lock over all of it. Wrong use (a second initialisation, a use before any) goes to the
// assertion reporter and the call goes on.
//
//   Settings::SettingsHolder holder(callbacks);
//   holder.Initialize(130, [](Settings::SettingsHolder::Filing& filing) {
//     filing.registry_store = std::make_shared<Settings::RegistryAccessor>();
//     filing.stores.push_back(filing.registry_store);
//   });
//   std::wstring value;
//   Common::Error error = holder.Get("Software/Quenlor/Dir", value);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/sync.h"
#include "settings/accessor/accessor.h"
#include "settings/dll/modification_callbacks.h"

namespace Settings {

inline constexpr std::uint32_t kNoSettingsWriter = 0x278000F;

// "a\b/c" becomes "a/b/c"; nothing else changes.
std::string NormalizePath(const std::string& path);

// The store's class name as the log lines give it: the run-time type name after its last colon.
std::string StoreClassName(const Accessor& store);

class SettingsHolder : Common::NonCopyable {
 public:
  // What an initialisation builds into.
  struct Filing {
    std::vector<std::shared_ptr<Accessor>>& stores;
    std::shared_ptr<Accessor>& override_store;
    std::shared_ptr<Accessor>& registry_store;
  };
  enum class Target { kRegistry, kOverride };

  explicit SettingsHolder(ModificationCallbacks& callbacks) : callbacks_(callbacks) {}
  ~SettingsHolder();

  // line: the line the assertion of a second initialisation names. A Common::Error thrown by build is logged
  // and returned; what build filed before it threw stays.
  Common::Error Initialize(int line, const std::function<void(Filing&)>& build);
  void Deinitialize();
  Common::Error Get(const std::string& path, std::wstring& value);
  Common::Error Enumerate(const std::string& path, Core::Xml::TagProcessor& processor);
  // Reads first: an equal value is not written, logged or notified.
  Common::Error SetString(Target target, const std::string& path, const std::wstring& value);

 private:
  void CheckInitialized(int line);
  // StoreClassName, worked out once per store type (under lock_).
  const std::string& StoreName(const Accessor& store);

  ModificationCallbacks& callbacks_;
  Common::Mutex lock_;
  std::vector<std::shared_ptr<Accessor>> stores_;
  std::shared_ptr<Accessor> override_store_;
  std::shared_ptr<Accessor> registry_store_;
  bool initialized_ = false;
  std::unordered_map<std::type_index, std::string> store_names_;
};

}  // namespace Settings
