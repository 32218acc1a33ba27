// The adapter list over a scripted adapter table (the cases Wine's machine does not have: the loopback,
// down and receive-only adapters, Windows before 6.0) and over Wine's real IP Helper and getnameinfo.
#include "network/adapters.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/override.h"

namespace {

using Network::NetworkAdapter;
using Network::NetworkAdapterList;
using Network::SocketAddress;
using Network::detail::g_adapter_calls;

SocketAddress Address(int family, const char* text) {
  SocketAddress address;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(address.bytes);
    in->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text, &in->sin_addr), 1) << text;
    address.length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(address.bytes);
    in6->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &in6->sin6_addr), 1) << text;
    address.length = sizeof(sockaddr_in6);
  }
  return address;
}

TEST(SocketAddress, LoopbackIPv4AndNumericText) {
  const struct {
    int family;
    const char* text;
    bool loopback;
  } cases[] = {{AF_INET, "127.0.0.1", true},  {AF_INET, "127.0.0.2", false},      {AF_INET, "192.0.2.7", false},
               {AF_INET6, "::1", true},        {AF_INET6, "::ffff:127.0.0.1", true}, {AF_INET6, "::2", false},
               {AF_INET6, "fd00::7", false}};
  for (const auto& c : cases) {
    const SocketAddress address = Address(c.family, c.text);
    EXPECT_EQ(address.IsLoopback(), c.loopback) << c.text;
    EXPECT_EQ(address.IsIPv4(), c.family == AF_INET) << c.text;
    char text[NI_MAXHOST] = {};
    ASSERT_TRUE(address.ToText(text, sizeof text, false)) << c.text;
    EXPECT_STREQ(text, c.text);
  }
  SocketAddress cut = Address(AF_INET, "127.0.0.1");
  cut.length = 8;
  EXPECT_FALSE(cut.IsLoopback());
  EXPECT_FALSE(cut.IsIPv4());
  char small[4];
  EXPECT_FALSE(Address(AF_INET, "192.0.2.7").ToText(small, sizeof small, false));
}

// A scripted table: the nodes live here, the call copies the first into the caller's buffer.
struct Node {
  IP_ADAPTER_ADDRESSES adapter{};
  IP_ADAPTER_UNICAST_ADDRESS unicast[2]{};
  SocketAddress addresses[2];
  unsigned char long_address[40]{};
  wchar_t name[16]{};
};
Node g_nodes[4];
ULONG g_last_flags = 0;
int g_info_calls = 0;

void Fill(Node& node, const wchar_t* name, IF_OPER_STATUS status, DWORD flags, DWORD index,
          const SocketAddress* address, ULONG prefix, bool long_second) {
  node = Node{};
  wcscpy(node.name, name);
  node.adapter.FriendlyName = node.name;
  node.adapter.DnsSuffix = node.name;
  node.adapter.OperStatus = status;
  node.adapter.Flags = flags;
  node.adapter.IfIndex = index;
  node.adapter.Ipv6IfIndex = index + 100;
  node.adapter.Ipv4Metric = 25;
  node.adapter.Luid.Value = 0x1234;
  node.adapter.PhysicalAddressLength = 6;
  std::memset(node.adapter.PhysicalAddress, 0xAB, 6);
  if (address == nullptr) return;
  node.addresses[0] = *address;
  node.unicast[0].Address = {reinterpret_cast<sockaddr*>(node.addresses[0].bytes),
                             static_cast<INT>(node.addresses[0].length)};
  node.unicast[0].OnLinkPrefixLength = static_cast<UINT8>(prefix);
  node.adapter.FirstUnicastAddress = &node.unicast[0];
  if (long_second) {
    node.unicast[0].Next = &node.unicast[1];
    node.unicast[1].Address = {reinterpret_cast<sockaddr*>(node.long_address), 40};
  }
}

ULONG WINAPI ScriptedAddresses(ULONG, ULONG flags, PVOID, PIP_ADAPTER_ADDRESSES adapters, PULONG size) {
  g_last_flags = flags;
  if (adapters == nullptr || *size < sizeof(IP_ADAPTER_ADDRESSES)) {
    *size = sizeof(IP_ADAPTER_ADDRESSES);
    return ERROR_BUFFER_OVERFLOW;
  }
  *adapters = g_nodes[0].adapter;
  return ERROR_SUCCESS;
}

IP_ADAPTER_INFO g_info[2];
ULONG WINAPI ScriptedInfo(PIP_ADAPTER_INFO adapters, PULONG size) {
  ++g_info_calls;
  if (adapters == nullptr) {
    *size = sizeof(IP_ADAPTER_INFO);
    return ERROR_BUFFER_OVERFLOW;
  }
  *adapters = g_info[0];
  return ERROR_SUCCESS;
}

bool g_vista = true;
bool ScriptedVersion(WORD, WORD, WORD) { return g_vista; }

class ScriptedAdapters : public testing::Test {
 protected:
  void SetUp() override {
    g_adapter_calls = {&ScriptedAddresses, &ScriptedInfo, &ScriptedVersion};
    const SocketAddress loop = Address(AF_INET, "127.0.0.1");
    const SocketAddress down = Address(AF_INET, "10.0.0.5");
    const SocketAddress eth = Address(AF_INET, "192.0.2.7");
    Fill(g_nodes[0], L"loop", IfOperStatusUp, 0, 1, &loop, 8, false);
    Fill(g_nodes[1], L"down", IfOperStatusDown, 0, 2, &down, 8, false);
    Fill(g_nodes[2], L"recv", IfOperStatusUp, IP_ADAPTER_RECEIVE_ONLY, 3, &eth, 24, false);
    Fill(g_nodes[3], L"eth", IfOperStatusUp, 0, 4, &eth, 24, true);
    for (int i = 0; i < 3; ++i) g_nodes[i].adapter.Next = &g_nodes[i + 1].adapter;
    // The legacy table: a loopback-type entry of the same index first, then the Ethernet one.
    g_info[0] = IP_ADAPTER_INFO{};
    g_info[1] = IP_ADAPTER_INFO{};
    g_info[0].Type = MIB_IF_TYPE_LOOPBACK;
    g_info[0].Index = 4;
    strcpy(g_info[0].IpAddressList.IpAddress.String, "192.0.2.7");
    strcpy(g_info[0].IpAddressList.IpMask.String, "255.0.0.0");
    g_info[0].Next = &g_info[1];
    g_info[1].Type = MIB_IF_TYPE_ETHERNET;
    g_info[1].Index = 4;
    strcpy(g_info[1].IpAddressList.IpAddress.String, "192.0.2.7");
    strcpy(g_info[1].IpAddressList.IpMask.String, "255.255.240.0");
    g_vista = true;
    g_info_calls = 0;
  }

 private:
  native_testing::Override<Network::detail::AdapterCalls> saved_{g_adapter_calls};
};

TEST_F(ScriptedAdapters, LoopbackAndReceiveOnlyDroppedDownKeptEmpty) {
  NetworkAdapterList list;
  list.push_back(NetworkAdapter{});
  ASSERT_TRUE(list.Load(Network::kFillFriendlyNames | Network::kFillLegacyMasks, AF_UNSPEC));
  EXPECT_EQ(g_last_flags, static_cast<ULONG>(GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].friendly_name, L"down");
  EXPECT_TRUE(list[0].addresses.empty());
  const NetworkAdapter& eth = list[1];
  EXPECT_EQ(eth.friendly_name, L"eth");
  ASSERT_EQ(eth.addresses.size(), 1u);  // the 40-byte address is skipped
  EXPECT_EQ(eth.addresses[0].prefix_length, 24u);
  EXPECT_EQ(eth.ipv4_index, 4u);
  EXPECT_EQ(eth.ipv6_index, 104u);
  EXPECT_EQ(eth.ipv4_metric, 25u);
  EXPECT_EQ(eth.luid, 0x1234u);
  EXPECT_EQ(eth.physical_address_length, 6u);
  EXPECT_EQ(eth.physical_address[5], 0xAB);
  EXPECT_EQ(g_info_calls, 0);

  ASSERT_TRUE(list.Load(0, AF_INET));
  EXPECT_EQ(g_last_flags & GAA_FLAG_SKIP_FRIENDLY_NAME, static_cast<ULONG>(GAA_FLAG_SKIP_FRIENDLY_NAME));
}

TEST_F(ScriptedAdapters, BeforeWindows6PrefixesComeFromTheLegacyTable) {
  g_vista = false;
  NetworkAdapterList list;
  ASSERT_TRUE(list.Load(0, AF_INET));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].addresses[0].prefix_length, SocketAddress::kUnknownPrefix);
  EXPECT_EQ(list[1].ipv4_metric, 0u);
  EXPECT_EQ(list[1].luid, 0u);
  EXPECT_EQ(g_info_calls, 0);
  ASSERT_TRUE(list.Load(Network::kFillLegacyMasks, AF_INET));
  EXPECT_EQ(list[1].addresses[0].prefix_length, 20u);
  EXPECT_EQ(g_info_calls, 2);
}

TEST(WineAdapters, AfInetGivesIPv4OnlyAndNoLoopbackAdapter) {
  NetworkAdapterList all;
  ASSERT_TRUE(all.Load(Network::kFillFriendlyNames, AF_UNSPEC));
  NetworkAdapterList ipv4;
  ASSERT_TRUE(ipv4.Load(0, AF_INET));
  for (const NetworkAdapter& adapter : ipv4) {
    for (const SocketAddress& address : adapter.addresses) {
      EXPECT_TRUE(address.IsIPv4());
      EXPECT_FALSE(address.IsLoopback());
      EXPECT_LE(address.prefix_length, 32u);
    }
  }
  for (const NetworkAdapter& adapter : all) {
    for (const SocketAddress& address : adapter.addresses) EXPECT_FALSE(address.IsLoopback());
  }
}

TEST(WineAdapters, TheLegacyTableGivesTheSamePrefixes) {
  NetworkAdapterList modern;
  ASSERT_TRUE(modern.Load(0, AF_INET));
  NetworkAdapterList legacy;
  ASSERT_TRUE(legacy.Load(0, AF_INET));
  for (NetworkAdapter& adapter : legacy) {
    for (SocketAddress& address : adapter.addresses) address.prefix_length = SocketAddress::kUnknownPrefix;
  }
  ASSERT_TRUE(legacy.FillLegacyMasks());
  ASSERT_EQ(legacy.size(), modern.size());
  for (std::size_t i = 0; i < legacy.size(); ++i) {
    ASSERT_EQ(legacy[i].addresses.size(), modern[i].addresses.size());
    for (std::size_t j = 0; j < legacy[i].addresses.size(); ++j) {
      const std::uint32_t prefix = legacy[i].addresses[j].prefix_length;
      if (prefix != SocketAddress::kUnknownPrefix) EXPECT_EQ(prefix, modern[i].addresses[j].prefix_length);
    }
  }
}

}  // namespace
