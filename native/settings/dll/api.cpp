// The Settings_* exports over the process's settings holder and callback registry.
#include "settings/settings_api.h"

#include "settings/accessor/multi_file_config_accessor.h"
#include "settings/accessor/override_config_accessor.h"
#include "settings/accessor/registry_accessor.h"
#include "settings/dll/modification_callbacks.h"
#include "settings/dll/settings_holder.h"

namespace {

// Built at load, in this order, and destroyed in reverse when the library is unloaded from a running process.
Settings::ModificationCallbacks g_callbacks;
// Declared after g_callbacks because it keeps a reference to it: the callbacks are there before
// the holder is built and until it is destroyed.
Settings::SettingsHolder g_holder(g_callbacks);

using Filing = Settings::SettingsHolder::Filing;

// Moves the result out to the caller and returns its code, read from error since result has been
// moved from. A success overwrites whatever error an earlier call left there.
std::uint32_t Hand(Common::Error result, Common::Error& error) {
  error = std::move(result);
  return Common::Error::GetCode(error);
}

// Files the registry store as the target for registry writes and returns the same object, which
// the caller places in the read order.
std::shared_ptr<Settings::Accessor> FileRegistryStore(Filing& filing) {
  filing.registry_store = std::make_shared<Settings::RegistryAccessor>();
  return filing.registry_store;
}

}  // namespace

extern "C" {

std::uint32_t Settings_Initialize(Common::Error& error) {
  return Hand(
      g_holder.Initialize(130, [](Filing& filing) { filing.stores.push_back(FileRegistryStore(filing)); }),
      error);
}

std::uint32_t Settings_Initialize_Override(const std::wstring& override_file, const std::string& root_name,
                                           Common::Error& error) {
  // The override store is built first, so when its file cannot be used nothing has been filed yet.
  // In the read order it stands before the registry, so a value present in both comes from the
  // override file. The captures by reference hold because Initialize runs build before it returns.
  auto build = [&](Filing& filing) {
    filing.override_store = std::make_shared<Settings::OverrideConfigAccessor>(override_file, root_name);
    std::shared_ptr<Settings::Accessor> registry = FileRegistryStore(filing);
    filing.stores.push_back(filing.override_store);
    filing.stores.push_back(registry);
  };
  return Hand(g_holder.Initialize(138, build), error);
}

std::uint32_t Settings_Initialize_MultiFile(const SettingsFolderList& folders, const SettingsFilter& filter,
                                            Common::Error& error) {
  // No override store is filed here, and Settings_Set_To_Override gives kNoSettingsWriter when
  // there is none.
  auto build = [&](Filing& filing) {
    std::shared_ptr<Settings::Accessor> registry = FileRegistryStore(filing);
    filing.stores.push_back(std::make_shared<Settings::MultiFileConfigAccessor>(folders, filter));
    filing.stores.push_back(registry);
  };
  return Hand(g_holder.Initialize(149, build), error);
}

std::uint32_t Settings_Initialize_Override_And_MultiFile(const SettingsFolderList& folders,
                                                         const SettingsFilter& filter,
                                                         const std::wstring& override_file,
                                                         Common::Error& error) {
  // Reads go to the override file, then the configuration folders, then the registry; the order of
  // the push_back calls is the order of precedence.
  auto build = [&](Filing& filing) {
    // The override file's root element is named as the configuration files' is.
    filing.override_store = std::make_shared<Settings::OverrideConfigAccessor>(override_file, filter.second);
    std::shared_ptr<Settings::Accessor> registry = FileRegistryStore(filing);
    filing.stores.push_back(filing.override_store);
    filing.stores.push_back(std::make_shared<Settings::MultiFileConfigAccessor>(folders, filter));
    filing.stores.push_back(registry);
  };
  return Hand(g_holder.Initialize(159, build), error);
}

// Registered callbacks live in g_callbacks and outlast this, so they still fire after a later
// initialisation.
void Settings_Deinitialize() {
  g_holder.Deinitialize();
}

std::uint32_t Settings_Get(const std::string& path, std::wstring& value, Common::Error& error) {
  return Hand(g_holder.Get(path, value), error);
}

std::uint32_t Settings_Enumerate(const std::string& path, Core::Xml::TagProcessor& processor,
                                 Common::Error& error) {
  return Hand(g_holder.Enumerate(path, processor), error);
}

// A read may still give another value afterwards: Settings_Get first asks the stores filed ahead
// of the registry.
std::uint32_t Settings_Set_To_Registry(const std::string& path, const std::wstring& value,
                                       Common::Error& error) {
  return Hand(g_holder.SetString(Settings::SettingsHolder::Target::kRegistry, path, value), error);
}

std::uint32_t Settings_Set_To_Override(const std::string& path, const std::wstring& value,
                                       Common::Error& error) {
  return Hand(g_holder.SetString(Settings::SettingsHolder::Target::kOverride, path, value), error);
}

// Goes straight to g_callbacks, so it works before any initialisation; failure shows only as the
// identifier 0.
std::int32_t Settings_Register_Modification_Callback(const std::string& path,
                                                     const SettingsCallback& callback) {
  return g_callbacks.Register(path, callback);
}

void Settings_Unregister_Modification_Callback(std::int32_t id) {
  g_callbacks.Unregister(id);
}

}  // extern "C"
