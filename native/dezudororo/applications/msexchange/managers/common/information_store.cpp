#include "dezudororo/applications/msexchange/managers/common/information_store.h"

#include <cstring>

#include "dezudororo/include/serialize/vector_writer.h"
#include "dezudororo/management_server/test/connectivity/xidl/record_writer.h"

namespace MsExchangeManagement {
namespace {

using Serialization::RecordElementWriter;
using Serialization::RecordType;
using Serialization::ScopedElementWriter;
using Serialization::Serializer;

const RecordType kServerInfo{11, Serialization::MakeTypeTraits("MsExchangeManagement::ServerInfo")};
const RecordType kClusterBasicInfo{11, Serialization::MakeTypeTraits("MsExchangeManagement::ClusterBasicInfo")};
const RecordType kVersionInfo{11, Serialization::MakeTypeTraits("MsExchangeManagement::InformationStoreVersionInfo")};
const RecordType kUnitsTotal{11, Serialization::MakeTypeTraits("MsExchangeManagement::SetInfo")};

Common::Guid ToGuid(const GUID& guid) {
  Common::Guid copy{};
  static_assert(sizeof copy == sizeof guid);
  std::memcpy(&copy, &guid, sizeof copy);
  return copy;
}

void WriteRecordMembers(Serializer& serializer, const MachineManagement::MachineInfo& machine) {
  MachineManagement::WriteMembers(serializer, machine);
}
template <typename Record>
void WriteRecordMembers(Serializer& serializer, const Record& record) {
  WriteMembers(serializer, record);
}

template <typename T>
void WriteOptionalScalar(Serializer& serializer, const Core::Optional<T>& value) {
  const ScopedElementWriter optional(serializer, {"optional_type"});
  serializer.Write({"is_null"}, !value.IsPresent());
  if (value.IsPresent()) serializer.Write({"value"}, value.Value());
}

template <typename Record>
void WriteOptionalRecord(Serializer& serializer, const Core::Optional<Record>& value, const RecordType& type) {
  const ScopedElementWriter optional(serializer, {"optional_type"});
  serializer.Write({"is_null"}, !value.IsPresent());
  if (!value.IsPresent()) return;
  const RecordElementWriter element(serializer, "value", type);
  WriteRecordMembers(serializer, value.Value());
}

// A field element holding the optional.
template <typename T>
void WriteOptionalField(Serializer& serializer, const char* name, const Core::Optional<T>& value) {
  const ScopedElementWriter field(serializer, {name});
  WriteOptionalSerialized(serializer, value);
}

}  // namespace

void WriteOptionalSerialized(Serializer& serializer, const Core::Optional<std::uint32_t>& value) {
  WriteOptionalScalar(serializer, value);
}
void WriteOptionalSerialized(Serializer& serializer, const Core::Optional<std::uint64_t>& value) {
  WriteOptionalScalar(serializer, value);
}
void WriteOptionalSerialized(Serializer& serializer, const Core::Optional<bool>& value) {
  const ScopedElementWriter optional(serializer, {"optional_type"});
  serializer.Write({"is_null"}, !value.IsPresent());
  if (value.IsPresent()) serializer.Write({"value"}, static_cast<bool>(value.Value()));
}
void WriteOptionalSerialized(Serializer& serializer, const Core::Optional<std::wstring>& value) {
  WriteOptionalScalar(serializer, value);
}
void WriteOptionalSerialized(Serializer& serializer, const Core::Optional<ServerInfo>& value) {
  WriteOptionalRecord(serializer, value, kServerInfo);
}
void WriteOptionalSerialized(Serializer& serializer, const Core::Optional<ClusterBasicInfo>& value) {
  WriteOptionalRecord(serializer, value, kClusterBasicInfo);
}
void WriteOptionalSerialized(Serializer& serializer, const Core::Optional<InformationStoreVersionInfo>& value) {
  WriteOptionalRecord(serializer, value, kVersionInfo);
}
void WriteOptionalSerialized(Serializer& serializer, const Core::Optional<MachineManagement::MachineInfo>& value) {
  WriteOptionalRecord(serializer, value, MachineManagement::MachineInfoType());
}

void WriteVectorItems(Serializer& serializer, const std::vector<ServerInfo>& servers) {
  const ScopedElementWriter vector(serializer, {"vector"});
  for (const ServerInfo& server : servers) {
    const RecordElementWriter item(serializer, "item", kServerInfo);
    WriteMembers(serializer, server);
  }
}

Serializer& WriteServerInfoVector(Serializer& serializer, const Serialization::ElementContext& field,
                                  const std::vector<ServerInfo>& servers) {
  const ScopedElementWriter element(serializer, field);
  WriteVectorItems(serializer, servers);
  return serializer;
}

void WriteMembers(Serializer& serializer, const ServerInfo& server) {
  serializer.Write({"Name"}, server.Name);
  serializer.Write({"NetworkAddress"}, server.NetworkAddress);
  serializer.Write({"Dn"}, server.Dn);
  serializer.Write({"Guid"}, ToGuid(server.Guid));
  serializer.Write({"ExchangeVersion"}, server.ExchangeVersion);
  serializer.Write({"IsOnline"}, server.IsOnline);
  WriteOptionalField(serializer, "IsActiveNode", server.IsActiveNode);
  WriteOptionalField(serializer, "IsCurrentNode", server.IsCurrentNode);
  Serialization::WritePolymorphic(serializer, {"IPAddresses"}, server.IPAddresses);
  serializer.Write({"Roles"}, server.Roles);
}

void WriteMembers(Serializer& serializer, const ClusterBasicInfo& cluster) {
  serializer.Write({"Name"}, cluster.Name);
  serializer.Write({"Guid"}, ToGuid(cluster.Guid));
  serializer.Write({"Type"}, cluster.Type);
  WriteOptionalField(serializer, "NetworkAddress", cluster.NetworkAddress);
  serializer.Write({"Dn"}, cluster.Dn);
  serializer.Write({"IsOnline"}, cluster.IsOnline);
  WriteServerInfoVector(serializer, {"Nodes"}, cluster.Nodes);
}

void WriteMembers(Serializer& serializer, const InformationStoreVersionInfo& version) {
  serializer.Write({"Version"}, version.Version);
  serializer.Write({"FullVersion"}, version.FullVersion);
  serializer.Write({"FullEdition"}, version.FullEdition);
}

void WriteMembers(Serializer& serializer, const UnitsTotal& units) {
  WriteOptionalField(serializer, "Count", units.Count);
  WriteOptionalField(serializer, "Size", units.Size);
}

void WriteInformationStoreInfo(Serializer& serializer, const InformationStoreInfo& info) {
  WriteOptionalField(serializer, "Version", info.Version);
  WriteOptionalField(serializer, "Cluster", info.Cluster);
  WriteOptionalField(serializer, "PhysicalServer", info.PhysicalServer);
  WriteOptionalField(serializer, "Machine", info.Machine);
  {
    const RecordElementWriter units(serializer, "Units", kUnitsTotal);
    WriteMembers(serializer, info.Units);
  }
  WriteOptionalField(serializer, "SumLogSize", info.SumLogSize);
}

}  // namespace MsExchangeManagement
