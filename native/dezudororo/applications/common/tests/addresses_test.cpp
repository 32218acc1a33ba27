#include <gtest/gtest.h>

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>
#include <vector>

#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/platform/windows/machine.h"
#include "network/adapters.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace AppBackup {
namespace {

using native_testing::Thrown;

bool IsIPv4Text(const std::wstring& text) {
  IN_ADDR address;
  return InetPtonW(AF_INET, text.c_str(), &address) == 1;
}

TEST(MachineAddresses, KindsOverTheAdapters) {
  const std::vector<std::wstring> ipv4 = GetLocalIpAddresses(IpAddressKinds::IPv4);
  const std::vector<std::wstring> ipv6 = GetLocalIpAddresses(IpAddressKinds::IPv6);
  const std::vector<std::wstring> both = GetLocalIpAddresses(IpAddressKinds::IPv4 | IpAddressKinds::IPv6);
  EXPECT_TRUE(GetLocalIpAddresses(0).empty());
  ASSERT_FALSE(ipv4.empty());
  for (const std::wstring& text : ipv4) {
    EXPECT_TRUE(IsIPv4Text(text)) << std::string(text.begin(), text.end());
    EXPECT_NE(text.rfind(L"127.", 0), 0u) << "loopback";
  }
  for (const std::wstring& text : ipv6) {
    EXPECT_FALSE(IsIPv4Text(text));
    EXPECT_NE(text, L"::1");
  }
  // Both kinds keep the adapters' order: split by kind they give the two lists.
  std::vector<std::wstring> split4;
  std::vector<std::wstring> split6;
  for (const std::wstring& text : both) (IsIPv4Text(text) ? split4 : split6).push_back(text);
  EXPECT_EQ(split4, ipv4);
  EXPECT_EQ(split6, ipv6);
}

TEST(MachineAddresses, AdapterListUnreadable) {
  native_testing::Override refused(
      Network::detail::g_adapter_calls.get_adapters_addresses,
      [](ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG) -> ULONG { return ERROR_NOT_SUPPORTED; });
  EXPECT_EQ(Common::Error::GetCode(Thrown([] { GetLocalIpAddresses(1); })), kNetworkInterfacesFailedCode);
}

}  // namespace
}  // namespace AppBackup
