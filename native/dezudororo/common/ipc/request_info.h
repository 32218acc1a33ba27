// The target of an IPC call: component and method, and the interface versions it may be made in.
#pragma once

#include <cstdint>
#include <string>

namespace Binding {

inline constexpr std::uint32_t kInvalidVersionCode = 0xAD0017;
// No version chosen yet.
inline constexpr std::uint64_t kNoVersion = ~std::uint64_t{0};

class RequestInfo {
 public:
  // Both ids 0, both names empty, every version kNoVersion.
  RequestInfo() = default;
  RequestInfo(std::uint32_t component_id, std::uint32_t method_id, std::string component_name,
              std::string method_name, std::uint64_t client_version, std::uint64_t since_version)
      : component_id_(component_id),
        method_id_(method_id),
        component_name_(std::move(component_name)),
        method_name_(std::move(method_name)),
        client_version_(client_version),
        since_version_(since_version) {}

  std::uint32_t GetComponentId() const { return component_id_; }
  std::uint32_t GetMethodId() const { return method_id_; }
  const std::string& GetComponentName() const { return component_name_; }
  const std::string& GetMethodName() const { return method_name_; }
  std::uint64_t GetClientVersion() const { return client_version_; }
  std::uint64_t GetSinceVersion() const { return since_version_; }
  std::uint64_t GetVersion() const { return version_; }
  // The current version again is no change; one outside [since, client] asserts and throws
  // kInvalidVersionCode, leaving the info as it was.
  void SetVersion(std::uint64_t version);

 private:
  std::uint32_t component_id_ = 0;
  std::uint32_t method_id_ = 0;
  std::string component_name_;
  std::string method_name_;
  std::uint64_t client_version_ = kNoVersion;
  std::uint64_t since_version_ = kNoVersion;
  std::uint64_t version_ = kNoVersion;
};

}  // namespace Binding
