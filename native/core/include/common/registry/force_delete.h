// Deletion of a registry key tree that refuses plain deletion: the caller takes ownership of each key that
// refuses, grants itself full access and deletes again, children first.
//
// Registry calls go through the NT call layer; the security calls through
// Windows::detail::g_registry_security_calls, which tests replace where the system does not enforce key
// security. What a key's owner and DACL were is read before they are changed and written back when the key
// still cannot be deleted.
#pragma once

#include <windows.h>

#include <aclapi.h>

namespace Windows {

// The security calls of forced deletion.
struct RegistrySecurityCalls {
  DWORD(WINAPI* GetSecurityInfo)
  (HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*);
  DWORD(WINAPI* SetSecurityInfo)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
  LONG(WINAPI* RegSetKeySecurity)(HKEY, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
  bool (*HasPrivilege)(const char* privilege);               // enabled in the calling token
  bool (*SetPrivilege)(const char* privilege, bool enable);  // in the calling token
  PSID (*GetTokenUser)(void*& buffer);                       // the calling token's user; buffer delete[]d
};
namespace detail {
extern RegistrySecurityCalls g_registry_security_calls;
}  // namespace detail

// Deletes root\path and everything below it; 0 on success, else the Windows error of the last step. Every
// open adds extra_rights (and nothing else: a view bit, when wanted, comes among them), and every deletion
// is made in the view they name (Windows::DeleteRegistryKey). On the Windows 9x family: the layer's
// RegDeleteKeyW alone.
LONG ForceDeleteKey(HKEY root, const wchar_t* path, REGSAM extra_rights);
// The same, the view flags being the extra rights.
inline LONG ForceDeleteRegistryKey(HKEY parent, const wchar_t* name, REGSAM view_flags) {
  return ForceDeleteKey(parent, name, view_flags);
}

}  // namespace Windows
