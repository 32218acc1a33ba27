#include "fennik/component_info.h"

#include <cstdlib>

namespace Core {
namespace {
ComponentInfoRegistry* g_registry = nullptr;
}  // namespace

ComponentInfoRegistry& ComponentInfoRegistry::Instance() {
  Common::RecursiveMutex::Guard hold(&Common::StartupLock());
  if (g_registry == nullptr) {
    g_registry = new ComponentInfoRegistry();
    std::atexit(&ComponentInfoRegistry::Release);
  }
  return *g_registry;
}

void ComponentInfoRegistry::Release() {
  delete g_registry;
  g_registry = nullptr;
}

void ComponentInfoRegistry::Register(const ComponentInfo& description) {
  Common::Mutex::Guard hold(mutex_);
  descriptions_[description.GetId()] = &description;
}

const ComponentInfo* ComponentInfoRegistry::Find(std::uint32_t id) {
  Common::Mutex::Guard hold(mutex_);
  const auto found = descriptions_.find(id);
  return found != descriptions_.end() ? found->second : nullptr;
}

}  // namespace Core
