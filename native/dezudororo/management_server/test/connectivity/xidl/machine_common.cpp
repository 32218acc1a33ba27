#include "dezudororo/management_server/test/connectivity/xidl/machine_common.h"

#include "common/assert.h"

namespace MachineManagement {
namespace {

using Serialization::RecordElementWriter;
using Serialization::RecordType;
using Serialization::Serializer;

// Built while the process starts; writers only read them.
const RecordType kMachineInfo{14, Serialization::MakeTypeTraits("MachineManagement::MachineInfo")};
const RecordType kOperatingSystem{14, Serialization::MakeTypeTraits("MachineManagement::OperatingSystem")};
const RecordType kHardwareInfo{14, Serialization::MakeTypeTraits("MachineManagement::HardwareInfo")};
const RecordType kCentralizedInfo{14, Serialization::MakeTypeTraits("MachineManagement::CentralizedManagementInfo")};
const RecordType kAgentInfo{14, Serialization::MakeTypeTraits("MachineManagement::AgentInfo")};
const RecordType kSoftwareInfo{14, Serialization::MakeTypeTraits("MachineManagement::SoftwareInfo")};
const RecordType kApplication{14, Serialization::MakeTypeTraits("MachineManagement::Application")};

void WriteMembers(Serializer& serializer, const OperatingSystem& os) {
  serializer.Write({"Name"}, os.Name);
  serializer.Write({"VersionMajor"}, os.VersionMajor);
  serializer.Write({"VersionMinor"}, os.VersionMinor);
  serializer.Write({"OSType"}, os.OSType);
  serializer.Write({"OSCaps"}, os.OSCaps);
  serializer.Write({"ServicePack"}, os.ServicePack);
  serializer.Write({"ArchitectureEdition"}, os.ArchitectureEdition);
  serializer.Write({"SuiteMask"}, os.SuiteMask);
  serializer.Write({"ProductType"}, os.ProductType);
  serializer.Write({"SKU"}, os.SKU);
}

void WriteMembers(Serializer& serializer, const HardwareInfo& hardware) {
  serializer.Write({"ProcessorName"}, hardware.ProcessorName);
  serializer.Write({"ProcessorFrequency"}, hardware.ProcessorFrequency);
  serializer.Write({"MemorySize"}, hardware.MemorySize);
  Serialization::WriteTextVector(serializer, "MacAddresses", hardware.MacAddresses);
  serializer.Write({"Chassis"}, hardware.Chassis);
}

void WriteMembers(Serializer& serializer, const CentralizedManagementInfo& info) {
  serializer.Write({"VexmorID"}, info.VexmorID);
  serializer.Write({"VexmorHost"}, info.VexmorHost);
  serializer.Write({"LastVexmorConnectionTime"}, info.LastVexmorConnectionTime);
}

void WriteMembers(Serializer& serializer, const AgentInfo& agent) {
  serializer.Write({"Name"}, agent.Name);
  serializer.Write({"Version"}, agent.Version);
  serializer.Write({"Capabilities"}, agent.Capabilities);
  serializer.Write({"Id"}, agent.Id);
}

void WriteMembers(Serializer& serializer, const Application& application) {
  serializer.Write({"ID"}, application.ID);
}

void WriteMembers(Serializer& serializer, const SoftwareInfo& software) {
  Serialization::WriteRecordSequence(serializer, "Applications", "vector", kApplication, software.Applications,
                                     [](Serializer& s, const Application& entry) { WriteMembers(s, entry); });
}

template <typename Record>
void WriteRecord(Serializer& serializer, const char* name, const RecordType& type, const Record& value) {
  RecordElementWriter element(serializer, name, type);
  WriteMembers(serializer, value);
}

}  // namespace

const RecordType& MachineInfoType() { return kMachineInfo; }

std::string MachineRoleText(MachineRole role) {
  switch (role) {
    case ROLE_BRIMWALD:
      return "ROLE_BRIMWALD";
    case ROLE_VEXMOR:
      return "ROLE_VEXMOR";
    case ROLE_SS:
      return "ROLE_SS";
  }
  const std::string digits = std::to_string(static_cast<std::uint32_t>(role));
  Common::TraceError(3, Common::MakeErrorWithText(
                            COMMON_ERROR_SITE_AT("dezudororo\\management_server\\test\\connectivity\\xidl\\machine_common",
                                                 "MachineManagement::operator <<", 204),
                            kInvalidEnumValueCode, ("Invalid enum value: " + digits).c_str()));
  return Serialization::UnknownEnumText(static_cast<std::uint32_t>(role));
}

void WriteMembers(Serializer& serializer, const MachineInfo& machine) {
  serializer.Write({"Name"}, machine.Name);
  serializer.Write({"OriginalName"}, machine.OriginalName);
  WriteRecord(serializer, "OS", kOperatingSystem, machine.OS);
  serializer.Write({"Architecture"}, machine.Architecture);
  {
    Serialization::ScopedElementWriter role(serializer, {"Role"});
    serializer.Write({"MachineRole"}, MachineRoleText(machine.Role));
  }
  WriteRecord(serializer, "Hardware", kHardwareInfo, machine.Hardware);
  WriteRecord(serializer, "CentralizedInfo", kCentralizedInfo, machine.CentralizedInfo);
  Serialization::WriteRecordSequence(serializer, "Agents", "list", kAgentInfo, machine.Agents,
                                     [](Serializer& s, const AgentInfo& entry) { WriteMembers(s, entry); });
  Serialization::WriteTextVector(serializer, "ResidentialAddresses", machine.ResidentialAddresses);
  Serialization::WriteRecordSequence(
      serializer, "ManagerInfos", "vector", ServiceManagement::InterfaceInfoType(), machine.ManagerInfos,
      [](Serializer& s, const ServiceManagement::InterfaceInfo& entry) { ServiceManagement::WriteMembers(s, entry); });
  serializer.Write({"DisksHealth"}, machine.DisksHealth);
  serializer.Write({"FactorySettingsAvailable"}, machine.FactorySettingsAvailable);
  WriteRecord(serializer, "Software", kSoftwareInfo, machine.Software);
  serializer.Write({"TimezoneOffsetInMinutes"}, machine.TimezoneOffsetInMinutes);
  Serialization::WriteMultimap(serializer, "Parameters", machine.Parameters);
  serializer.Write({"IsInsideVirtual"}, machine.IsInsideVirtual);
  serializer.Write({"Uefi"}, machine.Uefi);
  serializer.Write({"SecureBoot"}, machine.SecureBoot);
}

void Write(Serializer& serializer, const Serialization::ElementContext& context, const MachineInfo& value) {
  Serialization::ScopedElementWriter element(serializer, context);
  WriteMembers(serializer, value);
}

}  // namespace MachineManagement
