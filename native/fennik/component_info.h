// The process's registry of IPC component descriptions: the descriptions (process-lifetime singletons of the
// registration actions) register themselves during module start-up through a registrar at namespace scope,
// one entry per component identifier.
//
//   const MyComponentInfo g_info;                                  // GetId() == 251
//   const Core::ComponentInfoRegistrar g_register_info(g_info);
#pragma once

#include <cstdint>
#include <map>

#include "common/sync.h"

namespace Core {

class ComponentInfo {
 public:
  virtual std::int32_t GetId() const = 0;

 protected:
  ~ComponentInfo() = default;
};

class ComponentInfoRegistry : Common::NonCopyable {
 public:
  // Made on first use under the start-up lock; emptied and freed when the module goes.
  static ComponentInfoRegistry& Instance();

  // Keeps the pointer (never freed here); a second description of one identifier replaces the first.
  void Register(const ComponentInfo& description);
  // The description registered for the identifier, or null.
  const ComponentInfo* Find(std::int32_t id);

 private:
  ComponentInfoRegistry() = default;
  static void Release();

  Common::Mutex mutex_;
  std::map<std::int32_t, const ComponentInfo*> descriptions_;
};

class ComponentInfoRegistrar {
 public:
  explicit ComponentInfoRegistrar(const ComponentInfo& description) {
    ComponentInfoRegistry::Instance().Register(description);
  }
};

}  // namespace Core
