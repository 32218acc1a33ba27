// A Windows failover cluster as the mail-server discovery asks about it: its groups, the clustered server
// instances among them (groups holding a resource of type "Network Name"), their network names, possible and
// current owner nodes, the nodes' states, ids and interface addresses. Every operation opens and closes the
// handles it needs, so each answer is the cluster's state at the call; failures are thrown as Common::Error.
//
//   Common::Error error;
//   std::shared_ptr<AppBackup::WindowsCluster> cluster = AppBackup::OpenLocalCluster(error);
//   if (!cluster && AppBackup::IsClusterServiceMissingError(error)) ...  // no cluster on this machine
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/custom_action/utilities.h"

namespace AppBackup {

class WindowsCluster {
 public:
  virtual ~WindowsCluster() = default;
  // Appends every group's name (the list is not cleared).
  virtual void GetGroups(std::vector<std::wstring>& groups) const = 0;
  // The network name of the group's "Network Name" resource; absent when it has none.
  virtual Core::Optional<std::wstring> GetClusterInstanceName(const std::wstring& group) const = 0;
  // The node that owns the group now; throws while its resources are offline or pending.
  virtual std::wstring GetGroupOwner(const std::wstring& group) const = 0;
  virtual bool IsNodeOnline(const std::wstring& node) const = 0;
  // The possible owners of the group's "Network Name" resource (cleared first; empty without one).
  virtual void GetClusterInstanceNodes(const std::wstring& group, std::vector<std::wstring>& nodes) const = 0;
  virtual std::wstring GetName() const = 0;
  // Whether the node's id is the local node's.
  virtual bool IsCurrentNode(const std::wstring& node) const = 0;
  virtual bool HasNetworkNameResource(const std::wstring& group) const = 0;
  // The addresses of all the node's network interfaces (cleared first).
  virtual void GetNodeIPAddresses(const std::wstring& node, std::vector<std::wstring>& addresses) const = 0;
};

}  // namespace AppBackup
