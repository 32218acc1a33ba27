#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "network/local_address.h"

namespace {

using Network::SocketAddressEntry;

SocketAddressEntry V4(const char* address, unsigned short port = 0) {
  SocketAddressEntry entry;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  inet_pton(AF_INET, address, &in.sin_addr);
  std::memcpy(entry.bytes, &in, sizeof in);
  entry.length = sizeof in;
  return entry;
}

SocketAddressEntry V6(const char* address, unsigned short port = 0, unsigned long scope = 0) {
  SocketAddressEntry entry;
  sockaddr_in6 in{};
  in.sin6_family = AF_INET6;
  in.sin6_port = htons(port);
  in.sin6_scope_id = scope;
  in.sin6_flowinfo = scope * 7;
  inet_pton(AF_INET6, address, &in.sin6_addr);
  std::memcpy(entry.bytes, &in, sizeof in);
  entry.length = sizeof in;
  return entry;
}

// The IPv4 addresses of the adapters as the older adapter table lists them, apart from the loopback adapter:
// found without the code under test.
std::vector<std::string> AdapterTableAddresses() {
  ULONG size = 0;
  std::vector<std::string> found;
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return found;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  auto* adapters = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get());
  if (GetAdaptersInfo(adapters, &size) != ERROR_SUCCESS) return found;
  for (const IP_ADAPTER_INFO* adapter = adapters; adapter != nullptr; adapter = adapter->Next) {
    std::vector<std::string> own;
    bool loopback = false;
    for (const IP_ADDR_STRING* address = &adapter->IpAddressList; address != nullptr; address = address->Next) {
      const std::string text = address->IpAddress.String;
      loopback = loopback || text == "127.0.0.1";
      if (!text.empty() && text != "0.0.0.0") own.push_back(text);
    }
    if (!loopback) found.insert(found.end(), own.begin(), own.end());
  }
  return found;
}

TEST(LocalAddress, LoopbackIsExactlyOneAddressPerFamily) {
  struct Case {
    SocketAddressEntry entry;
    bool loopback;
  };
  SocketAddressEntry short_entry = V4("127.0.0.1");
  short_entry.length = 8;
  const Case cases[] = {
      {V4("127.0.0.1", 443), true},  {V4("127.0.0.2"), false},        {V4("10.0.0.1"), false},
      {V6("::1", 80), true},         {V6("::ffff:127.0.0.1"), true},  {V6("::ffff:127.0.0.2"), false},
      {V6("fe80::1"), false},        {short_entry, false},            {SocketAddressEntry{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Network::IsLoopbackAddress(c.entry), c.loopback) << &c - cases;
  }
}

TEST(LocalAddress, SameAddressComparesFamilyPortAndAddress) {
  EXPECT_TRUE(Network::SameAddress(V4("10.1.2.3", 5), V4("10.1.2.3", 5)));
  EXPECT_FALSE(Network::SameAddress(V4("10.1.2.3", 5), V4("10.1.2.3", 6)));
  EXPECT_FALSE(Network::SameAddress(V4("10.1.2.3"), V4("10.1.2.4")));
  EXPECT_TRUE(Network::SameAddress(V6("fe80::1", 0, 3), V6("fe80::1", 0, 9)));
  EXPECT_FALSE(Network::SameAddress(V6("fe80::1"), V6("fe80::2")));
  EXPECT_FALSE(Network::SameAddress(V6("::ffff:10.1.2.3"), V4("10.1.2.3")));
  EXPECT_TRUE(Network::SameAddress(SocketAddressEntry{}, SocketAddressEntry{}));
  EXPECT_FALSE(Network::SameAddress(SocketAddressEntry{}, V4("10.1.2.3")));
}

TEST(LocalAddress, ResolvesInOrderAndKeepsTheLengths) {
  Network::AddressList list = {V4("10.0.0.1")};
  EXPECT_FALSE(Network::ResolveHostAddresses("", list));
  EXPECT_TRUE(list.empty());
  ASSERT_TRUE(Network::ResolveHostAddresses("127.0.0.1", list));
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].length, sizeof(sockaddr_in));
  EXPECT_TRUE(Network::IsLoopbackAddress(list[0]));
  EXPECT_FALSE(Network::ResolveHostAddresses("no-such-host.invalid", list));
}

TEST(LocalAddress, InterfacesLeaveOutTheLoopbackAdapter) {
  std::vector<Network::LocalInterface> interfaces;
  ASSERT_TRUE(Network::EnumerateLocalInterfaces(interfaces));
  std::vector<std::string> listed;
  for (const auto& local : interfaces) {
    for (const auto& address : local.addresses) {
      EXPECT_FALSE(Network::IsLoopbackAddress(address));
      if (reinterpret_cast<const sockaddr*>(address.bytes)->sa_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address.bytes)->sin_addr, text, sizeof text);
        listed.push_back(text);
      }
    }
  }
  for (const std::string& address : AdapterTableAddresses()) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), address), listed.end()) << address;
  }
}

TEST(LocalAddress, NamesOfThisMachine) {
  char name[256] = {};
  ASSERT_TRUE(Network::EnsureWinsock());
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  const std::vector<std::string> interface_addresses = AdapterTableAddresses();
  bool carries_second_loopback = false;
  for (const std::string& address : interface_addresses) carries_second_loopback |= address == "127.0.0.2";

  struct Case {
    std::wstring host;
    bool local;
  };
  const Case cases[] = {
      {L"localhost", true},
      {std::wstring(name, name + std::strlen(name)), true},
      {L"127.0.0.1", true},
      {L"::1", true},
      // Each unit is narrowed to its low byte: U+0174 becomes "t".
      {L"localhos\u0174", true},
      {L"127.0.0.2", carries_second_loopback},
      {L"203.0.113.7", false},
      {L"", false},
      {L"no-such-host.invalid", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Network::IsLocalAddress(c.host), c.local) << std::string(c.host.begin(), c.host.end());
  }
  if (interface_addresses.empty()) GTEST_SKIP() << "no interface besides the loopback adapter";
  for (const std::string& address : interface_addresses) {
    EXPECT_TRUE(Network::IsLocalAddress(std::wstring(address.begin(), address.end()))) << address;
  }
}

}  // namespace
