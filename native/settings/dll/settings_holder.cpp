/*
 * Files a set of stores once and serves reads, enumerations and writes from them. Get, Enumerate
 * and SetString each normalise the path, take lock_, check for an initialisation and then ask the
 * stores. Get stops at the first store that answers, Enumerate goes through them in turn, and
 * SetString uses one target and then tells the callbacks. Initialize must come first, and
 * Deinitialize makes room for another.
 */
#include "settings/dll/settings_holder.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "common/assert.h"
#include "common/messages.h"
#include "common/text_format.h"
#include "settings/dll/scoped_lock.h"
#include "settings/dll/settings_log.h"
#include "settings_messages/message_keys.h"

namespace Settings {
namespace {

// What CheckInitialized reports as the place of a failed check; fixed values, not positions in
// this file.
constexpr char kApiUnit[] = "dezudororo\\common\\settings\\dll\\api";
constexpr int kGetLine = 185;
constexpr int kEnumerateLine = 213;
constexpr int kSetLine = 245;

// The value itself stays out of the log: settings hold proxy and registration secrets.
void LogValueLine(int level, const std::string& store_name, const char* operation, const std::string& path) {
  Log::Line(level, Common::Format(std::string("[{0}::{1}] path: '{2}' value: '{3}'"),
                                  {store_name, operation, path, "***"}));
}

}  // namespace

std::string NormalizePath(const std::string& path) {
  std::string normal = path;
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  return normal;
}

// typeid on the reference gives the derived class, so a RegistryAccessor demangles to
// "Settings::RegistryAccessor" and is cut to "RegistryAccessor". When demangling fails the mangled
// name serves instead.
std::string StoreClassName(const Accessor& store) {
  const char* mangled = typeid(store).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  // __cxa_demangle allocates with malloc; name already holds its own copy, and free accepts null.
  std::free(demangled);
  const std::size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

const std::string& SettingsHolder::StoreName(const Accessor& store) {
  const std::type_index type(typeid(store));
  auto found = store_names_.find(type);
  // References to the map's elements survive rehashing, so the one returned stays good while later
  // types are added.
  if (found == store_names_.end()) found = store_names_.emplace(type, StoreClassName(store)).first;
  return found->second;
}

SettingsHolder::~SettingsHolder() {
  Deinitialize();
}

void SettingsHolder::CheckInitialized(int line) {
  if (!initialized_) Common::AssertionFailed("Initialized && \"Settings not initialized!\"", kApiUnit, line);
}

Common::Error SettingsHolder::Initialize(int line, const std::function<void(Filing&)>& build) {
  ScopedLock hold(lock_);
  if (initialized_)
    Common::AssertionFailed("!Initialized && \"Settings already initialized!\"", kApiUnit, line);
  // The filing refers to the members themselves, so build changes the holder directly, under the
  // lock.
  Filing filing{stores_, override_store_, registry_store_};
  try {
    build(filing);
  } catch (const Common::Error& error) {
    Log::FullText(Log::kInformation, error);
    return error;
  }
  initialized_ = true;
  return Common::Error();
}

void SettingsHolder::Deinitialize() {
  std::vector<std::shared_ptr<Accessor>> stores;
  std::shared_ptr<Accessor> override_store, registry_store;
  {
    ScopedLock hold(lock_);
    stores.swap(stores_);
    override_store.swap(override_store_);
    registry_store.swap(registry_store_);
    initialized_ = false;
  }
  // The stores go here, outside the lock.
}

Common::Error SettingsHolder::Get(const std::string& path, std::wstring& value) {
  const std::string normal = NormalizePath(path);
  ScopedLock hold(lock_);
  CheckInitialized(kGetLine);
  for (std::size_t i = 0; i < stores_.size(); ++i) {
    Common::Error error = stores_[i]->GetString(normal, value);
    if (!error) {
      LogValueLine(Log::kInformation, StoreName(*stores_[i]), "Get", normal);
      return Common::Error();
    }
    // Only the last store's failure is the caller's. With three stores, misses in the first two
    // are logged at debug level, and a miss in the third is logged at error level and returned.
    const bool last = i + 1 == stores_.size();
    Log::StoreError(last ? Log::kError : Log::kDebug, normal, error);
    if (last) return error;
  }
  return Common::Error();
}

Common::Error SettingsHolder::Enumerate(const std::string& path, Core::Xml::TagProcessor& processor) {
  const std::string normal = NormalizePath(path);
  ScopedLock hold(lock_);
  CheckInitialized(kEnumerateLine);
  // A processor may call the library again on this thread, even deinitialise it.
  const std::vector<std::shared_ptr<Accessor>> stores = stores_;
  // A Common::Error thrown by a store or the processor ends the walk, so later stores are not
  // asked; other exceptions pass through and hold frees the lock.
  try {
    for (const std::shared_ptr<Accessor>& store : stores) store->Enumerate(normal, processor);
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

Common::Error SettingsHolder::SetString(Target target, const std::string& path, const std::wstring& value) {
  const std::string normal = NormalizePath(path);
  ScopedLock hold(lock_);
  CheckInitialized(kSetLine);
  const std::shared_ptr<Accessor> store = target == Target::kRegistry ? registry_store_ : override_store_;
  if (store == nullptr) {
    Common::Error error =
        Common::MakeErrorWithMessage(COMMON_ERROR_SITE_AT("dezudororo/common/settings/dll/api",
                                                          "Settings::SettingsHolder::SetString", 249),
                                     kNoSettingsWriter, Common::GetMessageText(Msg::NoSettingsWriter));
    Log::FullText(Log::kInformation, error);
    return error;
  }
  std::wstring current;
  // A failed read is no obstacle: a value that does not exist yet gives an error here, is logged
  // as a warning and is then written.
  if (Common::Error error = store->GetString(normal, current)) {
    Log::StoreError(Log::kWarning, normal, error);
  } else if (current == value) {
    return Common::Error();
  }
  if (Common::Error error = store->SetString(normal, value)) {
    Log::StoreError(Log::kError, normal, error);
    return error;
  }
  LogValueLine(Log::kWarning, StoreName(*store), "Set", normal);
  // Callbacks run without the lock, so other threads can use the holder meanwhile. Notify compares
  // paths exactly and gets the normalised one, so a callback has to be registered with forward
  // slashes to match.
  hold.Release();
  callbacks_.Notify(normal, value);
  return Common::Error();
}

}  // namespace Settings
