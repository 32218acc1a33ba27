// One directory object named by its DN, read through ADSI: every operation binds the object anew
// (ADsOpenObject with secure authentication) and releases what it bound before it returns. Single-valued
// getters answer false for an absent attribute and leave their out value alone; a value of another type
// throws 0x15D0071. Multi-valued strings are read 1000 values per request.
//
//   std::wstring name;
//   if (entry->GetStringParameter(L"name", name)) ...
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "dezudororo/applications/include/common/ldap/dn.h"

namespace AppBackup {

class LdapEntry {
 public:
  virtual ~LdapEntry() = default;
  virtual const std::wstring& GetDn() const = 0;
  // False for a missing object; another bind failure throws the binding error.
  virtual bool IsExist() const = 0;
  // "objectCategory", empty when absent.
  virtual std::wstring GetObjectCategory() const = 0;
  virtual void GetChildrenAsDns(std::vector<LdapDnType>& children) const = 0;
  // The DNs of the direct children (left alone for a container without an enumeration).
  virtual void GetChildren(std::vector<std::wstring>& children) const = 0;
  virtual bool GetBooleanParameter(const std::wstring& name, bool& value) const = 0;
  virtual bool GetDwordParameter(const std::wstring& name, std::uint32_t& value) const = 0;
  virtual bool GetQwordParameter(const std::wstring& name, std::uint64_t& value) const = 0;
  virtual bool GetStringParameter(const std::wstring& name, std::wstring& value) const = 0;
  virtual bool GetDnParameter(const std::wstring& name, LdapDnType& value) const = 0;
  // Cleared first.
  virtual bool GetStringListParameter(const std::wstring& name, std::vector<std::wstring>& values) const = 0;
  virtual bool GetDnListParameter(const std::wstring& name, std::vector<LdapDnType>& values) const = 0;
  virtual bool GetGuidParameter(const std::wstring& name, GUID& value) const = 0;
  // The descriptor as SDDL (owner, group, DACL, SACL and label).
  virtual bool GetSecurityDescriptorParameter(const std::wstring& name, std::wstring& sddl) const = 0;
};

// User name and password; an empty user name binds with neither.
using LdapCredentials = std::pair<std::wstring, std::wstring>;

// The entry of dn below the server path ("LDAP://server/").
std::unique_ptr<LdapEntry> MakeLdapEntryWin(const LdapCredentials& credentials, const std::wstring& dn,
                                            std::shared_ptr<const std::wstring> server_path);

// The path of dn below the server path: every "/" of the DN escaped.
std::wstring MakeObjectPath(const std::wstring& server_path, const std::wstring& dn);
// ADsOpenObject of the path with secure authentication, the credentials only with a user name.
HRESULT OpenDirectoryObject(const LdapCredentials& credentials, const std::wstring& path, REFIID iid,
                            void** object);
// The binding error of a failed bind naming dn: 0x15D0069 no such domain, 0x15D0068 no such object, else
// 0x15D0067 with the HRESULT; with the ADSI error chain.
[[noreturn]] void ThrowBindingError(const Common::ErrorLocation& site, const std::wstring& dn,
                                    HRESULT result);

}  // namespace AppBackup
