// The discoverer of an on-premises installation: this machine's Exchange server object in the configuration
// naming context, found by its DNS name (a DAG member or a mailbox server), else a mailbox server running
// as a failover-cluster instance on this machine. A cluster instance cannot be described by the discovery
// items, so a qualifying cluster group ends discovery with 0x5B01F9.
//
//   auto discoverer = MsExchangeBackup::CreateLocalMailServerDiscoverer(factory);
//   std::shared_ptr<MsExchangeBackup::DiscoveryItem> item = discoverer->Discover(current);
#pragma once

#include <memory>
#include <string>

#include "dezudororo/applications/include/common/ldap/factory.h"
#include "dezudororo/applications/msexchange/discovering/discovery_model.h"

namespace MsExchangeBackup {

// Null without a factory.
std::unique_ptr<ServerDiscoverer> CreateLocalMailServerDiscoverer(std::shared_ptr<AppBackup::LdapFactory> factory);

// The first server object of the NetBIOS name whose DNS name lies in the domain (case ignored); null for none.
std::shared_ptr<AppBackup::LdapEntry> FindServerEntryByNetbiosName(AppBackup::LdapFactory& factory,
                                                                   const std::wstring& name,
                                                                   const std::wstring& domain);

}  // namespace MsExchangeBackup
