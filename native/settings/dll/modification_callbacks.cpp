/*
 * Keeps the registrations in a table under one lock. Notify walks a copy of the table and steps
 * out of the lock around each callback, so a callback may register, unregister or write settings
 * itself.
 */
#include "settings/dll/modification_callbacks.h"

#include <limits>

#include "settings/dll/scoped_lock.h"
#include "settings/dll/settings_log.h"

namespace Settings {

std::int32_t ModificationCallbacks::Register(const std::string& path, const ModificationCallback& callback) {
  if (!callback) return 0;
  ScopedLock hold(lock_);
  if (last_id_ == std::numeric_limits<std::int32_t>::max()) return 0;
  const std::int32_t id = ++last_id_;
  table_.emplace(id, Entry{path, callback});
  return id;
}

// Does not wait: a callback already running on another thread may finish after this returns.
void ModificationCallbacks::Unregister(std::int32_t id) {
  ScopedLock hold(lock_);
  table_.erase(id);
}

void ModificationCallbacks::Notify(const std::string& path, const std::wstring& value) {
  ScopedLock hold(lock_);
  const std::unordered_map<std::int32_t, Entry> snapshot = table_;
  for (const auto& [id, entry] : snapshot) {
    if (entry.path != path || table_.find(id) == table_.end()) continue;
    hold.Release();
    try {
      entry.callback(value);
    } catch (const Common::Error& error) {
      Log::FullText(Log::kInformation, error);
    } catch (...) {
      hold.Acquire();
      throw;
    }
    hold.Acquire();
  }
}

}  // namespace Settings
