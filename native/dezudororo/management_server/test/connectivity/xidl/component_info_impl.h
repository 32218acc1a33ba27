// The component descriptions of the connectivity calls: one constant description per component, made from
// the component's facts. A method index outside 1 to the method count gives 0xB9000C at the component's own site.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "dezudororo/management_server/test/connectivity/xidl/components.h"

namespace Connectivity {

// Specialised per component: kFlag, kVersion, kMinVersion, kFeatures, kMethods, and the site of the index
// error (kUnit, kFunction, kLine).
template <std::uint32_t N>
struct ComponentFacts;

// A method table whose every method is described {0, 2}, as all methods of the known components are.
template <std::size_t Count>
constexpr std::array<Core::MethodInfo, Count> UniformMethods() {
  std::array<Core::MethodInfo, Count> methods{};
  for (Core::MethodInfo& method : methods) method = {0, 2};
  return methods;
}

template <std::uint32_t N>
class ComponentInfoImpl final : public Core::ComponentInfo {
  using Facts = ComponentFacts<N>;

 public:
  std::uint32_t GetId() const override { return N; }
  bool GetFlag() const override { return Facts::kFlag; }
  Common::Error GetMethodInfo(std::uint32_t index, Core::MethodInfo& info) const override {
    if (index == 0 || index > std::size(Facts::kMethods)) {
      return Common::MakeError(COMMON_ERROR_SITE_AT(Facts::kUnit, Facts::kFunction, Facts::kLine), kMethodIndexCode);
    }
    info = Facts::kMethods[index - 1];
    return Common::Error();
  }
  std::uint32_t GetVersion() const override { return Facts::kVersion; }
  std::uint32_t GetMinVersion() const override { return Facts::kMinVersion; }
  std::uint32_t GetFeatures() const override { return Facts::kFeatures; }
};

// The description of the component, made on first use and kept until the process ends.
template <std::uint32_t N>
const Core::ComponentInfo& GetComponentInfo() {
  static const ComponentInfoImpl<N> info;
  return info;
}

}  // namespace Connectivity
