#include "network/local_address.h"
#include "common/text.h"
#include "network/adapters.h"

// winsock2.h comes before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <memory>

namespace Network {
namespace {

bool StartWinsock() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 0), &data) != 0) return false;
  if (data.wVersion != MAKEWORD(2, 0)) {
    WSACleanup();
    return false;
  }
  return true;
}

bool Store(const sockaddr* address, std::size_t length, AddressList& list) {
  if (address == nullptr || length > SocketAddressEntry::kCapacity) return false;
  SocketAddressEntry entry;
  std::memcpy(entry.bytes, address, length);
  entry.length = static_cast<std::uint32_t>(length);
  list.push_back(entry);
  return true;
}

// The entry's 28 bytes hold any IPv4 or IPv6 form, so the fields read below lie inside it.
int Family(const SocketAddressEntry& entry) {
  return reinterpret_cast<const sockaddr*>(entry.bytes)->sa_family;
}

void ClearPort(SocketAddressEntry& entry) {
  const int family = Family(entry);
  if (family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(entry.bytes)->sin_port = 0;
  } else if (family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(entry.bytes)->sin6_port = 0;
  }
}

}  // namespace

bool EnsureWinsock() {
  static const bool started = StartWinsock();
  return started;
}

bool ResolveHostAddresses(const std::string& host, AddressList& addresses) {
  addresses.clear();
  if (host.empty() || !EnsureWinsock()) return false;
  addrinfo* results = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, nullptr, &results) != 0) return false;
  for (const addrinfo* result = results; result != nullptr; result = result->ai_next) {
    Store(result->ai_addr, result->ai_addrlen, addresses);
  }
  freeaddrinfo(results);
  return !addresses.empty();
}

bool IsLoopbackAddress(const SocketAddressEntry& entry) {
  if (entry.length < 16) return false;
  const int family = Family(entry);
  if (family == AF_INET) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(entry.bytes)->sin_addr.s_addr) == INADDR_LOOPBACK;
  }
  if (family == AF_INET6) {
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char kMappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    const void* address = &reinterpret_cast<const sockaddr_in6*>(entry.bytes)->sin6_addr;
    return std::memcmp(address, kLoopback, 16) == 0 || std::memcmp(address, kMappedLoopback, 16) == 0;
  }
  return false;
}

bool SameAddress(const SocketAddressEntry& a, const SocketAddressEntry& b) {
  if (a.length == 0 || b.length == 0) return a.length == b.length;
  const int family = Family(a);
  if (family != Family(b)) return false;
  if (family == AF_INET) {
    const auto& x = *reinterpret_cast<const sockaddr_in*>(a.bytes);
    const auto& y = *reinterpret_cast<const sockaddr_in*>(b.bytes);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (family == AF_INET6) {
    const auto& x = *reinterpret_cast<const sockaddr_in6*>(a.bytes);
    const auto& y = *reinterpret_cast<const sockaddr_in6*>(b.bytes);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, 16) == 0;
  }
  return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

bool EnumerateLocalInterfaces(std::vector<LocalInterface>& interfaces) {
  interfaces.clear();
  NetworkAdapterList adapters;
  if (!adapters.Load(0, AF_UNSPEC)) return false;
  for (const NetworkAdapter& adapter : adapters) {
    interfaces.push_back({AddressList(adapter.addresses.begin(), adapter.addresses.end())});
  }
  return true;
}

bool IsLocalAddress(const std::wstring& host) {
  const std::string narrow = Common::WideToLatin1(host);
  AddressList resolved;
  if (!ResolveHostAddresses(narrow, resolved)) return false;
  for (const SocketAddressEntry& entry : resolved) {
    if (IsLoopbackAddress(entry)) return true;
  }
  std::vector<LocalInterface> interfaces;
  if (!EnumerateLocalInterfaces(interfaces)) return false;
  for (SocketAddressEntry& entry : resolved) ClearPort(entry);
  for (const LocalInterface& local : interfaces) {
    for (const SocketAddressEntry& address : local.addresses) {
      for (const SocketAddressEntry& entry : resolved) {
        if (SameAddress(address, entry)) return true;
      }
    }
  }
  return false;
}

}  // namespace Network
