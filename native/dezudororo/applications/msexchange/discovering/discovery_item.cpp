/*
 * Presents a discovered object as one item that is either a server or a DAG, whether it comes from
 * a directory entry or from a finished server record. Callers read the type first and then ask for
 * the matching info, since asking for another kind throws. Over a directory entry the type is
 * settled once and kept, while the server or DAG info is built anew at each request from the
 * shared factory, strategies and accessor.
 */
#include "dezudororo/applications/msexchange/discovering/discovery_item.h"

#include <mutex>

#include "common/messages.h"
#include "dezudororo/applications/msexchange/common/codes.h"
#include "dezudororo/applications/msexchange/discovering/dag_info.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace MsExchangeBackup {
namespace {

// Raised when the item is of another type than the info asked for. Being noreturn, it can stand as
// the whole body of a method that has a return type.
[[noreturn]] void ThrowInvalidType() {
  throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kInvalidItemTypeCode,
                                     Common::GetMessageText(CustomActionFramework::Msg::MsExchangeInvalidItemType));
}

// Raised when the type number is none of those the switches know.
[[noreturn]] void ThrowUnknownType() {
  throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kUnknownItemTypeCode,
                                     Common::GetMessageText(CustomActionFramework::Msg::MsExchangeUnknownItemType));
}

class DiscoveryItemImpl final : public DiscoveryItem, public Common::NonCopyable {
 public:
  DiscoveryItemImpl(std::shared_ptr<AppBackup::LdapFactory> factory, std::shared_ptr<AppBackup::LdapEntry> entry,
                    const Core::Optional<std::int32_t>& type, std::shared_ptr<GetCurrentNodeStrategy> nodeStrategy,
                    std::shared_ptr<ClusterConfigAccesor> accessor, std::shared_ptr<GetNodeIpStrategy> ipStrategy)
      : factory_(std::move(factory)),
        entry_(std::move(entry)),
        type_(type),
        node_strategy_(std::move(nodeStrategy)),
        accessor_(std::move(accessor)),
        ip_strategy_(std::move(ipStrategy)) {}

  std::wstring GetName() override {
    // The type may come from the caller as a raw number, so the switch works on the integer and
    // its default can be reached.
    switch (static_cast<std::int32_t>(GetType())) {
      case Server:
        return GetServerInfo()->Name;
      case Cluster:
        // GetClusterInfo always throws in this class, so an item given the Cluster type ends here
        // with the invalid-type error and not the unknown-type one.
        return GetClusterInfo()->GetName();
      case Dag:
        return GetDagInfo()->GetName();
      default:
        ThrowUnknownType();
    }
  }

  GUID GetGuid() override {
    switch (static_cast<std::int32_t>(GetType())) {
      case Server:
        return GetServerInfo()->Guid;
      case Cluster:
        return GetClusterInfo()->GetGuid();
      case Dag:
        return GetDagInfo()->GetGuid();
      default:
        ThrowUnknownType();
    }
  }

  ItemType GetType() override {
    const std::lock_guard<std::mutex> guard(lock_);
    // Without a given type, every entry that is not a DAG counts as a server, and Cluster is never
    // worked out. The lock is released on return, so the other methods can call GetType freely but
    // must not hold lock_ when they do.
    if (!type_.IsPresent()) type_ = Core::Optional<std::int32_t>(IsDag(*entry_) ? Dag : Server);
    return static_cast<ItemType>(type_.Value());
  }

  std::shared_ptr<ServerInfo> GetServerInfo() override {
    // Goes through GetType and not type_, which may still be unset and is guarded by the lock.
    if (GetType() != Server) ThrowInvalidType();
    std::shared_ptr<ServerInfo> server = MakeServerInfoFromEntry(*entry_, {});
    server->IsCurrentNode = node_strategy_->IsCurrentNode(*server);
    // The name passed is empty here, whereas DagInfoImpl passes each member's NetBIOS name. The
    // strategy may be null, but node_strategy_ above is used without a test and must be set.
    if (ip_strategy_) ip_strategy_->GetNodeIps(std::wstring(), server->IPAddresses);
    return server;
  }

  std::shared_ptr<ClusterInfo> GetClusterInfo() override { ThrowInvalidType(); }

  std::shared_ptr<DagInfo> GetDagInfo() override {
    if (GetType() != Dag) ThrowInvalidType();
    // Each call gives a new view with its own remembered network address. If accessor_ is null,
    // each view also opens and keeps its own cluster, so hold on to one view for repeated
    // questions. It must be owned by a shared_ptr because its GetDatabases calls shared_from_this.
    return std::make_shared<DagInfoImpl>(factory_, entry_, node_strategy_, accessor_, ip_strategy_);
  }

 private:
  std::shared_ptr<AppBackup::LdapFactory> factory_;
  std::shared_ptr<AppBackup::LdapEntry> entry_;
  std::mutex lock_;  // guards type_
  // Kept as a plain integer so that a number outside ItemType survives until a switch rejects it.
  Core::Optional<std::int32_t> type_;
  std::shared_ptr<GetCurrentNodeStrategy> node_strategy_;
  std::shared_ptr<ClusterConfigAccesor> accessor_;
  std::shared_ptr<GetNodeIpStrategy> ip_strategy_;
};

// Needs no directory and no lock, since the type is fixed. GetServerInfo hands out the same record
// each time, so a caller's change to it shows in later GetName and GetGuid calls. The record must
// not be null.
class DiscoveryItemOverServerInfo final : public DiscoveryItem {
 public:
  explicit DiscoveryItemOverServerInfo(std::shared_ptr<ServerInfo> server) : server_(std::move(server)) {}
  std::wstring GetName() override { return server_->Name; }
  GUID GetGuid() override { return server_->Guid; }
  ItemType GetType() override { return Server; }
  std::shared_ptr<ServerInfo> GetServerInfo() override { return server_; }
  std::shared_ptr<ClusterInfo> GetClusterInfo() override { ThrowInvalidType(); }
  std::shared_ptr<DagInfo> GetDagInfo() override { ThrowInvalidType(); }

 private:
  std::shared_ptr<ServerInfo> server_;
};

}  // namespace

// An empty type is worked out from the entry on first use. A given one is taken without looking at
// the entry, so passing Dag for an entry that is no DAG shows up only at GetDagInfo, in the
// assertion of the DagInfoImpl constructor.
std::shared_ptr<DiscoveryItem> MakeDiscoveryItemImpl(std::shared_ptr<AppBackup::LdapFactory> factory,
                                                     std::shared_ptr<AppBackup::LdapEntry> entry,
                                                     const Core::Optional<std::int32_t>& type,
                                                     std::shared_ptr<GetCurrentNodeStrategy> nodeStrategy,
                                                     std::shared_ptr<ClusterConfigAccesor> accessor,
                                                     std::shared_ptr<GetNodeIpStrategy> ipStrategy) {
  return std::make_shared<DiscoveryItemImpl>(std::move(factory), std::move(entry), type, std::move(nodeStrategy),
                                             std::move(accessor), std::move(ipStrategy));
}

std::shared_ptr<DiscoveryItem> MakeDiscoveryItemOverServerInfo(std::shared_ptr<ServerInfo> server) {
  return std::make_shared<DiscoveryItemOverServerInfo>(std::move(server));
}

}  // namespace MsExchangeBackup
