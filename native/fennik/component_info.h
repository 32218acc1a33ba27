// The process's registry of IPC component descriptions: the descriptions (process-lifetime singletons of the
// registration actions) register themselves during module start-up through a registrar at namespace scope,
// one entry per component identifier.
//
//   const MyComponentInfo g_info;                                  // GetId() == 251
//   const Core::ComponentInfoRegistrar g_register_info(g_info);
#pragma once

#include <cstdint>
#include <map>

#include "common/error.h"
#include "common/sync.h"

namespace Core {

// One method of a component: two numbers whose meaning the component's peers know.
struct MethodInfo {
  std::uint32_t First = 0;
  std::uint32_t Second = 0;
};

// The description of one IPC component, which serves the requests whose header names its number.
class ComponentInfo {
 public:
  virtual std::uint32_t GetId() const = 0;
  virtual bool GetFlag() const = 0;
  // Writes the method of that index (1 to the method count); any other index gives an error and leaves info.
  virtual Common::Error GetMethodInfo(std::uint32_t index, MethodInfo& info) const = 0;
  // The interface version, and the lowest version it still serves.
  virtual std::uint32_t GetVersion() const = 0;
  virtual std::uint32_t GetMinVersion() const = 0;
  virtual std::uint32_t GetFeatures() const = 0;
  virtual ~ComponentInfo() = default;
};

class ComponentInfoRegistry : Common::NonCopyable {
 public:
  // Made on first use under the start-up lock; emptied and freed when the module goes.
  static ComponentInfoRegistry& Instance();

  // Keeps the pointer (never freed here); a second description of one identifier replaces the first.
  void Register(const ComponentInfo& description);
  // The description registered for the identifier, or null.
  const ComponentInfo* Find(std::uint32_t id);

 private:
  ComponentInfoRegistry() = default;
  static void Release();

  Common::Mutex mutex_;
  std::map<std::uint32_t, const ComponentInfo*> descriptions_;
};

class ComponentInfoRegistrar {
 public:
  explicit ComponentInfoRegistrar(const ComponentInfo& description) {
    ComponentInfoRegistry::Instance().Register(description);
  }
};

}  // namespace Core
