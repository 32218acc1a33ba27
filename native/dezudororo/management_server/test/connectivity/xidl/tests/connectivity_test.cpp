#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/assert.h"
#include "dezudororo/common/ipc/request_script.h"
#include "dezudororo/management_server/test/connectivity/xidl/components.h"
#include "dezudororo/management_server/test/connectivity/xidl/features_esx_agent_common.h"
#include "dezudororo/management_server/test/connectivity/xidl/machine_common.h"
#include "dezudororo/include/serialize/obscurer.h"
#include "testing/linux_run.h"
#include "testing/override.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Values = std::vector<std::string>;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string Text(const Connectivity::Packet& packet) {
  return std::string(reinterpret_cast<const char*>(packet.Data()), static_cast<std::size_t>(packet.Size()));
}

// Writes the packet where a Linux program reads it and gives the values of the expressions there.
Values Xpath(const Bytes& packet, const std::string& name, const Values& expressions) {
  const std::string path = "/tmp/connectivity_" + name + "_" + std::to_string(GetCurrentProcessId()) + ".xml";
  std::ofstream("Z:" + path, std::ios::binary).write(reinterpret_cast<const char*>(packet.data()), packet.size());
  Values values = native_testing::XmllintValues(path, expressions);
  DeleteFileA(("Z:" + path).c_str());
  return values;
}

TEST(ComponentInfo, DescribesTheThreeComponents) {
  const struct {
    const Core::ComponentInfo& info;
    std::uint32_t id;
    bool flag;
    std::uint32_t version;
    std::uint32_t methods;
    std::uint32_t line;
  } components[] = {
      {Connectivity::EsxAgentFeaturesComponentInfo(), 251, false, 1, 8, 40},
      {Connectivity::ServiceManagerComponentInfo(), 221, true, 5, 4, 93},
      {Connectivity::CoreServiceCallsComponentInfo(), 198, false, 4, 4, 66},
  };
  for (const auto& c : components) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.info.GetId(), c.id);
    EXPECT_EQ(c.info.GetFlag(), c.flag);
    EXPECT_EQ(c.info.GetVersion(), c.version);
    EXPECT_EQ(c.info.GetMinVersion(), 1u);
    EXPECT_EQ(c.info.GetFeatures(), 0u);
    for (std::uint32_t index : {1u, c.methods}) {
      Core::MethodInfo method{7, 7};
      EXPECT_FALSE(c.info.GetMethodInfo(index, method)) << index;
      EXPECT_EQ(method.First, 0u);
      EXPECT_EQ(method.Second, 2u);
    }
    for (std::uint32_t index : {0u, c.methods + 1, 0xFFFFFFFFu}) {
      Core::MethodInfo method{7, 7};
      const Common::Error error = c.info.GetMethodInfo(index, method);
      EXPECT_EQ(Common::Error::GetCode(error), Connectivity::kMethodIndexCode) << index;
      ASSERT_TRUE(error.Record());
      EXPECT_EQ(std::string(error.Record()->location.function),
                "ComponentInfoImpl<" + std::to_string(c.id) + ">::GetMethodInfo");
      EXPECT_EQ(error.Record()->location.line, c.line);
      EXPECT_TRUE(Common::Error::ToString(error).empty()) << index;
      EXPECT_EQ(method.First, 7u);
      EXPECT_EQ(method.Second, 7u);
    }
  }
}

MachineManagement::MachineInfo FullMachine() {
  MachineManagement::MachineInfo machine;
  machine.Name = L"host";
  machine.OS.Name = L"Windows";
  machine.OS.SKU = 8;
  machine.Role = MachineManagement::ROLE_SS;
  machine.Hardware.MemorySize = 0x100000000ull;
  machine.Hardware.MacAddresses = {L"00-11", L"22-33"};
  machine.CentralizedInfo.VexmorHost = L"vexmor.example";
  machine.CentralizedInfo.LastVexmorConnectionTime = -5;
  machine.Agents = {{L"agent", L"1.0", 3, "a1"}, {L"other", L"2.0", 0, "a2"}};
  machine.ManagerInfos = {{221, 5, 1, 0}, {198, 4, 1, 0}};
  machine.Software.Applications = {{"app1"}, {"app2"}};
  machine.TimezoneOffsetInMinutes = -60;
  machine.Parameters = {{"b", L"first b"}, {"a", L"only a"}, {"b", L"second b"}};
  machine.Uefi = true;
  return machine;
}

// Three machines in one packet: a full one where no subject version is in force, a full one under 14, an
// empty one.
Bytes MachinePacket() {
  auto serializer = Serialization::CreateXMLPacketSerializer(3, 0);
  MachineManagement::Write(*serializer, {"Fresh"}, FullMachine());
  EXPECT_EQ(Serialization::GetSubjectVersion(*serializer), 0u);
  {
    // As a member of version 14 (the discovery data's machine): the members are written under 14.
    Serialization::RecordElementWriter inside(*serializer, "Inside", MachineManagement::MachineInfoType());
    MachineManagement::WriteMembers(*serializer, FullMachine());
    EXPECT_EQ(Serialization::GetSubjectVersion(*serializer), 14u);
  }
  EXPECT_EQ(Serialization::GetSubjectVersion(*serializer), 0u);
  MachineManagement::MachineInfo bare;
  bare.Role = MachineManagement::ROLE_VEXMOR;
  MachineManagement::Write(*serializer, {"Bare"}, bare);
  Bytes bytes;
  serializer->FinishToBytes(bytes);
  return bytes;
}

TEST(MachineInfo, SubRecordsCarryTheirVersionOnlyWhereItChanges) {
  const std::string fresh = "/XML_SERIALIZER/Fresh/";
  const std::string inside = "/XML_SERIALIZER/Inside/";
  EXPECT_EQ(
      Xpath(MachinePacket(), "machine",
            {
                // Where no subject version is in force: every record member and agent item is of 14; the
                // applications inside the software, under 14 already, carry none.
                "count(" + fresh + "*[@version=14])",
                "concat(" + fresh + "OS/@version," + fresh + "Hardware/@version," + fresh + "CentralizedInfo/@version," +
                    fresh + "Software/@version)",
                "count(" + fresh + "Agents/list/item[@version=14])",
                "count(" + fresh + "Software/Applications/vector/item[@version])",
                "count(" + fresh + "ManagerInfos/vector/item[@version=5])",
                // Under 14: only the interface items, of 5, carry a version.
                "string(/XML_SERIALIZER/Inside/@version)",
                "count(" + inside + "descendant::*[@version])",
                "count(" + inside + "ManagerInfos/vector/item[@version=5])",
                // Traits, members and their order.
                "string(" + fresh + "OS/traits/trait[@name=\"Is\"][@type=\"StringValue\"])",
                "string(" + fresh + "Agents/list/item[2]/traits/trait)",
                "string(" + fresh + "ManagerInfos/vector/item[1]/traits/trait)",
                "string(" + fresh + "Software/Applications/vector/item[2]/traits/trait)",
                "count(" + fresh + "Agents/traits|" + fresh + "Agents/list/traits|" + fresh + "Role/traits)",
                "string(" + fresh + "Role/MachineRole)",
                "concat(" + fresh + "Agents/list/item[1]/Id," + fresh + "Agents/list/item[1]/Capabilities)",
                "concat(" + fresh + "Hardware/MacAddresses/vector/item[2]," + fresh + "Hardware/MemorySize)",
                "count(" + fresh + "Hardware/MacAddresses/vector/item/*)",
                "concat(" + fresh + "CentralizedInfo/VexmorID," + fresh + "CentralizedInfo/LastVexmorConnectionTime)",
                "concat(" + fresh + "TimezoneOffsetInMinutes," + fresh + "Uefi," + fresh + "SecureBoot)",
                "concat(" + fresh + "Parameters/multimap/item[1]/first," + fresh + "Parameters/multimap/item[2]/second," +
                    fresh + "Parameters/multimap/item[3]/second)",
                "count(" + fresh + "*)",
                "name(" + fresh + "*[18])",
                // An empty machine: an empty list of agents, empty vectors and multimap.
                "count(/XML_SERIALIZER/Bare/Agents/list/*)",
                "count(/XML_SERIALIZER/Bare/Agents/list|/XML_SERIALIZER/Bare/ResidentialAddresses/vector|"
                "/XML_SERIALIZER/Bare/Parameters/multimap)",
                "string(/XML_SERIALIZER/Bare/Role/MachineRole)",
            }),
      (Values{"4", "14141414", "2", "0", "2", "14", "2", "2", "MachineManagement::OperatingSystem",
              "MachineManagement::AgentInfo", "ServiceManagement::InterfaceInfo", "MachineManagement::Application",
              "0", "ROLE_SS", "a13", "22-334294967296", "0", "00000000-0000-0000-0000-000000000000-5", "-6010",
              "afirst bsecond b", "18", "SecureBoot", "0", "3", "ROLE_VEXMOR"}));
}

struct Reports {
  std::vector<std::string> assertions;
  std::vector<std::pair<int, Common::Error>> traces;
};
Reports g_reports;
void RecordAssertion(int, std::uint32_t, std::uint32_t, const char* text) { g_reports.assertions.emplace_back(text); }
void RecordTrace(void*, int level, const Common::Error& error) { g_reports.traces.emplace_back(level, error); }

TEST(MachineInfo, ARoleWithoutANameIsWrittenAsItsDigits) {
  EXPECT_EQ(MachineManagement::MachineRoleText(MachineManagement::ROLE_BRIMWALD), "ROLE_BRIMWALD");
  g_reports = {};
  std::string text;
  {
    native_testing::SetOverride recorded(Common::SetAssertEventHandler, &RecordAssertion);
    Common::SetTraceErrorHandler(&RecordTrace);
    text = MachineManagement::MachineRoleText(static_cast<MachineManagement::MachineRole>(7));
    Common::SetTraceErrorHandler(nullptr);
  }
  EXPECT_EQ(text, "7");
  ASSERT_EQ(g_reports.traces.size(), 1u);
  EXPECT_EQ(g_reports.traces[0].first, 3);
  const Common::Error& error = g_reports.traces[0].second;
  EXPECT_EQ(Common::Error::GetCode(error), MachineManagement::kInvalidEnumValueCode);
  EXPECT_EQ(Common::Error::ToString(error), Common::Utf8ToWide("Invalid enum value: 7"));
  EXPECT_EQ(std::string(error.Record()->location.function), "MachineManagement::operator <<");
  ASSERT_EQ(g_reports.assertions.size(), 1u);
  EXPECT_NE(g_reports.assertions[0].find("Unknown value of enum!"), std::string::npos) << g_reports.assertions[0];
}

Features::VirtSystemAgent::Config EsxConfig() {
  Features::VirtSystemAgent::Config config;
  config.IsEnabled = true;
  config.Logon = {"esx01", L"root\u00e9", L"", 443};
  return config;
}

Common::WideString Obscured(const Common::WideString& text) {
  Common::WideString out;
  Serialization::Obscure(out, text);
  return out;
}

std::string Narrow(const Common::WideString& text) { return std::string(text.begin(), text.end()); }

TEST(SetConfiguration, WritesTheServerTypeAndItsOwnCopyOfTheConfiguration) {
  Features::VirtSystemAgent::Config config = EsxConfig();
  auto request = CreateSetConfigurationRequest(static_cast<ZentrovaRaw::SERVER_TYPE>(3), config);
  ASSERT_TRUE(request);
  config.Logon.User = L"changed";
  config.IsEnabled = false;
  EXPECT_EQ(request->GetComponentId(), 251u);
  EXPECT_EQ(request->GetMethodId(), 2u);
  EXPECT_EQ(request->GetClientVersion(), 1u);
  EXPECT_EQ(request->GetVersion(), Binding::kNoVersion);
  auto* base = Binding::FindRequestBase(*request);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->GetRequestInfo().GetSinceVersion(), 1u);
  EXPECT_EQ(base->GetRequestInfo().GetComponentName(), "Control");

  const Bytes packet = base->GetParametersPacket();
  const std::string obscured_trait = "<traits><trait  name=\"Obscured\" type=\"NilValue\"></trait></traits>";
  EXPECT_EQ(Text(packet).substr(3),
            "<XML_SERIALIZER><request_Control_SetConfiguration><serverType>3</serverType><config>"
            "<IsEnabled>1</IsEnabled><Logon version=\"1\"><Computer>esx01</Computer><User>" +
                Narrow(Obscured(L"root\u00e9")) + obscured_trait + "</User><Password>" + Narrow(Obscured(L"")) +
                obscured_trait +
                "</Password><Port>443</Port><traits><trait  name=\"Is\" type=\"StringValue\">Connectivity::Logon"
                "</trait></traits></Logon></config></request_Control_SetConfiguration></XML_SERIALIZER>");

  // The executor's side reveals the account with the library's one obscurer.
  const Values values = Xpath(packet, "request",
                              {"string(//Logon/User/text())", "string(//Logon/Password/text())",
                               "count(//Logon/Computer/traits|//Logon/Port/traits|//serverType/*|//config/traits)"});
  ASSERT_EQ(values.size(), 3u);
  auto obscurer = Serialization::CreateBlowfishObscurer();
  EXPECT_EQ(obscurer->RevealText(Common::WideString(values[0].begin(), values[0].end())), L"root\u00e9");
  EXPECT_FALSE(values[1].empty());
  EXPECT_EQ(obscurer->RevealText(Common::WideString(values[1].begin(), values[1].end())), L"");
  EXPECT_EQ(values[2], "0");

  // The request as a script: the executor's message names the component and method.
  auto script = Binding::CreateRequestScript(request.get());
  EXPECT_EQ(Text(*script->GetPacket()), Text(packet));
  EXPECT_EQ(script->GetJobRequest().GetMessage().GetComponentId(), 251u);
}

}  // namespace
