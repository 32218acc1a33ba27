// The network section through fakes of the adapter, wireless, network-list and Internet-state calls (the
// exact lines of each part and of its failures), one real run over what Wine offers, and the token texts.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "schedule/lib/network_diagnostics.h"
#include "testing/override.h"

namespace {

using namespace SchedulerVer3;
using SchedulerUtilities::StringPrinter;

// What the fakes answer.
struct Machine {
  bool adapters_fail = false;
  bool wlan_present = true;
  DWORD wlan_open = ERROR_SUCCESS;
  HRESULT co_init = S_OK;
  int co_uninit = 0;
  bool internet = true;
  struct Connection {
    GUID adapter, connection;
    bool cost_interface;
    DWORD cost;
  };
  std::vector<Connection> connections;
};
Machine g_machine;

// Two adapters: one with an IPv4 address and an address that has no text, one without addresses.
sockaddr_in g_v4{};
sockaddr_in6 g_v6{};
IP_ADAPTER_UNICAST_ADDRESS g_second_address{};
IP_ADAPTER_UNICAST_ADDRESS g_first_address{};
IP_ADAPTER_ADDRESSES g_second_adapter{};
IP_ADAPTER_ADDRESSES g_first_adapter{};

ULONG WINAPI FakeAdapters(ULONG family, ULONG flags, PVOID, PIP_ADAPTER_ADDRESSES out, PULONG size) {
  if (g_machine.adapters_fail) return ERROR_NO_DATA;
  EXPECT_EQ(family, static_cast<ULONG>(AF_UNSPEC));
  EXPECT_EQ(flags, 0u);
  if (out == nullptr || *size < sizeof g_first_adapter) {
    *size = sizeof g_first_adapter;
    return ERROR_BUFFER_OVERFLOW;
  }
  g_v4.sin_family = AF_INET;
  g_v4.sin_addr.s_addr = htonl(0x0A000005);
  g_v6.sin6_family = AF_INET6;
  g_v6.sin6_addr.s6_addr[15] = 1;
  g_second_address = {};
  g_second_address.Address = {reinterpret_cast<sockaddr*>(&g_v6), 6};
  g_first_address = {};
  g_first_address.Address = {reinterpret_cast<sockaddr*>(&g_v4), sizeof g_v4};
  g_first_address.Flags = IP_ADAPTER_ADDRESS_DNS_ELIGIBLE;
  g_first_address.Next = &g_second_address;
  g_second_adapter = {};
  g_second_adapter.AdapterName = const_cast<char*>("{loopback}");
  g_second_adapter.FriendlyName = const_cast<wchar_t*>(L"Loopback");
  g_second_adapter.Description = const_cast<wchar_t*>(L"Software Loopback");
  g_second_adapter.DnsSuffix = const_cast<wchar_t*>(L"");
  g_second_adapter.Mtu = 0xFFFFFFFF;
  g_second_adapter.IfType = 24;
  g_second_adapter.OperStatus = IfOperStatusDown;
  g_first_adapter = {};
  g_first_adapter.AdapterName = const_cast<char*>("{eth0}");
  g_first_adapter.FriendlyName = const_cast<wchar_t*>(L"Ethernet");
  g_first_adapter.Description = const_cast<wchar_t*>(L"Wired");
  g_first_adapter.DnsSuffix = const_cast<wchar_t*>(L"corp.example");
  g_first_adapter.Mtu = 1500;
  g_first_adapter.Flags = IP_ADAPTER_DHCP_ENABLED | IP_ADAPTER_IPV4_ENABLED;
  g_first_adapter.IfType = 6;
  g_first_adapter.OperStatus = IfOperStatusUp;
  g_first_adapter.FirstUnicastAddress = &g_first_address;
  g_first_adapter.Next = &g_second_adapter;
  std::memcpy(out, &g_first_adapter, sizeof g_first_adapter);
  return ERROR_SUCCESS;
}

int WSAAPI FakeStartup(WORD, LPWSADATA) { return 0; }

INT WSAAPI FakeAddressText(LPSOCKADDR address, DWORD, LPWSAPROTOCOL_INFOW, LPWSTR text, LPDWORD length) {
  if (address->sa_family != AF_INET) return SOCKET_ERROR;
  wcscpy(text, L"10.0.0.5");
  *length = 9;
  return 0;
}

BOOL WINAPI FakeInternet(LPDWORD flags, DWORD) {
  if (!g_machine.internet) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *flags = INTERNET_CONNECTION_LAN | INTERNET_RAS_INSTALLED;
  return TRUE;
}

HRESULT WINAPI FakeCoInit(LPVOID, DWORD model) {
  EXPECT_EQ(model, static_cast<DWORD>(COINIT_MULTITHREADED));
  return g_machine.co_init;
}
void WINAPI FakeCoUninit() { ++g_machine.co_uninit; }

struct OneInterface {
  DWORD count, index;
  WLAN_INTERFACE_INFO info[1];
} g_interfaces{};
struct TwoNetworks {
  DWORD count, index;
  WLAN_AVAILABLE_NETWORK network[2];
} g_networks{};

DWORD WINAPI FakeWlanOpen(DWORD version, PVOID, PDWORD negotiated, PHANDLE handle) {
  EXPECT_EQ(version, 1u);
  *negotiated = 1;
  *handle = reinterpret_cast<HANDLE>(0x1234);
  return g_machine.wlan_open;
}
DWORD WINAPI FakeWlanClose(HANDLE, PVOID) { return 0; }
DWORD WINAPI FakeWlanInterfaces(HANDLE, PVOID, PWLAN_INTERFACE_INFO_LIST* list) {
  g_interfaces = {};
  g_interfaces.count = 1;
  g_interfaces.info[0].InterfaceGuid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  wcscpy(g_interfaces.info[0].strInterfaceDescription, L"Wireless card");
  *list = reinterpret_cast<PWLAN_INTERFACE_INFO_LIST>(&g_interfaces);
  return 0;
}
void WINAPI FakeWlanFree(PVOID) {}
DWORD WINAPI FakeWlanNetworks(HANDLE, const GUID*, DWORD flags, PVOID, PWLAN_AVAILABLE_NETWORK_LIST* list) {
  EXPECT_EQ(flags, 3u);
  g_networks = {};
  g_networks.count = 2;
  g_networks.network[0].dot11Ssid = {6, "office"};
  g_networks.network[0].dot11BssType = dot11_BSS_type_infrastructure;
  g_networks.network[0].bNetworkConnectable = TRUE;
  g_networks.network[0].bSecurityEnabled = TRUE;
  g_networks.network[0].dwFlags = 0x1 | 0x2;  // connected, has a profile
  g_networks.network[1].dot11Ssid = {4, "cafe-guest"};
  g_networks.network[1].dot11BssType = dot11_BSS_type_independent;
  *list = reinterpret_cast<PWLAN_AVAILABLE_NETWORK_LIST>(&g_networks);
  return 0;
}
const WlanEntries kFakeWlan = {FakeWlanOpen, FakeWlanClose, FakeWlanInterfaces, FakeWlanFree, FakeWlanNetworks};
const WlanEntries* FakeWlan() { return g_machine.wlan_present ? &kFakeWlan : nullptr; }

class FakeNetworkList final : public NetworkListApi {
 public:
  HRESULT Create() override { return S_OK; }
  HRESULT GetConnections() override { return S_OK; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Next() override { return ++at_ < g_machine.connections.size() ? S_OK : S_FALSE; }
  HRESULT AdapterId(GUID& id) override {
    id = g_machine.connections[at_].adapter;
    return S_OK;
  }
  HRESULT ConnectionId(GUID& id) override {
    id = g_machine.connections[at_].connection;
    return S_OK;
  }
  HRESULT QueryCost() override { return g_machine.connections[at_].cost_interface ? S_OK : E_NOINTERFACE; }
  HRESULT Cost(DWORD& cost) override {
    cost = g_machine.connections[at_].cost;
    return S_OK;
  }

 private:
  std::size_t at_ = static_cast<std::size_t>(-1);
};
std::unique_ptr<NetworkListApi> FakeList() { return std::make_unique<FakeNetworkList>(); }

class NetworkSection : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::g_network_calls = {FakeAdapters, FakeStartup,  FakeAddressText, FakeInternet,
                               FakeCoInit,   FakeCoUninit, FakeWlan,        FakeList};
    g_machine = {};
  }
  static std::string Written() {
    ScheduleBuffer buffer{};
    StringPrinter printer(&buffer);
    WriteNetworkDiagnostics(printer);
    std::string text(reinterpret_cast<const char*>(buffer.data), buffer.length);
    ScheduleFreeMemory(buffer.data);
    return text;
  }
  native_testing::Override<NetworkCalls> saved_{detail::g_network_calls};
};

const GUID kAdapter = {0xAABBCCDD, 0x1122, 0x3344, {0x55, 0x66, 0x77, 0x88, 0x99, 0x00, 0xAB, 0xCD}};
const GUID kConnection = {0x00000001, 0x0002, 0x0003, {0, 4, 0, 0, 0, 0, 0, 5}};

TEST_F(NetworkSection, EveryPartInItsOrder) {
  g_machine.connections = {{kAdapter, kConnection, true, 0x10002}, {kConnection, kAdapter, false, 0},
                           {kAdapter, kAdapter, true, 1}};
  EXPECT_EQ(Written(),
            "IP Adapter Name: \"{eth0}\"\r\n"
            "  Friendly Name, Description: \"Ethernet\", \"Wired\"\r\n"
            "  DNS Suffix: \"corp.example\"  MTU: 1500\r\n"
            "  Flags: 0x84 (IPV4_ENABLED DHCP_ENABLED)\r\n"
            "  IfType: 6 (ETHERNET_CSMACD)  OperStatus: 1 (UP)\r\n"
            "  Unicast addresses:\r\n"
            "    10.0.0.5  Flags: 0x1 (DNS_ELIGIBLE)\r\n"
            "    00 00 00 00\r\n"
            "IP Adapter Name: \"{loopback}\"\r\n"
            "  Friendly Name, Description: \"Loopback\", \"Software Loopback\"\r\n"
            "  DNS Suffix: \"\"  MTU: -1\r\n"
            "  Flags: 0x0 ()\r\n"
            "  IfType: 24 (SOFTWARE_LOOPBACK)  OperStatus: 2 (DOWN)\r\n"
            "Wlan Interface GUID: 01020304-0506-0708-090A-0B0C0D0E0F10\r\n"
            "  Description: \"Wireless card\"\r\n"
            "  SSID: \"office\"  BSS Type: 1 (INFRASTRUCTURE)  Connectable: 1  Security Enabled: 1  Flags: 0x3 "
            "(HAS_PROFILE CONNECTED)\r\n"
            "  SSID: \"cafe\"  BSS Type: 2 (INDEPENDENT)  Connectable: 0  Security Enabled: 0  Flags: 0x0 ()\r\n"
            "Adapter: AABBCCDD-1122-3344-5566-77889900ABCD\r\n"
            "  Connection: 00000001-0002-0003-0004-000000000005\r\n"
            "  Cost: 0x10002 (OVERDATALIMIT FIXED)\r\n"
            "Adapter: 00000001-0002-0003-0004-000000000005\r\n"
            "  Connection: AABBCCDD-1122-3344-5566-77889900ABCD\r\n"
            "QueryInterface(INetworkConnectionCost) error: 0x80004002\r\n"
            "Internet connected flags: 0x12 (RAS_INSTALLED LAN)\r\n");
  EXPECT_EQ(g_machine.co_uninit, 1);
}

TEST_F(NetworkSection, FailuresOfEachPart) {
  g_machine.adapters_fail = true;
  g_machine.wlan_present = false;
  g_machine.co_init = RPC_E_CHANGED_MODE;
  g_machine.internet = false;
  EXPECT_EQ(Written(), "GetAdaptersAddresses error: 232 (0xE8) - " + SchedulerUtilities::SystemErrorDescription(232) +
                           "\r\n"
                           "Wlan API not available\r\n"
                           "CoInitializeEx error: 0x80010106\r\n"
                           "InternetGetConnectedState error: 5 (0x5) - Access is denied.\r\n");
  EXPECT_EQ(g_machine.co_uninit, 0) << "COM is left alone when it was not initialised here";
}

TEST_F(NetworkSection, StoppedWirelessServiceWritesNothing) {
  g_machine.adapters_fail = true;
  g_machine.wlan_open = 1062;
  g_machine.co_init = S_FALSE;
  const std::string text = Written();
  EXPECT_EQ(text.find("Wlan"), std::string::npos) << text;
  EXPECT_EQ(g_machine.co_uninit, 0);
  g_machine.wlan_open = ERROR_ACCESS_DENIED;
  EXPECT_NE(Written().find("\r\nWlanOpenHandle error: 5 (0x5) - Access is denied.\r\n"), std::string::npos);
}

std::string RealSection() {
  ScheduleBuffer buffer{};
  StringPrinter printer(&buffer);
  WriteNetworkDiagnostics(printer);
  std::string text(reinterpret_cast<const char*>(buffer.data), buffer.length);
  ScheduleFreeMemory(buffer.data);
  return text;
}

TEST(NetworkSectionOnWine, RealCallsWriteTheSectionParts) {
  // Wine's network service may still be starting when several programs start the prefix's services at once.
  std::string text = RealSection();
  for (int tries = 0; tries < 50 && text.find("IP Adapter Name") == std::string::npos; ++tries) {
    Sleep(100);
    text = RealSection();
  }
  EXPECT_NE(text.find("IP Adapter Name: \""), std::string::npos) << text;
  EXPECT_NE(text.find("Internet connected"), std::string::npos) << text;
}

TEST(TokenTexts, PrivilegesAndGroupsOfTheCurrentToken) {
  const std::wstring privileges = TokenPrivilegesText(nullptr);
  EXPECT_EQ(privileges.rfind(L"Token privileges:\n  Se", 0), 0u);
  const std::wstring groups = TokenGroupsText(nullptr);
  EXPECT_EQ(groups.rfind(L"Token groups:\n  S-1-", 0), 0u);
  EXPECT_NE(groups.find(L"Everyone\" "), std::string::npos) << groups;
  EXPECT_EQ(TokenGroupsText(INVALID_HANDLE_VALUE), L"Unable to get token groups");
  EXPECT_EQ(TokenPrivilegesText(INVALID_HANDLE_VALUE), L"Unable to get token privileges");
}

TEST(TokenTexts, GroupWithoutAccountNameHasEmptyQuotes) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID unknown = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 4, 21, 111, 222, 333, 0, 0, 0, 0, &unknown));
  TOKEN_GROUPS groups{};
  groups.GroupCount = 1;
  groups.Groups[0] = {unknown, SE_GROUP_MANDATORY | SE_GROUP_ENABLED | SE_GROUP_LOGON_ID};
  EXPECT_EQ(GroupsText(groups), L"Token groups:\n  S-1-5-21-111-222-333  \"\"  mandatory enabled logon");
  FreeSid(unknown);
}

}  // namespace
