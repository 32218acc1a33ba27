#include "dezudororo/management_server/test/connectivity/xidl/service_manager_common.h"

#include "dezudororo/management_server/test/connectivity/xidl/component_info_impl.h"
#include "dezudororo/management_server/test/connectivity/xidl/components.h"

namespace Connectivity {

template <>
struct ComponentFacts<221> {
  static constexpr bool kFlag = true;
  static constexpr std::uint32_t kVersion = 5, kMinVersion = 1, kFeatures = 0;
  static constexpr auto kMethods = UniformMethods<4>();
  static constexpr char kUnit[] = "dezudororo\\management_server\\test\\connectivity\\xidl\\service_manager_common";
  static constexpr char kFunction[] = "ComponentInfoImpl<221>::GetMethodInfo";
  static constexpr std::uint32_t kLine = 93;
};

const Core::ComponentInfo& ServiceManagerComponentInfo() { return GetComponentInfo<221>(); }

}  // namespace Connectivity

namespace ServiceManagement {
namespace {

const Serialization::RecordType kInterfaceInfo{5, Serialization::MakeTypeTraits("ServiceManagement::InterfaceInfo")};

}  // namespace

const Serialization::RecordType& InterfaceInfoType() { return kInterfaceInfo; }

void WriteMembers(Serialization::Serializer& serializer, const InterfaceInfo& value) {
  serializer.Write({"ID"}, value.ID);
  serializer.Write({"Version"}, value.Version);
  serializer.Write({"MinVersion"}, value.MinVersion);
  serializer.Write({"Features"}, value.Features);
}

}  // namespace ServiceManagement
