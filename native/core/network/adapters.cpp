#include "network/adapters.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "winex/wmi.h"

namespace Network {

namespace detail {
AdapterCalls g_adapter_calls = {&::GetAdaptersAddresses, &::GetAdaptersInfo, &Windows::IsWindowsVersionOrGreater};
}  // namespace detail

namespace {

int Family(const SocketAddress& address) { return reinterpret_cast<const sockaddr*>(address.bytes)->sa_family; }

// The buffer of a list call: asked for its size first, which must be ERROR_BUFFER_OVERFLOW.
template <typename Call>
std::unique_ptr<unsigned char[]> ReadTable(Call call) {
  ULONG size = 0;
  if (call(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return nullptr;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
  if (!buffer || call(buffer.get(), &size) != ERROR_SUCCESS) return nullptr;
  return buffer;
}

}  // namespace

bool SocketAddress::IsIPv4() const { return Family(*this) == AF_INET && length >= sizeof(sockaddr_in); }

bool SocketAddress::IsLoopback() const { return IsLoopbackAddress(*this); }

bool SocketAddress::ToText(char* buffer, std::size_t size, bool resolve) const {
  if (!EnsureWinsock()) return false;
  return getnameinfo(reinterpret_cast<const sockaddr*>(bytes), static_cast<socklen_t>(length), buffer,
                     static_cast<DWORD>(size), nullptr, 0, resolve ? 0 : NI_NUMERICHOST) == 0;
}

bool NetworkAdapterList::Load(std::uint32_t flags, ULONG family) {
  ULONG query = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  if ((flags & kFillFriendlyNames) == 0) query |= GAA_FLAG_SKIP_FRIENDLY_NAME;
  const std::unique_ptr<unsigned char[]> buffer = ReadTable([&](unsigned char* table, ULONG* size) {
    return detail::g_adapter_calls.get_adapters_addresses(family, query, nullptr,
                                                          reinterpret_cast<IP_ADAPTER_ADDRESSES*>(table), size);
  });
  if (!buffer) return false;
  clear();
  const bool vista = detail::g_adapter_calls.is_windows_version_or_greater(6, 0, 0);
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
       adapter = adapter->Next) {
    if ((adapter->Flags & (IP_ADAPTER_RECEIVE_ONLY | IP_ADAPTER_NO_MULTICAST)) != 0) continue;
    NetworkAdapter entry;
    bool loopback = false;
    if (adapter->OperStatus != IfOperStatusDown) {
      for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
           unicast = unicast->Next) {
        const SOCKET_ADDRESS& source = unicast->Address;
        if (source.lpSockaddr == nullptr || source.iSockaddrLength < 0 ||
            static_cast<std::uint32_t>(source.iSockaddrLength) > SocketAddress::kCapacity) {
          continue;
        }
        SocketAddress address;
        std::memcpy(address.bytes, source.lpSockaddr, static_cast<std::size_t>(source.iSockaddrLength));
        address.length = static_cast<std::uint32_t>(source.iSockaddrLength);
        if (vista) address.prefix_length = unicast->OnLinkPrefixLength;
        loopback = loopback || address.IsLoopback();
        entry.addresses.push_back(address);
      }
    }
    if (loopback) continue;
    entry.physical_address_length = std::min<std::uint32_t>(adapter->PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
    std::memcpy(entry.physical_address, adapter->PhysicalAddress, entry.physical_address_length);
    if (adapter->FriendlyName != nullptr) entry.friendly_name = adapter->FriendlyName;
    if (adapter->DnsSuffix != nullptr) entry.dns_suffix = adapter->DnsSuffix;
    entry.ipv4_index = adapter->IfIndex;
    entry.ipv6_index = adapter->Ipv6IfIndex;
    if (vista) {
      entry.ipv4_metric = adapter->Ipv4Metric;
      entry.ipv6_metric = adapter->Ipv6Metric;
      entry.luid = adapter->Luid.Value;
    }
    push_back(std::move(entry));
  }
  if ((flags & kFillLegacyMasks) != 0 && !vista) FillLegacyMasks();
  return true;
}

bool NetworkAdapterList::FillLegacyMasks() {
  const std::unique_ptr<unsigned char[]> buffer = ReadTable([](unsigned char* table, ULONG* size) {
    return detail::g_adapter_calls.get_adapters_info(reinterpret_cast<IP_ADAPTER_INFO*>(table), size);
  });
  if (!buffer) return false;
  for (auto* info = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.get()); info != nullptr; info = info->Next) {
    if (info->Type != MIB_IF_TYPE_ETHERNET) continue;
    for (NetworkAdapter& adapter : *this) {
      if (adapter.ipv4_index != info->Index) continue;
      for (const IP_ADDR_STRING* ip = &info->IpAddressList; ip != nullptr; ip = ip->Next) {
        const ULONG value = inet_addr(ip->IpAddress.String);
        for (SocketAddress& address : adapter.addresses) {
          if (address.IsIPv4() && reinterpret_cast<const sockaddr_in*>(address.bytes)->sin_addr.s_addr == value) {
            address.prefix_length = static_cast<std::uint32_t>(std::popcount(inet_addr(ip->IpMask.String)));
            break;
          }
        }
      }
      break;
    }
  }
  return true;
}

}  // namespace Network
