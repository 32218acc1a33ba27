// Security descriptors for service users and administrators: an account's full name and SID text, a
// descriptor granting one account an access mask, one granting the Backup Operators group read access, and
// the body of the action that adds that group to the access list of the installation's registry key.
//
// Nothing here throws on an operating-system failure: results are empty texts, null descriptors, false or
// 1603, each after its installer-log line.
//
//   std::unique_ptr<Windows::SecurityAttributes> security =
//       CustomAction::CreateSecurityDescriptor(install, L"svc", L".", KEY_READ);
//   if (security) registry.SetSecurityInformation(path, *security, true);
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>

#include "winex/security.h"

namespace CustomAction {

// Inheritance of every entry built here: objects and containers.
inline constexpr DWORD kObjectAndContainerInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// domain\user, the domain "" or "." being the computer's name; empty when no domain results.
std::wstring CreateFullUserName(const std::wstring& user, const std::wstring& domain);
// The account's SID text; empty when it cannot be found (a line only when no full name results).
std::wstring GetUserSid(MSIHANDLE install, const std::wstring& user, const std::wstring& domain);
std::unique_ptr<Windows::SecurityAttributes> CreateSecurityDescriptor(MSIHANDLE install,
                                                                      const std::wstring& user,
                                                                      const std::wstring& domain, DWORD mask);
// Backup Operators with KEY_READ.
std::unique_ptr<Windows::SecurityAttributes> CreateSecurityDescriptorWithReadAccess(MSIHANDLE install);
// Adds Backup Operators to the key that the string resource "builder_registry_key" names below
// HKEY_LOCAL_MACHINE (64-bit view).
bool SetRegistryPermissions(MSIHANDLE install);
// 0, or 1603 when the permissions could not be set.
UINT MsiSetDirevAvazeriUserPermissionsInstall(MSIHANDLE install);

}  // namespace CustomAction
