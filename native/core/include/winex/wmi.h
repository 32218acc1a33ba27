// WMI queries on the calling thread: a connection to a namespace with COM security set up, a WQL SELECT over
// one class or all its instances, the objects one by one and their string properties.
//
//   Windows::ComRef<IWbemServices> services;
//   if (auto error = Windows::InitializeWMIServiceProvider(L"", L"", L"", L"root\\cimv2", services, 3, 3))
//   throw error; auto objects = Windows::WMIClass(services.get(),
//   L"Win32_Service").Select(L"Name='winmgmt'");  // throws Windows::WmiInstance object; while
//   (objects->Next(object)) object.GetProperty(L"State", state);                              // throws
//
// The connection and the property reads return their errors; queries and enumeration steps throw them. Each
// error made from a failed COM call carries its HRESULT as the cause; query errors name their WQL text in the
// field "Query". COM objects come through Windows::detail::g_com_calls (winex/com.h).
#pragma once

#include <windows.h>

#include <wbemcli.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "winex/com.h"

namespace Windows {

// Error codes.
inline constexpr std::uint32_t kWmiSecurityFailed = 0x1403E9;  // CoInitializeSecurity or a proxy blanket
inline constexpr std::uint32_t kWmiLocatorFailed = 0x1403EA;
inline constexpr std::uint32_t kWmiConnectFailed = 0x1403EC;
inline constexpr std::uint32_t kWmiNextFailed = 0x1403EE;
inline constexpr std::uint32_t kWmiInstancesFailed = 0x1403F0;
inline constexpr std::uint32_t kWmiPropertyFailed = 0x1403F3;
inline constexpr std::uint32_t kWmiQueryFailed = 0x1403F4;

// An error of a query: its message and the WQL text in the field "Query" (fields "Query,$module").
Common::Error MakeWmiQueryError(const Common::ErrorLocation& location, std::uint32_t code,
                                const char* message, const std::wstring& query, HRESULT result);

// The user name split at its first backslash: domain before it (none without a backslash), user after it.
struct DomainUser {
  bool has_domain = false;
  std::wstring domain;
  std::wstring user;
};
DomainUser SplitDomainUser(const std::wstring& name);

// Sets COM security for the process (a second time in a process is accepted: RPC_E_TOO_LATE), initialises COM
// on the calling thread when the security set-up or the locator's creation tells it is missing (it stays so),
// connects to the namespace (on server when one is given; empty user and password: the caller's identity; a
// local connection given credentials connects again without them) with locale "MS_409" and sets the proxy
// blanket with the two levels and the user's identity.
Common::Error InitializeWMIServiceProvider(const std::wstring& server, const std::wstring& user,
                                           const std::wstring& password, const std::wstring& name_space,
                                           ComRef<IWbemServices>& services, DWORD authentication_level,
                                           DWORD impersonation_level);

class WmiInstance {
 public:
  WmiInstance() = default;
  explicit WmiInstance(ComRef<IWbemClassObject> object) : object_(std::move(object)) {}
  // A string property; empty or null gives empty text. Another type is kWmiPropertyFailed "Mismatch of
  // parameter type ..." without HRESULT. On failure value is untouched.
  Common::Error GetProperty(const std::wstring& name, std::wstring& value) const;

 private:
  ComRef<IWbemClassObject> object_;
};

class WmiIterator {
 public:
  WmiIterator(ComRef<IEnumWbemClassObject> objects, std::wstring query)
      : objects_(std::move(objects)), query_(std::move(query)) {}
  // The next object, waiting as long as it takes; false at the end (and always without an enumerator). A
  // failure is traced (level 1), then thrown as kWmiNextFailed with the query.
  bool Next(WmiInstance& object);
  const std::wstring& query() const { return query_; }

 private:
  ComRef<IEnumWbemClassObject> objects_;
  std::wstring query_;
};

class WMIClass {
 public:
  // Holds its own reference on services (which may be null for QueryText alone).
  WMIClass(IWbemServices* services, std::wstring class_name);
  // The identity the results' proxy blankets use (empty user: none); the levels default to 3 and 3.
  void SetCredentials(std::wstring user, std::wstring password);
  void SetLevels(DWORD authentication_level, DWORD impersonation_level);

  // "SELECT * FROM <class>", with " WHERE <condition>" when one is given. Throws kWmiQueryFailed.
  std::unique_ptr<WmiIterator> Select(const std::wstring& condition = std::wstring()) const;
  // Every instance of the class. Throws kWmiInstancesFailed.
  std::unique_ptr<WmiIterator> GetInstances() const;
  // The text Select sends.
  std::wstring QueryText(const std::wstring& condition) const;
  // CoSetProxyBlanket on a result with the class's levels and identity.
  HRESULT SetProxyBlanket(IUnknown* proxy) const;

 private:
  std::unique_ptr<WmiIterator> Finish(HRESULT result, ComRef<IEnumWbemClassObject> objects,
                                      std::wstring query, std::uint32_t code) const;

  ComRef<IWbemServices> services_;
  std::wstring class_name_;
  std::wstring user_;
  std::wstring password_;
  DWORD authentication_level_ = RPC_C_AUTHN_LEVEL_CALL;
  DWORD impersonation_level_ = RPC_C_IMP_LEVEL_IMPERSONATE;
};

// Whether the running Windows is at least major.minor with that service-pack major.
bool IsWindowsVersionOrGreater(WORD major, WORD minor, WORD service_pack);

}  // namespace Windows
