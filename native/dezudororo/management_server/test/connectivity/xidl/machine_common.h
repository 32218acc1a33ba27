// The machine description of the connectivity records, as the application components put it into their
// discovery data: the machine's names, operating system, role, hardware, management server, agents, addresses,
// service interfaces and software. Written, never read back. The records are of subject version 14; a machine
// written where 14 is in force already carries no version on any of its sub-records.
//
//   MachineManagement::MachineInfo machine;
//   machine.Role = MachineManagement::ROLE_SS;
//   MachineManagement::Write(serializer, {"Machine"}, machine);
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/text_format.h"
#include "dezudororo/management_server/test/connectivity/xidl/service_manager_common.h"

namespace MachineManagement {

// A role value without a name.
inline constexpr std::uint32_t kInvalidEnumValueCode = 0x9C0008;

struct OperatingSystem {
  Common::WideString Name;
  std::uint32_t VersionMajor = 0;
  std::uint32_t VersionMinor = 0;
  std::uint32_t OSType = 0;
  std::uint32_t OSCaps = 0;
  std::uint32_t ServicePack = 0;
  std::uint32_t ArchitectureEdition = 0;
  std::uint32_t SuiteMask = 0;
  std::uint32_t ProductType = 0;
  std::uint32_t SKU = 0;
};

enum MachineRole : std::uint32_t {
  ROLE_BRIMWALD = 0,
  ROLE_VEXMOR = 1,
  ROLE_SS = 2,
};

struct HardwareInfo {
  Common::WideString ProcessorName;
  std::uint32_t ProcessorFrequency = 0;
  std::uint64_t MemorySize = 0;
  std::vector<Common::WideString> MacAddresses;
  std::uint32_t Chassis = 0;
};

// The management server the machine belongs to; LastVexmorConnectionTime is passed on as it was given.
struct CentralizedManagementInfo {
  Common::Guid VexmorID{};
  Common::WideString VexmorHost;
  std::int64_t LastVexmorConnectionTime = 0;
};

struct AgentInfo {
  Common::WideString Name;
  Common::WideString Version;
  std::uint32_t Capabilities = 0;
  std::string Id;
};

struct Application {
  std::string ID;
};

struct SoftwareInfo {
  std::vector<Application> Applications;
};

struct MachineInfo {
  Common::WideString Name;
  Common::WideString OriginalName;
  OperatingSystem OS;
  Common::WideString Architecture;
  MachineRole Role = ROLE_BRIMWALD;
  HardwareInfo Hardware;
  CentralizedManagementInfo CentralizedInfo;
  std::list<AgentInfo> Agents;
  std::vector<Common::WideString> ResidentialAddresses;
  std::vector<ServiceManagement::InterfaceInfo> ManagerInfos;
  std::uint32_t DisksHealth = 0;
  bool FactorySettingsAvailable = false;
  SoftwareInfo Software;
  std::int32_t TimezoneOffsetInMinutes = 0;
  std::multimap<std::string, Common::WideString> Parameters;
  bool IsInsideVirtual = false;
  bool Uefi = false;
  bool SecureBoot = false;
};

// The record type of MachineInfo (subject version 14), for callers that hold it in a member or an item.
const Serialization::RecordType& MachineInfoType();

// The role's name; a value without one is traced (0x9C0008, level 3), reported and given as its digits.
std::string MachineRoleText(MachineRole role);

// The machine's members in order, each sub-record under the subject-version rule.
void WriteMembers(Serialization::Serializer& serializer, const MachineInfo& value);
// An element of the context holding the machine's members.
void Write(Serialization::Serializer& serializer, const Serialization::ElementContext& context,
           const MachineInfo& value);

}  // namespace MachineManagement
