// Which Microsoft Exchange Server is installed here: the version and folder from the registry (HKLM, the
// 64-bit view: v15 probed for 2019, 2016 and 2013, then v14 for 2010) and, with directory access, the
// server's directory object and discovery item from the local discoverer. A machine without a local server
// fails with 0x5B0020 unless the Exchange Online fallback is asked for (no caller of the component asks).
//
//   Exchange::DiscoveryRecord config = Exchange::GetExchangeConfiguration(true, false);
//   config.BinPath;  // "<install folder>\Bin"
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dezudororo/applications/include/common/ldap/factory.h"
#include "dezudororo/applications/msexchange/common/exchange_online_settings.h"
#include "dezudororo/applications/msexchange/discovering/discovery_model.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"

namespace Exchange {

inline constexpr std::int32_t kOnPremisesServer = 0;
inline constexpr std::int32_t kExchangeOnlineServer = 2;

struct DiscoveryRecord {
  std::uint32_t Version = 0;
  std::wstring SerialNumber;
  Core::Optional<bool> MailboxRoleInstalled;
  std::shared_ptr<MsExchangeBackup::DiscoveryItem> DiscoveryItem;
  std::shared_ptr<MsExchangeBackup::ServerInfo> PhysicalServerInfo;
  std::wstring InstallPath;
  std::wstring BinPath;
  std::int32_t ServerKind = kOnPremisesServer;
  std::int32_t UsesApplicationAuthorization = 0;
};

// The record of the local server (with directory access: its directory object and item too); 0x5B0020 when
// none is found and Exchange Online is not allowed, 0x5B000D when the directory has no object for it.
DiscoveryRecord GetExchangeConfiguration(bool useDirectory, bool allowExchangeOnline);
// The registry probes, then the discovery when there is a factory; true when a local server was found.
bool SniffLocalExchangeServerConfiguration(const std::shared_ptr<AppBackup::LdapFactory>& factory,
                                           DiscoveryRecord& config);

// The directory factory GetExchangeConfiguration makes (the machine's domain, the caller's own context);
// tests replace it.
namespace detail {
struct DirectoryCalls {
  std::shared_ptr<AppBackup::LdapFactory> (*create_directory)();
};
extern DirectoryCalls g_directory_calls;
}  // namespace detail

}  // namespace Exchange

namespace MsExchangeBackup {

// The record of the Exchange Online organisation for the credentials.
void GetExchangeOnlineServerConfiguration(const Credentials& credentials, Exchange::DiscoveryRecord& config);

}  // namespace MsExchangeBackup
