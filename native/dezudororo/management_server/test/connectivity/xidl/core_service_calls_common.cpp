#include "dezudororo/management_server/test/connectivity/xidl/component_info_impl.h"
#include "dezudororo/management_server/test/connectivity/xidl/components.h"

namespace Connectivity {

template <>
struct ComponentFacts<198> {
  static constexpr bool kFlag = false;
  static constexpr std::uint32_t kVersion = 4, kMinVersion = 1, kFeatures = 0;
  static constexpr auto kMethods = UniformMethods<4>();
  static constexpr char kUnit[] = "dezudororo\\management_server\\test\\connectivity\\xidl\\core_service_calls_common";
  static constexpr char kFunction[] = "ComponentInfoImpl<198>::GetMethodInfo";
  static constexpr std::uint32_t kLine = 66;
};

const Core::ComponentInfo& CoreServiceCallsComponentInfo() { return GetComponentInfo<198>(); }

}  // namespace Connectivity
