/*
 * Answers questions about a DAG by searching the configuration context for objects that link to
 * the DAG's DN and opening each DN found through the LDAP factory. Servers become ServerInfo
 * records in MakeNodeInfo. Databases are wrapped in DBInfoImpl, which calls back into the DAG to
 * describe its own nodes. The network address and the cluster accessor are the state kept between
 * calls, both under lock_. That mutex is not recursive, so code holding it must not call
 * GetNetworkAddress or GetNodeCluster.
 */
#include "dezudororo/applications/msexchange/discovering/dag_info.h"

#include "common/assert.h"
#include "common/messages.h"
#include "common/text_format.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/utils.h"
#include "dezudororo/applications/msexchange/common/codes.h"
#include "dezudororo/applications/msexchange/common/exchange_versions.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace MsExchangeBackup {
namespace {

// Search puts the DAG's escaped DN in place of {0}, so this matches the servers whose group link
// points at the DAG.
constexpr wchar_t kMembersFilter[] =
    L"(&(objectCategory=msExchExchangeServer)(msExchMDBAvailabilityGroupLink={0}))";
// Either database category will do, but the master must be this DAG.
constexpr wchar_t kDatabasesFilter[] =
    L"(&(|(objectCategory=msExchPrivateMDB)(objectCategory=msExchPublicMDB))"
    L"(msExchMasterServerOrAvailabilityGroup={0}))";

std::shared_ptr<AppBackup::LdapEntry> Entry(AppBackup::LdapFactory& factory, const std::wstring& dn) {
  return factory.GetEntry(dn);
}

// Holds the DAG by shared pointer, so a database stays usable after the caller drops the DAG. This
// makes no ownership cycle, because the DAG does not store the databases it hands out.
class DBInfoImpl final : public ClusterInfo, public Common::NonCopyable {
 public:
  DBInfoImpl(std::shared_ptr<AppBackup::LdapFactory> factory, std::shared_ptr<AppBackup::LdapEntry> entry,
             std::shared_ptr<DagInfoImpl> dag)
      : factory_(std::move(factory)), entry_(std::move(entry)), dag_(std::move(dag)) {}

  std::wstring GetName() override { return GetEntryCommonName(*entry_); }
  GUID GetGuid() override { return GetGuidFromEntry(*entry_); }
  std::wstring GetNetworkAddress() override { return GetEntryTcpAddress(*GetDagDbOwner()); }
  std::wstring GetDn() override { return entry_->GetDn(); }
  std::int32_t GetType() override { return 3; }

  // Takes two hops for each node: the children of the database entry are its copies, and each copy
  // links to the server that hosts it. The list is cleared first, so a throw part-way leaves the
  // nodes gathered so far.
  void GetNodeList(std::vector<std::shared_ptr<ServerInfo>>& nodes, bool checkState) override {
    nodes.clear();
    std::vector<std::wstring> copies;
    entry_->GetChildren(copies);
    for (const std::wstring& dn : copies) {
      const std::shared_ptr<AppBackup::LdapEntry> copy = Entry(*factory_, dn);
      const std::wstring host = GetRequiredStringAttribute(*copy, L"msExchHostServerLink");
      nodes.push_back(dag_->MakeNodeInfo(*Entry(*factory_, host), checkState));
    }
  }

  // The state check is asked for because IsOnline reads State from this record. If the cluster
  // cannot be opened, both methods throw, so false from IsOnline means that the cluster answered.
  ServerInfo GetActiveNode() override { return *dag_->MakeNodeInfo(*GetDagDbOwner(), true); }
  bool IsOnline() override { return GetActiveNode().State == kNodeOnline; }

 private:
  std::shared_ptr<AppBackup::LdapEntry> GetDagDbOwner() {
    return Entry(*factory_, GetRequiredStringAttribute(*entry_, L"msExchOwningServer"));
  }

  std::shared_ptr<AppBackup::LdapFactory> factory_;
  std::shared_ptr<AppBackup::LdapEntry> entry_;
  std::shared_ptr<DagInfoImpl> dag_;
};

}  // namespace

DagInfoImpl::DagInfoImpl(std::shared_ptr<AppBackup::LdapFactory> factory,
                         std::shared_ptr<AppBackup::LdapEntry> entry,
                         std::shared_ptr<GetCurrentNodeStrategy> nodeStrategy,
                         std::shared_ptr<ClusterConfigAccesor> accessor,
                         std::shared_ptr<GetNodeIpStrategy> ipStrategy)
    : entry_(std::move(entry)),
      factory_(std::move(factory)),
      node_strategy_(std::move(nodeStrategy)),
      ip_strategy_(std::move(ipStrategy)),
      accessor_(std::move(accessor)) {
  // The entry parameter has been moved from and is null by now, so the check must read the member.
  const AppBackup::LdapEntry& myEntry = *entry_;
  if (!IsDag(myEntry)) Common::AssertionFailed("IsDag(*myEntry)", __FILE__, __LINE__);
}

std::wstring DagInfoImpl::GetName() {
  return GetEntryCommonName(*entry_);
}

GUID DagInfoImpl::GetGuid() {
  return GetGuidFromEntry(*entry_);
}

std::wstring DagInfoImpl::GetDn() {
  return entry_->GetDn();
}

// For a DAG at CN=DAG1,DC=x the members filter ends in
// (msExchMDBAvailabilityGroupLink=CN=DAG1,DC=x)). The search starts at the configuration context,
// not at the DAG, since the linked objects need not lie below it.
std::vector<std::wstring> DagInfoImpl::Search(const wchar_t* pattern) {
  // The DN is escaped as a filter value: parentheses, "*" and "\" in it would end or widen the filter.
  const std::wstring filter =
      Common::Format(std::wstring(pattern), {AppBackup::EscapeLdapFilterValue(entry_->GetDn())});
  std::vector<std::wstring> dns;
  factory_->SearchEntries(factory_->GetContextDn(AppBackup::LdapContext::Configuration), filter, 0, dns);
  return dns;
}

std::vector<std::wstring> DagInfoImpl::FindDagServers() {
  return Search(kMembersFilter);
}

std::wstring DagInfoImpl::GetNetworkAddress() {
  // Held across the whole lookup, so threads that arrive together cause one search. A throw leaves
  // the address unset, and the next call tries again.
  const std::lock_guard<std::mutex> guard(lock_);
  if (network_address_.IsPresent()) return network_address_.Value();
  const std::vector<std::wstring> servers = FindDagServers();
  if (servers.empty()) {
    throw AppBackup::MakeErrorFromMessage(
        COMMON_ERROR_SITE, kClusterConfigurationInvalidCode,
        Common::GetMessageText(CustomActionFramework::Msg::MsExchangeClusterConfigurationInvalid), GetName());
  }
  // A DAG named DAG1 whose first listed server is mbx1.corp.local gets DAG1.corp.local.
  const std::wstring domain = AppBackup::GetTextAfterFirstDot(GetEntryTcpAddress(*Entry(*factory_, servers[0])));
  network_address_ = Core::Optional<std::wstring>(AppBackup::JoinWithDot(GetName(), domain));
  return network_address_.Value();
}

void DagInfoImpl::GetNodes(std::vector<std::shared_ptr<ServerInfo>>& nodes, bool checkState) {
  nodes.clear();
  for (const std::wstring& dn : FindDagServers()) nodes.push_back(MakeNodeInfo(*Entry(*factory_, dn), checkState));
}

std::shared_ptr<ServerInfo> DagInfoImpl::MakeNodeInfo(const AppBackup::LdapEntry& server, bool checkState) {
  std::shared_ptr<ServerInfo> node = MakeServerInfoFromEntry(server, {});
  node->IsCurrentNode = node_strategy_->IsCurrentNode(*node);
  const std::wstring netbios = GetEntryNetbiosName(server);
  // With no strategy, the addresses stay as MakeServerInfoFromEntry left them.
  if (ip_strategy_) ip_strategy_->GetNodeIps(netbios, node->IPAddresses);
  if (checkState) {
    // The cluster is opened through the node's network address, but the node is looked up in it by
    // NetBIOS name. The throwing overload is used, so a cluster that cannot be opened is an error
    // and is not reported as an offline node.
    node->State = GetNodeCluster(node->NetworkAddress)->IsNodeOnline(netbios) ? kNodeOnline : kNodeOffline;
  }
  return node;
}

std::shared_ptr<AppBackup::WindowsCluster> DagInfoImpl::GetNodeCluster(const std::wstring& server) {
  Common::Error error;
  std::shared_ptr<AppBackup::WindowsCluster> cluster = GetNodeCluster(server, error);
  if (!cluster) throw error;
  return cluster;
}

std::shared_ptr<AppBackup::WindowsCluster> DagInfoImpl::GetNodeCluster(const std::wstring& server,
                                                                       Common::Error& error) {
  const std::lock_guard<std::mutex> guard(lock_);
  // Once there is an accessor, the server argument is ignored and this accessor answers for every
  // member. Its failure is returned as it is, with no second attempt through the named server.
  if (accessor_) return accessor_->TryGetCluster(error);
  auto named = std::make_shared<NamedClusterConfigAccesor>(server);
  std::shared_ptr<AppBackup::WindowsCluster> cluster = named->TryGetCluster(error);
  // Kept after a successful open only, so one unreachable member does not fix the choice and a
  // later call can try another server.
  if (cluster) accessor_ = std::move(named);
  return cluster;
}

void DagInfoImpl::GetDatabases(std::vector<std::shared_ptr<ClusterInfo>>& databases) {
  databases.clear();
  for (const std::wstring& dn : Search(kDatabasesFilter)) {
    // shared_from_this needs the DAG itself to be owned by a shared_ptr, so create it with
    // make_shared and not on the stack.
    databases.push_back(std::make_shared<DBInfoImpl>(factory_, Entry(*factory_, dn), shared_from_this()));
  }
}

bool DagInfoImpl::IsAvailable() {
  std::vector<std::shared_ptr<ServerInfo>> nodes;
  // States are not asked for, because that would open clusters through the throwing overload and
  // the first dead member would end the loop.
  GetNodes(nodes, false);
  for (const std::shared_ptr<ServerInfo>& node : nodes) {
    Common::Error error;
    if (GetNodeCluster(node->NetworkAddress, error)) return true;
    // These two errors say that this member cannot help, so the next one is tried. Any other error
    // goes to the caller. If every member is passed over, or there are none, the answer is false.
    if (AppBackup::IsClusterServiceMissingError(error) || AppBackup::IsClusterUnavailableError(error)) continue;
    throw error;
  }
  return false;
}

}  // namespace MsExchangeBackup
