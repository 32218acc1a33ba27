// The information-store description the component stores for the agent add-on: built from the mail-server
// configuration and its discovery item, kept below HKLM\<the add-on's settings key>\InfostoreResource in one
// key per store (named by the server's or the DAG's object GUID) as the XML packet of its "Parameters" value.
//
//   Core::Optional<MsExchangeManagement::InformationStoreInfo> info = MakeInformationStoreInfo(config);
//   if (info.IsPresent()) SaveInformationStoreInfo(info.Value());
#pragma once

#include <string>

#include "dezudororo/applications/msexchange/common/exchange_configuration.h"
#include "dezudororo/applications/msexchange/managers/common/information_store.h"

// Absent for Exchange Online, without an installed mailbox role or without a discovery item.
Core::Optional<MsExchangeManagement::InformationStoreInfo> MakeInformationStoreInfo(
    const Exchange::DiscoveryRecord& config);
// Type 3, always online, the members without their states.
MsExchangeManagement::ClusterBasicInfo MakeClusterBasicInfo(MsExchangeBackup::DagInfo& dag);
MsExchangeManagement::ServerInfo ToManagementServerInfo(const MsExchangeBackup::ServerInfo& server);
MsExchangeManagement::InformationStoreVersionInfo MakeInformationStoreVersionInfo(
    const Exchange::DiscoveryRecord& config);

namespace MsExchangeManagement {
// The physical server's GUID, else the cluster's (0xAC0001 without either); with a name, the MD5 of the GUID's
// bytes and the name's UTF-16 code units as a GUID.
GUID GetId(const InformationStoreInfo& info, const std::wstring& name);
}  // namespace MsExchangeManagement

// The resource "ferlund_agent_registry_settings"; 0x15D001F ("str") when the module lacks it.
std::wstring AgentAddonRegistrySettings();
// settings\InfostoreResource\<identifier>
std::wstring BuildInfostoreResourcePath(const std::wstring& settings, const MsExchangeManagement::InformationStoreInfo& info);
// The packet (format 2, target 0) as wide text.
std::wstring SerializeInformationStoreInfo(const MsExchangeManagement::InformationStoreInfo& info);
// Creates the store's key and writes "Parameters"; failures thrown.
void SaveInformationStoreInfo(const MsExchangeManagement::InformationStoreInfo& info);
// Deletes InfostoreResource with every store; a missing key is success.
void DeleteInformationStoreResources();
