#include "dezudororo/management_server/test/connectivity/xidl/features_esx_agent_common.h"

#include <map>

#include "common/assert.h"
#include "dezudororo/management_server/test/connectivity/xidl/component_info_impl.h"
#include "dezudororo/management_server/test/connectivity/xidl/components.h"
#include "dezudororo/management_server/test/connectivity/xidl/record_writer.h"
#include "dezudororo/include/serialize/obscurer.h"

namespace Connectivity {

template <>
struct ComponentFacts<251> {
  static constexpr bool kFlag = false;
  static constexpr std::uint32_t kVersion = 1, kMinVersion = 1, kFeatures = 0;
  static constexpr auto kMethods = UniformMethods<8>();
  static constexpr char kUnit[] = "dezudororo\\management_server\\test\\connectivity\\xidl\\features_esx_agent_common";
  static constexpr char kFunction[] = "ComponentInfoImpl<251>::GetMethodInfo";
  static constexpr std::uint32_t kLine = 40;
};

const Core::ComponentInfo& EsxAgentFeaturesComponentInfo() { return GetComponentInfo<251>(); }

namespace {

const Serialization::RecordType kLogon{1, Serialization::MakeTypeTraits("Connectivity::Logon")};
const Serialization::MetaInfoTraits kObscured = std::make_shared<std::vector<Serialization::MetaInfoTrait>>(
    std::vector<Serialization::MetaInfoTrait>{{"Obscured", "NilValue", ""}});
// The member traits of Logon by member name; a member not listed has none.
const std::map<std::string, Serialization::MetaInfoTraits> kLogonMemberTraits{{"User", kObscured},
                                                                               {"Password", kObscured}};

Serialization::ElementContext LogonMember(const char* name) {
  const auto found = kLogonMemberTraits.find(name);
  return {name, 0, nullptr, found != kLogonMemberTraits.end() ? found->second : nullptr};
}

void WriteObscured(Serialization::Serializer& serializer, const char* name, const Common::WideString& text) {
  Common::WideString obscured;
  Serialization::Obscure(obscured, text);
  serializer.Write(LogonMember(name), obscured);
}

}  // namespace

void WriteMembers(Serialization::Serializer& serializer, const Logon& value) {
  serializer.Write(LogonMember("Computer"), value.Computer);
  WriteObscured(serializer, "User", value.User);
  WriteObscured(serializer, "Password", value.Password);
  Serialization::ScopedElementWriter port(serializer, LogonMember("Port"));
  serializer.Write({""}, value.Port);
}

}  // namespace Connectivity

namespace Features::VirtSystemAgent {

void Write(Serialization::Serializer& serializer, const Serialization::ElementContext& context, const Config& value) {
  Serialization::ScopedElementWriter element(serializer, context);
  serializer.Write({"IsEnabled"}, value.IsEnabled);
  Serialization::RecordElementWriter logon(serializer, "Logon", Connectivity::kLogon);
  Connectivity::WriteMembers(serializer, value.Logon);
}

}  // namespace Features::VirtSystemAgent

std::unique_ptr<Binding::Request> CreateSetConfigurationRequest(ZentrovaRaw::SERVER_TYPE server_type,
                                                                const Features::VirtSystemAgent::Config& config) {
  try {
    const Binding::RequestInfo info(251, 2, "Control", "SetConfiguration", 1, 1);
    return Binding::CreateRequest<void(ZentrovaRaw::SERVER_TYPE, const Features::VirtSystemAgent::Config&)>(
        info, {{{"serverType", 0}, {"config", 0}}}, server_type, config);
  } catch (const Common::Error& error) {
    Common::TraceError(1, error);
    return nullptr;
  }
}
