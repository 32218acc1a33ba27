// The description of the local information store that the mail-server agent add-on reads: its records and
// their XML packet layout. Versioned records (11, the machine 14) open their element with the version only
// where the subject version changes, and carry their type as the trait "Is"; optionals are "optional_type"
// with "is_null" and, when present, "value"; vectors are "vector" with one "item" per value.
//
//   auto serializer = Serialization::CreateXMLPacketSerializer(2, 0);
//   MsExchangeManagement::WriteInformationStoreInfo(*serializer, info);  // directly under the root
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dezudororo/include/serialize/serializer.h"
#include "dezudororo/management_server/test/connectivity/xidl/machine_common.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"

namespace MsExchangeManagement {

struct ServerInfo {
  std::wstring Name;
  std::wstring NetworkAddress;
  std::wstring Dn;
  GUID Guid{};
  std::uint32_t ExchangeVersion = 0;
  bool IsOnline = false;
  Core::Optional<bool> IsActiveNode;
  Core::Optional<bool> IsCurrentNode;
  std::vector<std::wstring> IPAddresses;
  std::uint32_t Roles = 0;
};

struct ClusterBasicInfo {
  std::wstring Name;
  GUID Guid{};
  std::uint32_t Type = 0;
  Core::Optional<std::wstring> NetworkAddress;
  std::wstring Dn;
  bool IsOnline = false;
  std::vector<ServerInfo> Nodes;
};

struct InformationStoreVersionInfo {
  std::uint32_t Version = 0;
  std::wstring FullVersion;
  std::wstring FullEdition;
};

struct UnitsTotal {
  Core::Optional<std::uint32_t> Count;
  Core::Optional<std::uint64_t> Size;
};

struct InformationStoreInfo {
  Core::Optional<InformationStoreVersionInfo> Version;
  Core::Optional<ClusterBasicInfo> Cluster;
  Core::Optional<ServerInfo> PhysicalServer;
  Core::Optional<MachineManagement::MachineInfo> Machine;
  UnitsTotal Units;
  Core::Optional<std::uint64_t> SumLogSize;
};

// The record's fields at the serializer's current position.
void WriteInformationStoreInfo(Serialization::Serializer& serializer, const InformationStoreInfo& info);
// Each record's fields as children of the element the caller opened.
void WriteMembers(Serialization::Serializer& serializer, const ServerInfo& server);
void WriteMembers(Serialization::Serializer& serializer, const ClusterBasicInfo& cluster);
void WriteMembers(Serialization::Serializer& serializer, const InformationStoreVersionInfo& version);
void WriteMembers(Serialization::Serializer& serializer, const UnitsTotal& units);

// "optional_type" of a value.
void WriteOptionalSerialized(Serialization::Serializer& serializer, const Core::Optional<std::uint32_t>& value);
void WriteOptionalSerialized(Serialization::Serializer& serializer, const Core::Optional<std::uint64_t>& value);
void WriteOptionalSerialized(Serialization::Serializer& serializer, const Core::Optional<bool>& value);
void WriteOptionalSerialized(Serialization::Serializer& serializer, const Core::Optional<std::wstring>& value);
void WriteOptionalSerialized(Serialization::Serializer& serializer, const Core::Optional<ServerInfo>& value);
void WriteOptionalSerialized(Serialization::Serializer& serializer, const Core::Optional<ClusterBasicInfo>& value);
void WriteOptionalSerialized(Serialization::Serializer& serializer,
                             const Core::Optional<InformationStoreVersionInfo>& value);
void WriteOptionalSerialized(Serialization::Serializer& serializer,
                             const Core::Optional<MachineManagement::MachineInfo>& value);

// "vector" with one versioned "item" per server; the named field holding it.
void WriteVectorItems(Serialization::Serializer& serializer, const std::vector<ServerInfo>& servers);
Serialization::Serializer& WriteServerInfoVector(Serialization::Serializer& serializer,
                                                 const Serialization::ElementContext& field,
                                                 const std::vector<ServerInfo>& servers);

}  // namespace MsExchangeManagement
