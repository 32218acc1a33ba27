// The machine's network adapters with their unicast addresses, and socket-address helpers.
//
//   Network::NetworkAdapterList adapters;
//   if (adapters.Load(Network::kFillFriendlyNames, AF_INET)) {
//     char text[NI_MAXHOST];
//     for (const auto& adapter : adapters)
//       for (const auto& address : adapter.addresses) if (address.ToText(text, sizeof text, false)) ...;
//   }
#pragma once

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "network/local_address.h"

namespace Network {

// Address bytes and length, with the on-link prefix length (kUnknownPrefix when unknown).
struct SocketAddress : SocketAddressEntry {
  static constexpr std::uint32_t kUnknownPrefix = 255;
  std::uint32_t prefix_length = kUnknownPrefix;

  // AF_INET with at least the 16 bytes of its socket address.
  bool IsIPv4() const;
  // 127.0.0.1, ::1 or ::ffff:127.0.0.1.
  bool IsLoopback() const;
  // The host text into buffer (size characters, terminator included): numeric unless resolve is set.
  bool ToText(char* buffer, std::size_t size, bool resolve) const;
};

struct NetworkAdapter {
  std::vector<SocketAddress> addresses;  // unicast addresses in the system's order
  unsigned char physical_address[MAX_ADAPTER_ADDRESS_LENGTH] = {};
  std::uint32_t physical_address_length = 0;
  std::wstring friendly_name;
  std::wstring dns_suffix;
  std::uint32_t ipv4_index = 0;
  std::uint32_t ipv6_index = 0;
  // Windows 6.0 and later only; 0 otherwise.
  std::uint32_t ipv4_metric = 0;
  std::uint32_t ipv6_metric = 0;
  std::uint64_t luid = 0;
};

// Load flags.
inline constexpr std::uint32_t kFillFriendlyNames = 0x1;
inline constexpr std::uint32_t kFillLegacyMasks = 0x2;

class NetworkAdapterList : public std::vector<NetworkAdapter> {
 public:
  // The adapters without receive-only, no-multicast and loopback ones; family AF_UNSPEC, AF_INET or
  // AF_INET6. Adapters that are down are kept without addresses. False when the system list was not read.
  bool Load(std::uint32_t flags, ULONG family);
  // The IPv4 prefix lengths from the legacy adapter table, for Windows before 6.0.
  bool FillLegacyMasks();
};

namespace detail {
// The adapter calls and the version check; replaceable by tests.
struct AdapterCalls {
  ULONG(WINAPI* get_adapters_addresses)(ULONG family, ULONG flags, PVOID reserved, PIP_ADAPTER_ADDRESSES adapters,
                                        PULONG size);
  ULONG(WINAPI* get_adapters_info)(PIP_ADAPTER_INFO adapters, PULONG size);
  bool (*is_windows_version_or_greater)(WORD major, WORD minor, WORD service_pack);
};
extern AdapterCalls g_adapter_calls;
}  // namespace detail

}  // namespace Network
