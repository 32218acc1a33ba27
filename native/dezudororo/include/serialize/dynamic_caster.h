// Interfaces found by name: an object lists the interfaces it offers under member names.
#pragma once

#include <map>
#include <string>

namespace Common {

class DynamicCaster {
 public:
  virtual ~DynamicCaster() = default;
  // The interface registered under the name; null when none.
  virtual void* FindMember(const std::string& name) = 0;
};

class DynamicCasterImpl : public DynamicCaster {
 public:
  void* FindMember(const std::string& name) override;

 protected:
  // Replaces an earlier pointer under the name; an empty name or a null pointer stores nothing.
  void RegisterMember(const std::string& name, void* member) {
    if (!name.empty() && member != nullptr) members_[name] = member;
  }

 private:
  std::map<std::string, void*> members_;
};

}  // namespace Common
