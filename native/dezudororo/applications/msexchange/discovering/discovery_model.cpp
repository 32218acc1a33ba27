/*
 * Reads server records out of directory entries and answers two questions about a node: whether it
 * is this machine, and which addresses it has. The cluster-backed address strategy asks its
 * accessor on each call; the accessor opens the cluster through a replaceable table of functions
 * and keeps the first success. A required attribute that is absent ends in a throw, while a failed
 * cluster open can be taken as an error value or as a throw.
 */
#include "dezudororo/applications/msexchange/discovering/discovery_model.h"

#include "common/messages.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/ldap/dn.h"
#include "dezudororo/applications/include/common/platform/windows/machine.h"
#include "dezudororo/applications/include/common/utils.h"
#include "dezudororo/applications/msexchange/common/codes.h"
#include "dezudororo/applications/msexchange/common/exchange_versions.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace MsExchangeBackup {

// The accessors read this table at the moment they connect, so replacing an entry also affects
// accessors already built.
ClusterCalls detail::g_cluster_calls = {&AppBackup::OpenLocalCluster, &AppBackup::OpenCluster};

namespace {

[[noreturn]] void ThrowAttributeMissing(const AppBackup::LdapEntry& entry, const std::wstring& name) {
  throw AppBackup::MakeErrorFromMessage(
      COMMON_ERROR_SITE, kEntryAttributeMissingCode,
      Common::GetMessageText(CustomActionFramework::Msg::MsExchangeEntryAttributeMissing), entry.GetDn(), name);
}

}  // namespace

Core::Optional<bool> GetCurrentNodeStrategy::IsCurrentNode(const ServerInfo&) {
  return {};
}

Core::Optional<bool> GetCurrentNodeByIdStrategy::IsCurrentNode(const ServerInfo& server) {
  return Core::Optional<bool>(cluster_->IsCurrentNode(server.Name));
}

Core::Optional<bool> GetCurrentNodeByNetworkNameStrategy::IsCurrentNode(const ServerInfo& server) {
  return Core::Optional<bool>(AppBackup::EqualsIgnoreCase(server.NetworkAddress, name_));
}

void LocalhostIpNodeStrategy::GetNodeIps(const std::wstring&, std::vector<std::wstring>& addresses) {
  addresses = AppBackup::GetLocalIpAddresses(AppBackup::IpAddressKinds::IPv4);
}

void ClusterIpNodeStrategy::GetNodeIps(const std::wstring& node, std::vector<std::wstring>& addresses) {
  // GetCluster throws before addresses is touched, so after a failed open the caller still holds
  // its old list.
  accessor_->GetCluster()->GetNodeIPAddresses(node, addresses);
}

std::shared_ptr<AppBackup::WindowsCluster> ClusterConfigAccesor::TryGetCluster(Common::Error& error) {
  // A cached cluster returns without touching error, so callers must judge by the returned pointer
  // and not by an error left from an earlier call.
  if (cluster_) return cluster_;
  std::shared_ptr<AppBackup::WindowsCluster> opened;
  Common::Error failure;
  Connect(opened, failure);
  // A cluster that arrives together with an error is dropped and not cached, so the next call
  // connects again.
  if (failure || !opened) {
    error = failure;
    return {};
  }
  cluster_ = std::move(opened);
  return cluster_;
}

std::shared_ptr<AppBackup::WindowsCluster> ClusterConfigAccesor::GetCluster() {
  Common::Error error;
  std::shared_ptr<AppBackup::WindowsCluster> cluster = TryGetCluster(error);
  if (!cluster) throw error;
  return cluster;
}

void LocalClusterConfigAccesor::Connect(std::shared_ptr<AppBackup::WindowsCluster>& cluster,
                                        Common::Error& error) {
  cluster = detail::g_cluster_calls.open_local(error);
}

void NamedClusterConfigAccesor::Connect(std::shared_ptr<AppBackup::WindowsCluster>& cluster,
                                        Common::Error& error) {
  cluster = detail::g_cluster_calls.open_named(server_, error);
}

bool IsDag(const AppBackup::LdapEntry& entry) {
  // The category is a DN whose leaf names the class:
  // CN=ms-Exch-MDB-Availability-Group,CN=Schema,... yields the first value, which matches once
  // case is ignored.
  return AppBackup::EqualsIgnoreCase(AppBackup::GetLastRdnValue(entry.GetObjectCategory()),
                                     L"MS-EXCH-MDB-AVAILABILITY-GROUP");
}

std::wstring GetRequiredStringAttribute(const AppBackup::LdapEntry& entry, const std::wstring& name) {
  std::wstring value;
  if (!entry.GetStringParameter(name, value)) ThrowAttributeMissing(entry, name);
  return value;
}

std::wstring GetEntryCommonName(const AppBackup::LdapEntry& entry) {
  return GetRequiredStringAttribute(entry, L"cn");
}

GUID GetGuidFromEntry(const AppBackup::LdapEntry& entry) {
  GUID guid{};
  if (!entry.GetGuidParameter(L"objectGUID", guid)) ThrowAttributeMissing(entry, L"objectGUID");
  return guid;
}

bool HasMailboxRole(const AppBackup::LdapEntry& entry) {
  std::uint32_t roles = 0;
  // An entry without the attribute counts as having no mailbox role; unlike the required readers
  // above, this does not throw.
  return entry.GetDwordParameter(L"msExchCurrentServerRoles", roles) && (roles & 0x2) != 0;
}

std::shared_ptr<ServerInfo> MakeServerInfoFromEntry(const AppBackup::LdapEntry& entry,
                                                    const Core::Optional<bool>& isCurrentNode) {
  std::uint32_t mask = 0;
  const bool has_roles = entry.GetDwordParameter(L"msExchCurrentServerRoles", mask);
  // Directory bits are translated, not copied: 0x6 has both 0x2 and 0x4 and gives 1 | 2 = 3, while
  // 0x20 or an absent attribute gives 0.
  std::uint32_t roles = 0;
  if (has_roles && (mask & 0x2) != 0) roles |= kMailboxRole;
  if (has_roles && (mask & 0x4) != 0) roles |= kClientAccessRole;
  auto server = std::make_shared<ServerInfo>();
  // The address is read first, so an entry that lacks several attributes is reported for its
  // missing TCP address.
  server->NetworkAddress = GetEntryTcpAddress(entry);
  server->Name = GetEntryCommonName(entry);
  server->Dn = entry.GetDn();
  server->Guid = GetGuidFromEntry(entry);
  server->ExchangeVersion = ReadServerVersion(entry, nullptr);
  server->Roles = roles;
  server->IsCurrentNode = isCurrentNode;
  return server;
}

}  // namespace MsExchangeBackup
