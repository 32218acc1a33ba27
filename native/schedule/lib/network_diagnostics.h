// The network and token sections of the local report: the adapters, wireless interfaces, network-list
// connections with their costs and the Internet state as the scheduler's network conditions judge them, and
// the current token's privileges and groups as text. Every system call goes through detail::g_network_calls,
// so that the lines can be driven where the system only stubs a facility; no failure stops a section.
//
//   WriteNetworkDiagnostics(printer);
//   const std::wstring groups = TokenGroupsText(nullptr);  // "Token groups:\n  S-1-1-0  \"\\Everyone\"  ..."
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <wininet.h>
#include <wlanapi.h>

#include <memory>
#include <string>

#include "schedule/lib/report_printer.h"

namespace SchedulerVer3 {

// The five calls of the wireless library.
struct WlanEntries {
  DWORD(WINAPI* OpenHandle)(DWORD, PVOID, PDWORD, PHANDLE);
  DWORD(WINAPI* CloseHandle)(HANDLE, PVOID);
  DWORD(WINAPI* EnumInterfaces)(HANDLE, PVOID, PWLAN_INTERFACE_INFO_LIST*);
  VOID(WINAPI* FreeMemory)(PVOID);
  DWORD(WINAPI* GetAvailableNetworkList)(HANDLE, const GUID*, DWORD, PVOID, PWLAN_AVAILABLE_NETWORK_LIST*);
};

// The network-list manager's connections, one at a time: each step answers its HRESULT.
class NetworkListApi {
 public:
  virtual ~NetworkListApi() = default;
  // The manager, made in any context and put into the running state.
  virtual HRESULT Create() = 0;
  virtual HRESULT GetConnections() = 0;
  virtual HRESULT Reset() = 0;
  // S_FALSE at the end of the list.
  virtual HRESULT Next() = 0;
  virtual HRESULT AdapterId(GUID& id) = 0;
  virtual HRESULT ConnectionId(GUID& id) = 0;
  // The current connection's cost interface, then its cost.
  virtual HRESULT QueryCost() = 0;
  virtual HRESULT Cost(DWORD& cost) = 0;
};

struct NetworkCalls {
  ULONG(WINAPI* GetAdaptersAddresses)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
  int(WSAAPI* WSAStartup)(WORD, LPWSADATA);
  INT(WSAAPI* WSAAddressToStringW)(LPSOCKADDR, DWORD, LPWSAPROTOCOL_INFOW, LPWSTR, LPDWORD);
  BOOL(WINAPI* InternetGetConnectedState)(LPDWORD, DWORD);
  HRESULT(WINAPI* CoInitializeEx)(LPVOID, DWORD);
  void(WINAPI* CoUninitialize)();
  // "Wlanapi.dll" from the system folder, bound at the first call and kept; null when it or one of its five
  // calls is missing.
  const WlanEntries* (*Wlan)();
  std::unique_ptr<NetworkListApi> (*NetworkList)();
};
namespace detail {
extern NetworkCalls g_network_calls;
}  // namespace detail

void WriteNetworkDiagnostics(SchedulerUtilities::Printer& printer);

// "Token privileges:" and a line per privilege; null: the current token.
std::wstring TokenPrivilegesText(HANDLE token);
// "Token groups:" and a line per group; null: the current token.
std::wstring TokenGroupsText(HANDLE token);
// The group lines of the text.
std::wstring GroupsText(const TOKEN_GROUPS& groups);

}  // namespace SchedulerVer3
