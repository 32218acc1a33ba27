// The discovery items a discoverer hands to the mail-server configuration: a live item over the directory
// object of a server or of a DAG (its type fixed by the discoverer or worked out once), and an item that only
// wraps a record already built (the Exchange Online organisation). No item supplies cluster information.
#pragma once

#include <memory>

#include "dezudororo/applications/include/common/ldap/factory.h"
#include "dezudororo/applications/msexchange/discovering/discovery_model.h"

namespace MsExchangeBackup {

// type absent: Dag when the entry is a DAG's, else Server, worked out at the first GetType. The accessor
// and the IP strategy may be null.
std::shared_ptr<DiscoveryItem> MakeDiscoveryItemImpl(std::shared_ptr<AppBackup::LdapFactory> factory,
                                                     std::shared_ptr<AppBackup::LdapEntry> entry,
                                                     const Core::Optional<std::int32_t>& type,
                                                     std::shared_ptr<GetCurrentNodeStrategy> nodeStrategy,
                                                     std::shared_ptr<ClusterConfigAccesor> accessor,
                                                     std::shared_ptr<GetNodeIpStrategy> ipStrategy);
// A Server item whose GetServerInfo is the record itself.
std::shared_ptr<DiscoveryItem> MakeDiscoveryItemOverServerInfo(std::shared_ptr<ServerInfo> server);

}  // namespace MsExchangeBackup
