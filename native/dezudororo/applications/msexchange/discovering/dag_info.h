// The live views of a Database Availability Group's directory object: its name, GUID, network address (the
// DAG's name in its first member's DNS domain, worked out once), member servers with their current-node
// mark, addresses and, on request, cluster state, its mailbox databases (each a ClusterInfo whose nodes are
// the servers holding its copies) and whether its failover cluster can be reached. Members, databases and
// states are read afresh at every call.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "dezudororo/applications/include/common/ldap/factory.h"
#include "dezudororo/applications/msexchange/discovering/discovery_model.h"

namespace MsExchangeBackup {

class DagInfoImpl final : public DagInfo, public Common::NonCopyable, public std::enable_shared_from_this<DagInfoImpl> {
 public:
  // The entry should be a DAG's (asserted); the accessor and the IP strategy may be null.
  DagInfoImpl(std::shared_ptr<AppBackup::LdapFactory> factory, std::shared_ptr<AppBackup::LdapEntry> entry,
              std::shared_ptr<GetCurrentNodeStrategy> nodeStrategy,
              std::shared_ptr<ClusterConfigAccesor> accessor, std::shared_ptr<GetNodeIpStrategy> ipStrategy);

  std::wstring GetName() override;
  GUID GetGuid() override;
  // 0x5B01F8 naming the DAG when it has no member server.
  std::wstring GetNetworkAddress() override;
  void GetNodes(std::vector<std::shared_ptr<ServerInfo>>& nodes, bool checkState) override;
  void GetDatabases(std::vector<std::shared_ptr<ClusterInfo>>& databases) override;
  std::wstring GetDn() override;
  // True once a member's cluster opens; members whose cluster service is missing or unreachable are passed.
  bool IsAvailable() override;

  // A member's record: current-node mark from the strategy, addresses for its NetBIOS name (0x5B0099
  // without one), with checkState its state from its cluster (open errors thrown).
  std::shared_ptr<ServerInfo> MakeNodeInfo(const AppBackup::LdapEntry& server, bool checkState);
  // The view's accessor's cluster, or one opened through the server and kept as the accessor once opened.
  std::shared_ptr<AppBackup::WindowsCluster> GetNodeCluster(const std::wstring& server);
  std::shared_ptr<AppBackup::WindowsCluster> GetNodeCluster(const std::wstring& server, Common::Error& error);

  AppBackup::LdapFactory& Factory() { return *factory_; }

 private:
  std::vector<std::wstring> FindDagServers();
  std::vector<std::wstring> Search(const wchar_t* pattern);

  std::shared_ptr<AppBackup::LdapEntry> entry_;
  std::shared_ptr<AppBackup::LdapFactory> factory_;
  std::shared_ptr<GetCurrentNodeStrategy> node_strategy_;
  std::shared_ptr<GetNodeIpStrategy> ip_strategy_;
  std::mutex lock_;  // guards the two below
  std::shared_ptr<ClusterConfigAccesor> accessor_;
  Core::Optional<std::wstring> network_address_;
};

}  // namespace MsExchangeBackup
