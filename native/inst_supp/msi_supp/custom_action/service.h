// Help for one installed Windows service: a property of it from WMI (Win32_Service), full or read access for
// a user on a registry key of its settings, and access lists that replace those of a key or a folder.
//
// Every operation gives only its result and writes its own installer-log lines, each "<service>, msg: " and
// the message. Keys are below HKEY_LOCAL_MACHINE (64-bit view): a full path as given, else
// "SOFTWARE\<vendor>\<key name>".
//
//   std::unique_ptr<CustomAction::Service> service = CustomAction::MakeService({install, {}, L"", L"svc"});
//   if (service->GetProperty(L"State") == L"Running") ...
//   service->SetReadPermissionsOnRegistry(L"svcuser", L".", L"Settings", false);
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>

#include "winex/security.h"

namespace CustomAction {

inline constexpr DWORD kFullAccessMask = KEY_ALL_ACCESS;
inline constexpr DWORD kReadAccessMask = KEY_READ;

struct ServiceDescription {
  MSIHANDLE install = 0;
  GUID unused_id = {};  // kept as the callers pass it
  std::wstring unused_text;
  std::wstring name;  // the WMI key and the prefix of every line
};

class Service {
 public:
  virtual ~Service() = default;
  virtual bool SetWritePermissionsOnRegistry(const std::wstring& user, const std::wstring& domain,
                                             const std::wstring& key_name, bool full_path) = 0;
  virtual bool SetReadPermissionsOnRegistry(const std::wstring& user, const std::wstring& domain,
                                            const std::wstring& key_name, bool full_path) = 0;
  virtual bool SetExclusiveAccessOnRegistryKey(const Windows::SecurityAttributes& security,
                                               const std::wstring& key_name, bool full_path) = 0;
  // The folder's list is replaced, inheritance from its parent cut and Administrators made its owner, on the
  // folder opened without following a reparse point (a link is refused).
  virtual bool SetExclusiveAccessOnFolder(const Windows::SecurityAttributes& security,
                                          const std::wstring& folder) = 0;
  // The property of the service's Win32_Service object as text; empty when none is found.
  virtual std::wstring GetProperty(const std::wstring& name) = 0;
};

class ServiceImpl final : public Service {
 public:
  explicit ServiceImpl(ServiceDescription description) : description_(std::move(description)) {}
  bool SetWritePermissionsOnRegistry(const std::wstring& user, const std::wstring& domain,
                                     const std::wstring& key_name, bool full_path) override;
  bool SetReadPermissionsOnRegistry(const std::wstring& user, const std::wstring& domain,
                                    const std::wstring& key_name, bool full_path) override;
  bool SetExclusiveAccessOnRegistryKey(const Windows::SecurityAttributes& security,
                                       const std::wstring& key_name, bool full_path) override;
  bool SetExclusiveAccessOnFolder(const Windows::SecurityAttributes& security,
                                  const std::wstring& folder) override;
  std::wstring GetProperty(const std::wstring& name) override;
  const ServiceDescription& Description() const { return description_; }

 private:
  bool SetPermissionsOnRegistry(const std::wstring& user, const std::wstring& domain,
                                const std::wstring& key_name, bool full_path, DWORD mask);
  // Empty when the key name is empty (with a line unless full_path).
  std::wstring KeyPath(const std::wstring& key_name, bool full_path);
  void Log(const std::wstring& message);

  ServiceDescription description_;
};

std::unique_ptr<ServiceImpl> MakeService(const ServiceDescription& description);

}  // namespace CustomAction
