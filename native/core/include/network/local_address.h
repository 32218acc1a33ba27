// Whether a host name or address text names this machine: it resolves to the loopback address or to an
// address of one of the machine's interfaces.
//
//   if (Network::IsLocalAddress(L"localhost")) { /* no credentials needed */ }
//
// Every failure (Winsock, resolution, adapter list) answers false; nothing is thrown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Network {

// The bytes of one socket address as the system gives it (IPv4 or IPv6 form, zero-filled) and its length.
struct SocketAddressEntry {
  static constexpr std::uint32_t kCapacity = 28;
  unsigned char bytes[kCapacity] = {};
  std::uint32_t length = 0;
};

using AddressList = std::vector<SocketAddressEntry>;

// The unicast addresses of one network interface.
struct LocalInterface {
  AddressList addresses;
};

// Starts Winsock 2.0 on the first call and keeps the outcome for the process; never undone.
bool EnsureWinsock();

// The addresses of the host in resolution order; false when none could be stored.
bool ResolveHostAddresses(const std::string& host, AddressList& addresses);

// The machine's interfaces without receive-only and no-multicast adapters and without the loopback adapter.
bool EnumerateLocalInterfaces(std::vector<LocalInterface>& interfaces);

// 127.0.0.1, ::1 or ::ffff:127.0.0.1 exactly.
bool IsLoopbackAddress(const SocketAddressEntry& entry);

// The same family, port and address (IPv6 flow information and scope ignored).
bool SameAddress(const SocketAddressEntry& a, const SocketAddressEntry& b);

// The host is narrowed to the low byte of each unit before it is resolved.
bool IsLocalAddress(const std::wstring& host);

}  // namespace Network
