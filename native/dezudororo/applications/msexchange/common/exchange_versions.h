// The mail-server version codes the whole component uses, the readers of an Exchange server's directory
// object (its "networkAddress" of a kind, its version from "serialNumber") and the account-name form
// domain\user.
//
//   std::wstring host = MsExchangeBackup::GetEntryTcpAddress(*entry);  // "ncacn_ip_tcp:" value, prefix cut
//   std::uint32_t code = MsExchangeBackup::ReadServerVersion(*entry, nullptr);  // 5 for Version 15.1 (...)
#pragma once

#include <cstdint>
#include <string>

#include "dezudororo/applications/include/common/ldap/entry.h"

namespace MsExchangeBackup {

inline constexpr std::uint32_t kExchangeNone = 0;
inline constexpr std::uint32_t kExchange2010 = 3;
inline constexpr std::uint32_t kExchange2013 = 4;
inline constexpr std::uint32_t kExchange2016 = 5;
inline constexpr std::uint32_t kExchange2019 = 6;
inline constexpr std::uint32_t kExchangeOnline = 146;

// The first "networkAddress" value that begins with the prefix (case ignored), without it; 0x5B0099 naming
// the attribute and the entry's DN when none has it.
std::wstring GetEntryNetworkAddressAttr(const AppBackup::LdapEntry& entry, const std::wstring& prefix);
// With "ncacn_ip_tcp:" (the fully qualified DNS name) and "netbios:".
std::wstring GetEntryTcpAddress(const AppBackup::LdapEntry& entry);
std::wstring GetEntryNetbiosName(const AppBackup::LdapEntry& entry);
// major.minor followed by " " or "." : 14 gives 3, 15.0 to 15.2 give 4 to 6; anything else 0.
std::uint32_t GetExchangeVersionFromText(const std::wstring& text);
// The code of the part after the first blank (0 without one).
std::uint32_t GetExchangeVersionFromTextAfterSpace(const std::wstring& text);
// The code of "serialNumber"; 0 when absent, version_text (when given) then untouched, else set to the part
// after the first blank.
std::uint32_t ReadServerVersion(const AppBackup::LdapEntry& entry, std::wstring* version_text);
// user@domain as domain\user; any other name unchanged.
std::wstring UserNameWithoutDomain(const std::wstring& name);

}  // namespace MsExchangeBackup
