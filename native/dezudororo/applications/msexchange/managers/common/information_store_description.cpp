#include "dezudororo/applications/msexchange/managers/common/information_store_description.h"

#include <cstring>
#include <vector>

#include "common/assert.h"
#include "common/module_resources.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/hash.h"
#include "dezudororo/applications/include/common/registry/registry_keys.h"
#include "dezudororo/applications/include/common/string/utf8.h"
#include "dezudororo/applications/msexchange/managers/common/common_utils.h"

namespace {

constexpr wchar_t kInfostoreResource[] = L"InfostoreResource";

HKEY LocalMachine() {
  return AppBackup::CreateLocalRegistryRootHolderFactory()->CreateRootHolder(0)->GetRoot();
}

}  // namespace

MsExchangeManagement::InformationStoreVersionInfo MakeInformationStoreVersionInfo(
    const Exchange::DiscoveryRecord& config) {
  MsExchangeManagement::InformationStoreVersionInfo version;
  version.Version = config.Version;
  version.FullVersion = config.SerialNumber;
  return version;
}

MsExchangeManagement::ServerInfo ToManagementServerInfo(const MsExchangeBackup::ServerInfo& server) {
  MsExchangeManagement::ServerInfo record;
  record.Name = server.Name;
  record.NetworkAddress = server.NetworkAddress;
  record.Dn = server.Dn;
  record.Guid = server.Guid;
  record.ExchangeVersion = server.ExchangeVersion;
  record.IPAddresses = server.IPAddresses;
  record.Roles = server.Roles;
  record.IsOnline = server.State == MsExchangeBackup::kNodeOnline;
  record.IsCurrentNode = server.IsCurrentNode;
  return record;
}

MsExchangeManagement::ClusterBasicInfo MakeClusterBasicInfo(MsExchangeBackup::DagInfo& dag) {
  MsExchangeManagement::ClusterBasicInfo cluster;
  cluster.Type = 3;
  cluster.Dn = dag.GetDn();
  cluster.Guid = dag.GetGuid();
  cluster.IsOnline = true;
  cluster.Name = dag.GetName();
  cluster.NetworkAddress = Core::Optional<std::wstring>(dag.GetNetworkAddress());
  std::vector<std::shared_ptr<MsExchangeBackup::ServerInfo>> nodes;
  dag.GetNodes(nodes, false);
  for (const auto& node : nodes) cluster.Nodes.push_back(ToManagementServerInfo(*node));
  return cluster;
}

Core::Optional<MsExchangeManagement::InformationStoreInfo> MakeInformationStoreInfo(
    const Exchange::DiscoveryRecord& config) {
  if (config.ServerKind != Exchange::kOnPremisesServer || !config.MailboxRoleInstalled.IsPresent() ||
      !config.MailboxRoleInstalled.Value() || !config.DiscoveryItem) {
    return {};
  }
  MsExchangeManagement::InformationStoreInfo info;
  info.Version = Core::Optional<MsExchangeManagement::InformationStoreVersionInfo>(MakeInformationStoreVersionInfo(config));
  switch (config.DiscoveryItem->GetType()) {
    case MsExchangeBackup::DiscoveryItem::Server:
    case MsExchangeBackup::DiscoveryItem::Cluster:
      info.PhysicalServer = Core::Optional<MsExchangeManagement::ServerInfo>(
          ToManagementServerInfo(*config.DiscoveryItem->GetServerInfo()));
      break;
    case MsExchangeBackup::DiscoveryItem::Dag:
      info.Cluster = Core::Optional<MsExchangeManagement::ClusterBasicInfo>(
          MakeClusterBasicInfo(*config.DiscoveryItem->GetDagInfo()));
      break;
    default:
      Common::AssertionFailed("false", __FILE__, __LINE__);
  }
  return Core::Optional<MsExchangeManagement::InformationStoreInfo>(std::move(info));
}

namespace MsExchangeManagement {

GUID GetId(const InformationStoreInfo& info, const std::wstring& name) {
  GUID id{};
  if (info.PhysicalServer.IsPresent()) {
    id = info.PhysicalServer.Value().Guid;
  } else {
    if (!info.Cluster.IsPresent()) {
      Core::ThrowOptionalNull(COMMON_ERROR_SITE_AT("dezudororo/applications/msexchange/managers/common",
                                                   "MsExchangeManagement::GetId", __LINE__));
    }
    id = info.Cluster.Value().Guid;
  }
  if (name.empty()) return id;
  std::vector<std::uint8_t> bytes(sizeof id + name.size() * sizeof(wchar_t));
  std::memcpy(bytes.data(), &id, sizeof id);
  std::memcpy(bytes.data() + sizeof id, name.data(), name.size() * sizeof(wchar_t));
  const std::vector<std::uint8_t> digest = AppBackup::GetMd5Hash(bytes);
  std::memcpy(&id, digest.data(), sizeof id);
  return id;
}

}  // namespace MsExchangeManagement

std::wstring AgentAddonRegistrySettings() {
  const Common::WideChar* settings = Common::FindStringResource("ferlund_agent_registry_settings");
  if (settings == nullptr) throw AppBackup::MakeExpressionTestError(COMMON_ERROR_SITE, "str");
  return settings;
}

std::wstring BuildInfostoreResourcePath(const std::wstring& settings,
                                        const MsExchangeManagement::InformationStoreInfo& info) {
  Common::Guid id{};
  const GUID guid = MsExchangeManagement::GetId(info, std::wstring());
  std::memcpy(&id, &guid, sizeof id);
  return settings + L"\\" + kInfostoreResource + L"\\" + GuidToWideString(id);
}

std::wstring SerializeInformationStoreInfo(const MsExchangeManagement::InformationStoreInfo& info) {
  const auto serializer = Serialization::CreateXMLPacketSerializer(2, 0);
  MsExchangeManagement::WriteInformationStoreInfo(*serializer, info);
  std::vector<unsigned char> packet;
  serializer->FinishToBytes(packet);
  return AppBackup::ConvertFromUtf8(std::string(packet.begin(), packet.end()));
}

void SaveInformationStoreInfo(const MsExchangeManagement::InformationStoreInfo& info) {
  const HKEY root = LocalMachine();
  const std::wstring path = BuildInfostoreResourcePath(AgentAddonRegistrySettings(), info);
  AppBackup::CreateRegistryKey(path, root);
  WriteRegistryString(root, path, L"Parameters", SerializeInformationStoreInfo(info));
}

void DeleteInformationStoreResources() {
  const HKEY root = LocalMachine();
  AppBackup::DeleteRegistryKeyIfExists(AgentAddonRegistrySettings() + L"\\" + kInfostoreResource, root);
}
