/*
 * Looks up this machine's Exchange server object by its fully qualified DNS name and, when that
 * yields no item, walks the groups of the local failover cluster. The DNS way ends in a DAG item
 * for a server linked to a DAG, or in a Server item for one with the mailbox role, and replaces
 * the caller's record with one for this machine. Each item receives here the strategies it later
 * uses to recognise this node and to find addresses.
 */
#include "dezudororo/applications/msexchange/discovering/local_discoverer.h"

#include <vector>

#include "common/text_format.h"
#include "dezudororo/applications/include/common/platform/windows/machine.h"
#include "dezudororo/applications/include/common/utils.h"
#include "dezudororo/applications/msexchange/common/exchange_versions.h"
#include "dezudororo/applications/msexchange/discovering/discovery_item.h"

namespace MsExchangeBackup {
namespace {

// A server's networkAddress holds one value per protocol, each with its prefix, so the prefix is
// part of what must match.
constexpr wchar_t kServerByDnsName[] = L"(&(objectCategory=msExchExchangeServer)(networkAddress=ncacn_ip_tcp:{0}))";
constexpr wchar_t kServerByNetbiosName[] = L"(&(objectCategory=msExchExchangeServer)(networkAddress=netbios:{0}))";

// Escaping keeps characters in a name from being read as filter syntax; a '*' would otherwise
// match any text.
std::wstring Filter(const wchar_t* pattern, const std::wstring& value) {
  return Common::Format(std::wstring(pattern), {AppBackup::EscapeLdapFilterValue(value)});
}

std::vector<std::wstring> SearchConfiguration(AppBackup::LdapFactory& factory, const std::wstring& filter,
                                              std::uint32_t limit) {
  std::vector<std::wstring> dns;
  factory.SearchEntries(factory.GetContextDn(AppBackup::LdapContext::Configuration), filter, limit, dns);
  return dns;
}

class LocalMailServerDiscovererOverLdap final : public ServerDiscoverer {
 public:
  explicit LocalMailServerDiscovererOverLdap(std::shared_ptr<AppBackup::LdapFactory> factory)
      : factory_(std::move(factory)) {}

  std::shared_ptr<DiscoveryItem> Discover(std::shared_ptr<ServerInfo>& currentServer) override {
    if (!factory_) return {};
    std::shared_ptr<DiscoveryItem> item = DiscoverByNetworkAddress(currentServer);
    // Also reached when the server object was found but has neither a DAG link nor the mailbox
    // role.
    if (!item) item = DiscoverThroughCluster(currentServer);
    // A record built from an entry starts with state 0, so the state is set here. Without an item
    // the caller's record stays as it was.
    if (item && currentServer) currentServer->State = kNodeOnline;
    return item;
  }

 private:
  std::shared_ptr<DiscoveryItem> DiscoverByNetworkAddress(std::shared_ptr<ServerInfo>& currentServer) {
    const std::wstring host = AppBackup::GetCurrentComputerName(AppBackup::ComputerNameFormat::FullyQualifiedDns);
    const std::vector<std::wstring> found = SearchConfiguration(*factory_, Filter(kServerByDnsName, host), 1);
    if (found.empty()) return {};
    const std::shared_ptr<AppBackup::LdapEntry> server = factory_->GetEntry(found.front());
    std::wstring dag_dn;
    // The link is tested before the role, so a DAG member is accepted whatever its roles are.
    if (server->GetStringParameter(L"msExchMDBAvailabilityGroupLink", dag_dn)) {
      std::shared_ptr<AppBackup::LdapEntry> dag = factory_->GetEntry(dag_dn);
      // A DAG item refuses GetServerInfo, so the record of this machine has to be built from the
      // server entry here.
      currentServer = MakeServerInfoFromEntry(*server, Core::Optional<bool>(true));
      auto nodes = std::make_shared<GetCurrentNodeByNetworkNameStrategy>(currentServer->NetworkAddress);
      // The item and the address strategy share one accessor, so a cluster opened by either serves
      // both, and nothing is opened until one of them needs it.
      auto accessor = std::make_shared<LocalClusterConfigAccesor>();
      auto ips = std::make_shared<ClusterIpNodeStrategy>(accessor);
      return MakeDiscoveryItemImpl(factory_, std::move(dag), Core::Optional<std::int32_t>(DiscoveryItem::Dag),
                                   std::move(nodes), std::move(accessor), std::move(ips));
    }
    if (!HasMailboxRole(*server)) return {};
    auto nodes = std::make_shared<GetCurrentNodeByNetworkNameStrategy>(GetEntryTcpAddress(*server));
    std::shared_ptr<DiscoveryItem> item =
        MakeDiscoveryItemImpl(factory_, server, Core::Optional<std::int32_t>(DiscoveryItem::Server), std::move(nodes),
                              nullptr, std::make_shared<LocalhostIpNodeStrategy>());
    // GetServerInfo builds a new record on each call, so the online state set later in Discover
    // applies to this copy only.
    currentServer = item->GetServerInfo();
    return item;
  }

  std::shared_ptr<DiscoveryItem> DiscoverThroughCluster(std::shared_ptr<ServerInfo>&) {
    Common::Error error;
    const std::shared_ptr<AppBackup::WindowsCluster> cluster = detail::g_cluster_calls.open_local(error);
    if (!cluster) {
      // No cluster service just means the machine is not clustered, which is a normal "nothing
      // found". Other open errors are thrown, since they leave that question unanswered.
      if (AppBackup::IsClusterServiceMissingError(error)) return {};
      throw error;
    }
    std::vector<std::wstring> groups;
    cluster->GetGroups(groups);
    const std::wstring domain = AppBackup::GetCurrentDomainName();
    for (const std::wstring& group : groups) {
      if (!IsGroupOnCurrentNode(*cluster, group)) continue;
      const Core::Optional<std::wstring> instance = cluster->GetClusterInstanceName(group);
      if (!instance.IsPresent()) continue;
      const std::shared_ptr<AppBackup::LdapEntry> server =
          FindServerEntryByNetbiosName(*factory_, instance.Value(), domain);
      // No match in the directory, or a match without the mailbox role, moves on to the next
      // group.
      if (!server || !HasMailboxRole(*server)) continue;
      auto accessor = std::make_shared<LocalClusterConfigAccesor>(cluster);
      std::shared_ptr<DiscoveryItem> item = MakeDiscoveryItemImpl(
          factory_, server, Core::Optional<std::int32_t>(DiscoveryItem::Cluster),
          std::make_shared<GetCurrentNodeByIdStrategy>(cluster), accessor,
          std::make_shared<ClusterIpNodeStrategy>(accessor));
      // No discovery item supplies cluster information: this throws 0x5B01F9.
      item->GetClusterInfo();
      return item;
    }
    return {};
  }

  // It is enough that this machine is among the nodes listed for the group: the list NODE2, NODE1
  // passes on NODE1.
  static bool IsGroupOnCurrentNode(const AppBackup::WindowsCluster& cluster, const std::wstring& group) {
    std::vector<std::wstring> nodes;
    cluster.GetClusterInstanceNodes(group, nodes);
    for (const std::wstring& node : nodes) {
      if (cluster.IsCurrentNode(node)) return true;
    }
    return false;
  }

  std::shared_ptr<AppBackup::LdapFactory> factory_;
};

}  // namespace

std::unique_ptr<ServerDiscoverer> CreateLocalMailServerDiscoverer(std::shared_ptr<AppBackup::LdapFactory> factory) {
  if (!factory) return nullptr;
  return std::make_unique<LocalMailServerDiscovererOverLdap>(std::move(factory));
}

std::shared_ptr<AppBackup::LdapEntry> FindServerEntryByNetbiosName(AppBackup::LdapFactory& factory,
                                                                   const std::wstring& name,
                                                                   const std::wstring& domain) {
  for (const std::wstring& dn : SearchConfiguration(factory, Filter(kServerByNetbiosName, name), 0)) {
    std::shared_ptr<AppBackup::LdapEntry> entry = factory.GetEntry(dn);
    if (!entry->IsExist()) continue;
    // Several domains can hold the same NetBIOS name, so the DNS suffix decides: for corp.local,
    // exch.other.local is passed over and Exch.CORP.local is taken. A name without a dot has an
    // empty suffix and matches only an empty domain.
    if (AppBackup::EqualsIgnoreCase(AppBackup::GetTextAfterFirstDot(GetEntryTcpAddress(*entry)), domain)) {
      return entry;
    }
  }
  return {};
}

}  // namespace MsExchangeBackup
