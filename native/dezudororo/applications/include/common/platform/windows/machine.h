// Who the local machine is on the network: its IP addresses as numeric text, its NetBIOS or fully qualified
// DNS name and its DNS domain. Each throws a Common::Error on failure.
//
//   for (const std::wstring& address : AppBackup::GetLocalIpAddresses(AppBackup::IpAddressKinds::IPv4)) ...
//   std::wstring host = AppBackup::GetCurrentComputerName(AppBackup::ComputerNameFormat::FullyQualifiedDns);
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace AppBackup {

// A mask of address kinds.
namespace IpAddressKinds {
inline constexpr std::uint32_t IPv4 = 1;
inline constexpr std::uint32_t IPv6 = 2;  // every address that is not IPv4
}  // namespace IpAddressKinds

enum class ComputerNameFormat : std::int32_t { NetBios = 0, FullyQualifiedDns = 1 };

// The unicast addresses of the kinds in the adapters' order, duplicates kept, no loopback address; 0x15D002E
// when the adapters cannot be read, 0x15D002F when an address has no text.
std::vector<std::wstring> GetLocalIpAddresses(std::uint32_t kinds);
// GetComputerNameExW's physical NetBIOS (4) or fully qualified DNS name (7); 0x15D0022 for another format,
// 0x15D0028 over the system error when the call fails.
std::wstring GetCurrentComputerName(ComputerNameFormat format);
// The physical DNS domain (6), empty outside a domain; 0x15D0029 over the system error when the call fails.
std::wstring GetCurrentDomainName();
// NetBios: ComputerNamePhysicalNetBIOS; FullyQualifiedDns: ComputerNamePhysicalDnsFullyQualified; 0x15D0022
// naming the value otherwise.
COMPUTER_NAME_FORMAT ConvertToComputerNameWindowsFormat(ComputerNameFormat format);

}  // namespace AppBackup
