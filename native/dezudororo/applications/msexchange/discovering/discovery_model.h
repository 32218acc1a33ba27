// The mail-server discovery model: the record of one discovered server, the discovery item and its DAG and
// database views, the discoverer, and the per-node strategies (which node is this machine, where a node's
// IP addresses come from) with the cluster accessors behind them. The directory is read only through
// AppBackup::LdapFactory/LdapEntry, the cluster only through AppBackup::WindowsCluster; every failure is a
// thrown Common::Error. Everything is shared through std::shared_ptr.
//
//   std::shared_ptr<MsExchangeBackup::ServerInfo> current = ...;  // the local installation
//   std::shared_ptr<MsExchangeBackup::DiscoveryItem> item = discoverer->Discover(current);
//   if (item && item->GetType() == MsExchangeBackup::DiscoveryItem::Dag) item->GetDagInfo()->GetNodes(nodes, false);
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "dezudororo/applications/include/common/ldap/entry.h"
#include "dezudororo/applications/include/common/platform/windows/cluster.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"

namespace MsExchangeBackup {

// Roles mask bits.
inline constexpr std::uint32_t kMailboxRole = 1;
inline constexpr std::uint32_t kClientAccessRole = 2;
// Node states.
inline constexpr std::int32_t kNodeStateUnknown = 0;
inline constexpr std::int32_t kNodeOffline = 1;
inline constexpr std::int32_t kNodeOnline = 2;

struct ServerInfo {
  std::wstring Name;
  std::wstring NetworkAddress;  // fully qualified DNS name
  std::vector<std::wstring> IPAddresses;
  std::wstring Dn;
  GUID Guid{};
  std::uint32_t ExchangeVersion = 0;
  std::uint32_t Roles = 0;
  std::int32_t State = kNodeStateUnknown;
  Core::Optional<bool> IsCurrentNode;
};

class ClusterInfo;
class DagInfo;

class DiscoveryItem {
 public:
  enum ItemType : std::int32_t { Server = 0, Cluster = 1, Dag = 2 };
  virtual ~DiscoveryItem() = default;
  virtual std::wstring GetName() = 0;
  virtual GUID GetGuid() = 0;
  virtual ItemType GetType() = 0;
  virtual std::shared_ptr<ServerInfo> GetServerInfo() = 0;
  virtual std::shared_ptr<ClusterInfo> GetClusterInfo() = 0;
  virtual std::shared_ptr<DagInfo> GetDagInfo() = 0;
};

// One clustered mailbox database.
class ClusterInfo {
 public:
  virtual ~ClusterInfo() = default;
  virtual std::wstring GetName() = 0;
  virtual GUID GetGuid() = 0;
  virtual std::wstring GetNetworkAddress() = 0;
  virtual std::wstring GetDn() = 0;
  virtual std::int32_t GetType() = 0;
  virtual void GetNodeList(std::vector<std::shared_ptr<ServerInfo>>& nodes, bool checkState) = 0;
  virtual ServerInfo GetActiveNode() = 0;
  virtual bool IsOnline() = 0;
};

class DagInfo {
 public:
  virtual ~DagInfo() = default;
  virtual std::wstring GetName() = 0;
  virtual GUID GetGuid() = 0;
  virtual std::wstring GetNetworkAddress() = 0;
  virtual void GetNodes(std::vector<std::shared_ptr<ServerInfo>>& nodes, bool checkState) = 0;
  virtual void GetDatabases(std::vector<std::shared_ptr<ClusterInfo>>& databases) = 0;
  virtual std::wstring GetDn() = 0;
  virtual bool IsAvailable() = 0;
};

class ServerDiscoverer {
 public:
  virtual ~ServerDiscoverer() = default;
  // The item found (null for none); currentServer may be replaced by the record of this machine.
  virtual std::shared_ptr<DiscoveryItem> Discover(std::shared_ptr<ServerInfo>& currentServer) = 0;
};

// Whether a record is this machine; the base cannot tell (absent).
class GetCurrentNodeStrategy {
 public:
  virtual ~GetCurrentNodeStrategy() = default;
  virtual Core::Optional<bool> IsCurrentNode(const ServerInfo& server);
};

// The cluster's own answer for the record's Name.
class GetCurrentNodeByIdStrategy final : public GetCurrentNodeStrategy {
 public:
  explicit GetCurrentNodeByIdStrategy(std::shared_ptr<AppBackup::WindowsCluster> cluster)
      : cluster_(std::move(cluster)) {}
  Core::Optional<bool> IsCurrentNode(const ServerInfo& server) override;

 private:
  std::shared_ptr<AppBackup::WindowsCluster> cluster_;
};

// The record's NetworkAddress against the local DNS name, case ignored.
class GetCurrentNodeByNetworkNameStrategy final : public GetCurrentNodeStrategy {
 public:
  explicit GetCurrentNodeByNetworkNameStrategy(std::wstring name) : name_(std::move(name)) {}
  Core::Optional<bool> IsCurrentNode(const ServerInfo& server) override;

 private:
  std::wstring name_;
};

class GetNodeIpStrategy {
 public:
  // Fills addresses (cleared first) for the node.
  virtual void GetNodeIps(const std::wstring& node, std::vector<std::wstring>& addresses) = 0;
  virtual ~GetNodeIpStrategy() = default;
};

// The local machine's IPv4 addresses whatever the node.
class LocalhostIpNodeStrategy final : public GetNodeIpStrategy {
 public:
  void GetNodeIps(const std::wstring& node, std::vector<std::wstring>& addresses) override;
};

class ClusterConfigAccesor;

// The node's interface addresses from the accessor's cluster (its open error thrown).
class ClusterIpNodeStrategy final : public GetNodeIpStrategy {
 public:
  explicit ClusterIpNodeStrategy(std::shared_ptr<ClusterConfigAccesor> accessor)
      : accessor_(std::move(accessor)) {}
  void GetNodeIps(const std::wstring& node, std::vector<std::wstring>& addresses) override;

 private:
  std::shared_ptr<ClusterConfigAccesor> accessor_;
};

// A cluster opened on first use and kept once opened; a failed open caches nothing. No lock of its own.
class ClusterConfigAccesor {
 public:
  virtual ~ClusterConfigAccesor() = default;
  // Opens the cluster into cluster, or reports why not in error (never throws).
  virtual void Connect(std::shared_ptr<AppBackup::WindowsCluster>& cluster, Common::Error& error) = 0;

  // The cached cluster, connected on first use; null with the reason in error.
  std::shared_ptr<AppBackup::WindowsCluster> TryGetCluster(Common::Error& error);
  // The same, the reason thrown.
  std::shared_ptr<AppBackup::WindowsCluster> GetCluster();

 protected:
  ClusterConfigAccesor() = default;
  explicit ClusterConfigAccesor(std::shared_ptr<AppBackup::WindowsCluster> cluster)
      : cluster_(std::move(cluster)) {}

 private:
  std::shared_ptr<AppBackup::WindowsCluster> cluster_;
};

// The local machine's cluster (or the one given open, which it never connects itself).
class LocalClusterConfigAccesor final : public ClusterConfigAccesor {
 public:
  LocalClusterConfigAccesor() = default;
  explicit LocalClusterConfigAccesor(std::shared_ptr<AppBackup::WindowsCluster> cluster)
      : ClusterConfigAccesor(std::move(cluster)) {}
  void Connect(std::shared_ptr<AppBackup::WindowsCluster>& cluster, Common::Error& error) override;
};

// The cluster opened through a server's name.
class NamedClusterConfigAccesor final : public ClusterConfigAccesor {
 public:
  explicit NamedClusterConfigAccesor(std::wstring server) : server_(std::move(server)) {}
  void Connect(std::shared_ptr<AppBackup::WindowsCluster>& cluster, Common::Error& error) override;

 private:
  std::wstring server_;
};

// The cluster openers the discovery calls (AppBackup::OpenLocalCluster and OpenCluster); tests replace them.
struct ClusterCalls {
  std::shared_ptr<AppBackup::WindowsCluster> (*open_local)(Common::Error& error);
  std::shared_ptr<AppBackup::WindowsCluster> (*open_named)(const std::wstring& name, Common::Error& error);
};
namespace detail {
extern ClusterCalls g_cluster_calls;
}  // namespace detail

// The leaf value of the object category is MS-EXCH-MDB-AVAILABILITY-GROUP, case ignored.
bool IsDag(const AppBackup::LdapEntry& entry);
// "cn" and "objectGUID"; 0x5B01F6 naming the DN and the attribute when absent.
std::wstring GetEntryCommonName(const AppBackup::LdapEntry& entry);
GUID GetGuidFromEntry(const AppBackup::LdapEntry& entry);
// A string attribute that must be there (0x5B01F6 otherwise).
std::wstring GetRequiredStringAttribute(const AppBackup::LdapEntry& entry, const std::wstring& name);
// Whether "msExchCurrentServerRoles" is present with the mailbox bit 0x2.
bool HasMailboxRole(const AppBackup::LdapEntry& entry);
// A new record from an Exchange server's entry: roles 0x2 as 1 and 0x4 as 2, the TCP address (0x5B0099
// without one), cn, serialNumber's version, objectGUID, the DN; no addresses, state 0.
std::shared_ptr<ServerInfo> MakeServerInfoFromEntry(const AppBackup::LdapEntry& entry,
                                                    const Core::Optional<bool>& isCurrentNode);

}  // namespace MsExchangeBackup
