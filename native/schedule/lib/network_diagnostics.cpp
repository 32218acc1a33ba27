#include "schedule/lib/network_diagnostics.h"

#include <objbase.h>
#include <ole2.h>
#include <netlistmgr.h>

#include <vector>

#include "schedule/lib/guid.h"
#include "schedule/lib/security_routines.h"
#include "schedule/lib/task_record.h"

namespace SchedulerVer3 {
namespace {

using SchedulerUtilities::Printer;
using SchedulerUtilities::SystemErrorLine;

constexpr DWORD kWlanClientVersion = 1;
constexpr DWORD kWlanServiceNotRunning = 1062;  // ERROR_SERVICE_NOT_ACTIVE
constexpr DWORD kAllAdHocAndHiddenProfiles = 3;
constexpr std::size_t kAddressTextUnits = 512;
constexpr DWORD kPrivilegeNameUnits = 256;

constexpr GUID kNetworkListManagerClass = {0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
constexpr GUID kNetworkListManagerInterface = {0xDCB00000, 0x570F, 0x4A9B,
                                               {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
constexpr GUID kConnectionCostInterface = {0xDCB0000A, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

template <typename Interface>
void Release(Interface*& pointer) {
  if (pointer != nullptr) pointer->Release();
  pointer = nullptr;
}

class SystemNetworkList final : public NetworkListApi {
 public:
  ~SystemNetworkList() override {
    Release(cost_);
    Release(connection_);
    Release(connections_);
    Release(manager_);
  }
  HRESULT Create() override {
    IUnknown* unknown = nullptr;
    HRESULT result = CoCreateInstance(kNetworkListManagerClass, nullptr, CLSCTX_ALL, IID_IUnknown,
                                      reinterpret_cast<void**>(&unknown));
    if (SUCCEEDED(result)) result = OleRun(unknown);
    if (SUCCEEDED(result)) {
      result = unknown->QueryInterface(kNetworkListManagerInterface, reinterpret_cast<void**>(&manager_));
    }
    Release(unknown);
    return result;
  }
  HRESULT GetConnections() override { return manager_->GetNetworkConnections(&connections_); }
  HRESULT Reset() override { return connections_->Reset(); }
  HRESULT Next() override {
    Release(cost_);
    Release(connection_);
    ULONG fetched = 0;
    const HRESULT result = connections_->Next(1, &connection_, &fetched);
    return SUCCEEDED(result) && fetched == 0 ? S_FALSE : result;
  }
  HRESULT AdapterId(GUID& id) override { return connection_->GetAdapterId(&id); }
  HRESULT ConnectionId(GUID& id) override { return connection_->GetConnectionId(&id); }
  HRESULT QueryCost() override {
    return connection_->QueryInterface(kConnectionCostInterface, reinterpret_cast<void**>(&cost_));
  }
  HRESULT Cost(DWORD& cost) override { return cost_->GetCost(&cost); }

 private:
  INetworkListManager* manager_ = nullptr;
  IEnumNetworkConnections* connections_ = nullptr;
  INetworkConnection* connection_ = nullptr;
  INetworkConnectionCost* cost_ = nullptr;
};

const WlanEntries* SystemWlan() {
  static const WlanEntries* const entries = []() -> const WlanEntries* {
    // The system folder only: a wlanapi.dll in the current folder is never loaded.
    const HMODULE module = LoadLibraryExW(L"Wlanapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    static WlanEntries found{};
    const auto bind = [&](auto& entry, const char* name) {
      entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(
          reinterpret_cast<void*>(GetProcAddress(module, name)));
      return entry != nullptr;
    };
    if (!bind(found.OpenHandle, "WlanOpenHandle") || !bind(found.CloseHandle, "WlanCloseHandle") ||
        !bind(found.EnumInterfaces, "WlanEnumInterfaces") || !bind(found.FreeMemory, "WlanFreeMemory") ||
        !bind(found.GetAvailableNetworkList, "WlanGetAvailableNetworkList")) {
      return nullptr;
    }
    return &found;
  }();
  return entries;
}

std::unique_ptr<NetworkListApi> SystemNetworkListApi() { return std::make_unique<SystemNetworkList>(); }

std::string GuidLine(const GUID& guid) {
  char text[37];
  FormatGuid(guid, text);
  return text;
}

void Adapters(Printer& printer) {
  std::vector<unsigned char> block;
  ULONG size = 0;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  while (result == ERROR_BUFFER_OVERFLOW) {
    block.resize(size);
    result = detail::g_network_calls.GetAdaptersAddresses(
        AF_UNSPEC, 0, nullptr,
        block.empty() ? nullptr : reinterpret_cast<PIP_ADAPTER_ADDRESSES>(block.data()), &size);
  }
  if (result != ERROR_SUCCESS) {
    SystemErrorLine(printer, "GetAdaptersAddresses error", result);
    return;
  }
  WSADATA data{};
  detail::g_network_calls.WSAStartup(MAKEWORD(2, 2), &data);
  const auto wide = [](const wchar_t* text) { return text != nullptr ? text : L""; };
  for (auto* adapter = block.empty() ? nullptr : reinterpret_cast<PIP_ADAPTER_ADDRESSES>(block.data());
       adapter != nullptr; adapter = adapter->Next) {
    printer.PrintLine("IP Adapter Name: \"%s\"", adapter->AdapterName != nullptr ? adapter->AdapterName : "");
    printer.PrintLine("  Friendly Name, Description: \"%ls\", \"%ls\"", wide(adapter->FriendlyName),
                      wide(adapter->Description));
    printer.PrintLine("  DNS Suffix: \"%ls\"  MTU: %ld", wide(adapter->DnsSuffix), static_cast<long>(adapter->Mtu));
    printer.PrintLine("  Flags: 0x%lX (%s)", static_cast<unsigned long>(adapter->Flags),
                      FlagsToText(adapter->Flags, AdapterFlagName).c_str());
    printer.PrintLine("  IfType: %lu (%s)  OperStatus: %d (%s)", static_cast<unsigned long>(adapter->IfType),
                      InterfaceTypeName(adapter->IfType), static_cast<int>(adapter->OperStatus),
                      OperationalStatusName(adapter->OperStatus));
    if (adapter->FirstUnicastAddress != nullptr) printer.PutLine("  Unicast addresses:");
    for (auto* address = adapter->FirstUnicastAddress; address != nullptr; address = address->Next) {
      wchar_t text[kAddressTextUnits];
      DWORD length = kAddressTextUnits;
      const SOCKET_ADDRESS& socket = address->Address;
      if (socket.lpSockaddr != nullptr &&
          detail::g_network_calls.WSAAddressToStringW(socket.lpSockaddr, socket.iSockaddrLength, nullptr,
                                                      text, &length) == 0) {
        printer.Print("    %ls", text);
      } else {
        printer.Print("   ");
        const auto* bytes = reinterpret_cast<const unsigned char*>(socket.lpSockaddr);
        for (int i = 2; bytes != nullptr && i < socket.iSockaddrLength; ++i) printer.Print(" %02X", bytes[i]);
      }
      if (address->Flags != 0) {
        printer.PrintLine("  Flags: 0x%lX (%s)", static_cast<unsigned long>(address->Flags),
                          FlagsToText(address->Flags, UnicastAddressFlagName).c_str());
      } else {
        printer.NewLine();
      }
    }
  }
}

void WirelessNetworks(Printer& printer, const WlanEntries& wlan, HANDLE handle, const WLAN_INTERFACE_INFO& info) {
  printer.PrintLine("Wlan Interface GUID: %s", GuidLine(info.InterfaceGuid).c_str());
  printer.PrintLine("  Description: \"%ls\"", info.strInterfaceDescription);
  PWLAN_AVAILABLE_NETWORK_LIST networks = nullptr;
  const DWORD result =
      wlan.GetAvailableNetworkList(handle, &info.InterfaceGuid, kAllAdHocAndHiddenProfiles, nullptr, &networks);
  if (result != ERROR_SUCCESS) {
    SystemErrorLine(printer, "  WlanGetAvailableNetworkList error", result);
    return;
  }
  for (DWORD i = 0; i < networks->dwNumberOfItems; ++i) {
    const WLAN_AVAILABLE_NETWORK& network = networks->Network[i];
    const ULONG length = network.dot11Ssid.uSSIDLength < DOT11_SSID_MAX_LENGTH ? network.dot11Ssid.uSSIDLength
                                                                             : DOT11_SSID_MAX_LENGTH;
    printer.PrintLine("  SSID: \"%.*s\"  BSS Type: %d (%s)  Connectable: %d  Security Enabled: %d  Flags: 0x%lX (%s)",
                      static_cast<int>(length), reinterpret_cast<const char*>(network.dot11Ssid.ucSSID),
                      static_cast<int>(network.dot11BssType), WirelessNetworkTypeName(network.dot11BssType),
                      static_cast<int>(network.bNetworkConnectable), static_cast<int>(network.bSecurityEnabled),
                      static_cast<unsigned long>(network.dwFlags),
                      FlagsToText(network.dwFlags, WirelessNetworkFlagName).c_str());
  }
  wlan.FreeMemory(networks);
}

void Wireless(Printer& printer) {
  const WlanEntries* wlan = detail::g_network_calls.Wlan();
  if (wlan == nullptr) {
    printer.PutLine("Wlan API not available");
    return;
  }
  DWORD negotiated = 0;
  HANDLE handle = nullptr;
  DWORD result = wlan->OpenHandle(kWlanClientVersion, nullptr, &negotiated, &handle);
  if (result == kWlanServiceNotRunning) return;
  if (result != ERROR_SUCCESS) {
    SystemErrorLine(printer, "WlanOpenHandle error", result);
    return;
  }
  PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
  result = wlan->EnumInterfaces(handle, nullptr, &interfaces);
  if (result != ERROR_SUCCESS) {
    SystemErrorLine(printer, "WlanEnumInterfaces error", result);
  } else {
    for (DWORD i = 0; i < interfaces->dwNumberOfItems; ++i) {
      WirelessNetworks(printer, *wlan, handle, interfaces->InterfaceInfo[i]);
    }
    wlan->FreeMemory(interfaces);
  }
  wlan->CloseHandle(handle, nullptr);
}

void Connections(Printer& printer) {
  const auto hex = [](HRESULT result) { return static_cast<unsigned long>(result); };
  std::unique_ptr<NetworkListApi> list = detail::g_network_calls.NetworkList();
  HRESULT result = list->Create();
  if (FAILED(result)) {
    printer.PrintLine("CreateInstance(INetworkListManager) error: 0x%lX", hex(result));
    return;
  }
  if (result = list->GetConnections(); FAILED(result)) {
    printer.PrintLine("INetworkListManager::GetNetworkConnections error: 0x%lX", hex(result));
    return;
  }
  if (result = list->Reset(); FAILED(result)) {
    printer.PrintLine("IEnumNetworkConnections::Reset error: 0x%lX", hex(result));
    return;
  }
  for (;;) {
    result = list->Next();
    if (FAILED(result)) {
      printer.PrintLine("IEnumNetworkConnections::Next error: 0x%lX", hex(result));
      return;
    }
    if (result == S_FALSE) return;
    GUID id{};
    if (result = list->AdapterId(id); SUCCEEDED(result)) {
      printer.PrintLine("Adapter: %s", GuidLine(id).c_str());
    } else {
      printer.PrintLine("INetworkConnection::GetAdapterId error: 0x%lX", hex(result));
    }
    if (result = list->ConnectionId(id); SUCCEEDED(result)) {
      printer.PrintLine("  Connection: %s", GuidLine(id).c_str());
    } else {
      printer.PrintLine("INetworkConnection::GetConnectionId error: 0x%lX", hex(result));
    }
    if (result = list->QueryCost(); FAILED(result)) {
      printer.PrintLine("QueryInterface(INetworkConnectionCost) error: 0x%lX", hex(result));
      return;
    }
    DWORD cost = 0;
    if (result = list->Cost(cost); FAILED(result)) {
      printer.PrintLine("INetworkConnectionCost::GetCost error: 0x%lX", hex(result));
      return;
    }
    printer.PrintLine("  Cost: 0x%lX (%s)", static_cast<unsigned long>(cost),
                      FlagsToText(cost, ConnectionCostName).c_str());
  }
}

void InternetState(Printer& printer) {
  DWORD flags = 0;
  if (detail::g_network_calls.InternetGetConnectedState(&flags, 0)) {
    printer.PrintLine("Internet connected flags: 0x%lX (%s)", static_cast<unsigned long>(flags),
                      FlagsToText(flags, ConnectionStateName).c_str());
  } else {
    SystemErrorLine(printer, "InternetGetConnectedState error", GetLastError());
  }
}

struct AttributeWord {
  DWORD bits;
  const wchar_t* word;
};

std::wstring AttributeWords(DWORD attributes, std::initializer_list<AttributeWord> words) {
  std::wstring text;
  for (const AttributeWord& entry : words) {
    if (attributes & entry.bits) text += entry.word;
  }
  return text;
}

}  // namespace

NetworkCalls detail::g_network_calls = {::GetAdaptersAddresses,
                                        ::WSAStartup,
                                        ::WSAAddressToStringW,
                                        ::InternetGetConnectedState,
                                        ::CoInitializeEx,
                                        ::CoUninitialize,
                                        SystemWlan,
                                        SystemNetworkListApi};

void WriteNetworkDiagnostics(Printer& printer) {
  Adapters(printer);
  Wireless(printer);
  const HRESULT initialized = detail::g_network_calls.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(initialized)) printer.PrintLine("CoInitializeEx error: 0x%lX", static_cast<unsigned long>(initialized));
  Connections(printer);
  if (initialized == S_OK) detail::g_network_calls.CoUninitialize();
  InternetState(printer);
}

std::wstring TokenPrivilegesText(HANDLE token) {
  const std::unique_ptr<unsigned char[]> block = GetTokenInformationAlloc(TokenPrivileges, token);
  if (block == nullptr) return L"Unable to get token privileges";
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(block.get());
  std::wstring text = L"Token privileges:";
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    LUID_AND_ATTRIBUTES entry = privileges->Privileges[i];
    wchar_t name[kPrivilegeNameUnits + 1] = L"";
    DWORD length = kPrivilegeNameUnits + 1;
    if (!LookupPrivilegeNameW(nullptr, &entry.Luid, name, &length)) name[0] = 0;
    text += L"\n  ";
    text += name;
    text += L' ';
    text += AttributeWords(entry.Attributes, {{SE_PRIVILEGE_ENABLED_BY_DEFAULT, L" default"},
                                              {SE_PRIVILEGE_ENABLED, L" enabled"},
                                              {SE_PRIVILEGE_REMOVED, L" removed"},
                                              {SE_PRIVILEGE_USED_FOR_ACCESS, L" used"}});
  }
  return text;
}

std::wstring GroupsText(const TOKEN_GROUPS& groups) {
  std::wstring text = L"Token groups:";
  for (DWORD i = 0; i < groups.GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& group = groups.Groups[i];
    wchar_t sid[Windows::kSidTextCapacity] = L"";
    if (!SidToText(sid, group.Sid)) sid[0] = 0;
    text += L"\n  ";
    text += sid;
    text += L"  \"";
    text += AccountNameOfSid(group.Sid);
    text += L"\" ";
    text += AttributeWords(group.Attributes, {{SE_GROUP_MANDATORY, L" mandatory"},
                                              {SE_GROUP_ENABLED_BY_DEFAULT, L" default"},
                                              {SE_GROUP_ENABLED, L" enabled"},
                                              {SE_GROUP_OWNER, L" owner"},
                                              {SE_GROUP_USE_FOR_DENY_ONLY, L" deny"},
                                              {SE_GROUP_LOGON_ID, L" logon"},
                                              {SE_GROUP_RESOURCE, L" resource"}});
  }
  return text;
}

std::wstring TokenGroupsText(HANDLE token) {
  const std::unique_ptr<unsigned char[]> block = GetTokenInformationAlloc(TokenGroups, token);
  if (block == nullptr) return L"Unable to get token groups";
  return GroupsText(*reinterpret_cast<const TOKEN_GROUPS*>(block.get()));
}

}  // namespace SchedulerVer3
