// The callbacks that run after a value was written through the library: registered under identifiers 1, 2,
// 3, ... (never handed out twice), called on the writing thread for the exact path written, with no lock
// held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "common/sync.h"

namespace Settings {

using ModificationCallback = std::function<void(const std::wstring& value)>;

class ModificationCallbacks : Common::NonCopyable {
 public:
  // The new identifier; 0 (no registration) for an empty callable or once the identifiers are used up.
  std::int32_t Register(const std::string& path, const ModificationCallback& callback);
  // An unknown identifier is ignored.
  void Unregister(std::int32_t id);
  // Calls every callback registered for path at the start that is still registered when its turn comes; a
  // Common::Error it raises is logged and the others still run.
  void Notify(const std::string& path, const std::wstring& value);

 private:
  struct Entry {
    std::string path;
    ModificationCallback callback;
  };

  Common::Mutex lock_;
  std::unordered_map<std::int32_t, Entry> table_;
  std::int32_t last_id_ = 0;
};

}  // namespace Settings
