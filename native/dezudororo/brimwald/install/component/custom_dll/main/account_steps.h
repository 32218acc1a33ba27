// The managed-machine service component's account and folder steps: the component's CustomActionData and the
// hidden-property list, the preparation of the service's account (backup rights, service users,
// Administrators, DCOM and COM launch rights, the storage and task-result folders, privileges, write access
// to the program folder, its SID for the scheduler) and the look-ups the actions need.
//
//   if (!IsLocalSystemOrNetworkService(dotted)) Brimwald::PrepareServiceAccount(install, tracer, reader,
//   full, dotted);
//
// Every step throws Common::Error (codes below, or 1 with the step's own text); none keeps state.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

namespace Brimwald {

inline constexpr GUID kFamily = {
    0x2CB4E533, 0xACE4, 0x4800, {0x97, 0x22, 0x84, 0xB7, 0x43, 0x2C, 0x16, 0x76}};
inline constexpr std::uint32_t kAdministratorsNameError = 0xD28215;
inline constexpr std::uint32_t kAddToAdministratorsError = 0xD28216;
inline constexpr std::uint32_t kStorageFolderError = 0xD281F9;
inline constexpr std::uint32_t kComLaunchError = 0xD281FA;
inline constexpr std::uint32_t kPathToServiceError = 0xD281FC;
inline constexpr std::uint32_t kDirectoryWriteError = 0xD281FD;
inline constexpr std::uint32_t kAppDataFolderError = 0xDC0023;
inline constexpr wchar_t kBackupOperatorsSid[] = L"S-1-5-0x20-0x227";
inline constexpr wchar_t kAdministratorsSid[] = L"S-1-5-0x20-0x220";
inline constexpr wchar_t kComApplication[] = L"{27AF75ED-20D9-11D1-B1CE-00805FC1270E}";
inline constexpr DWORD kComLaunchRights = 11;

using TracerPtr = std::shared_ptr<CustomAction::Tracer>;

// What the two components that share these steps (the managed-machine service and the storage server) name
// and number differently.
struct ComponentValues {
  std::uint32_t short_name;    // catalogue key: the scheduler entry's value name
  std::uint32_t service_name;  // catalogue key: the installed service
  std::uint32_t add_to_admins_error;
  std::uint32_t com_launch_error;
  std::uint32_t folder_error;        // the storage folder that cannot be had
  bool folder_error_from_catalogue;  // else the fixed text of kAppDataFolderText
};
const ComponentValues& BrimwaldValues();
inline constexpr wchar_t kAppDataFolderText[] = L"Failed to retrieve the AppData directory";

// The frame of a component body: its tracer with the prefix, "started.", the steps, then "completed
// successfully." and 0, or the error chain's text and 1603; any other exception goes on to the export's guard.
UINT RunComponentBody(MSIHANDLE install, const wchar_t* prefix,
                      const std::function<void(CustomAction::Tracer&)>& steps);
// A tracer handle that does not own the body's tracer, for the traced readers and writers.
std::shared_ptr<CustomAction::Tracer> Borrow(CustomAction::Tracer& tracer);

// The installer-log tracer whose lines begin with prefix.
TracerPtr CreateActionTracer(MSIHANDLE install, const std::wstring& prefix);
// The component family's data; code 1 when it cannot be opened.
std::shared_ptr<CustomActionData> OpenCustomActionData(MSIHANDLE install, const GUID& family = kFamily);
// "MsiHiddenProperties" of the common branch; code 1 when it cannot be had.
std::wstring GetHiddenProperties(MSIHANDLE install);
// Exactly "1".
bool IsPropertyOn(const std::wstring& value);
// The text after the first "\", or the whole name.
std::wstring UserNameWithoutDomain(const std::wstring& name);

// The whole sequence for an account that is not LocalSystem or NetworkService; the service's data names
// "ADD_USER_TO_ADMINS" and "GSS_FILE_ID".
void PrepareServiceAccount(MSIHANDLE install, CustomAction::Tracer& tracer,
                           CustomAction::CADataOutput& reader, const std::wstring& full_name,
                           const std::wstring& dotted_name);

void PrepareExistingServiceUser(MSIHANDLE install, const std::wstring& dotted_name);
std::wstring GetAdministratorsGroupName();
void AddUserToAdmins(MSIHANDLE install, CustomAction::Tracer& tracer, const std::wstring& full_name,
                     const ComponentValues& values = BrimwaldValues());
std::vector<std::wstring> GetDcomApplicationIds();
std::wstring GetBrandStorageFolder(const ComponentValues& values = BrimwaldValues());
void AdjustStorageFolderSecurity(MSIHANDLE install, const std::wstring& full_name,
                                 const ComponentValues& values = BrimwaldValues());
// The COM application's launch right (11) for the account; throws the component's code with the Windows
// error.
void SetComLaunchPermission(const std::wstring& full_name, const ComponentValues& values = BrimwaldValues());
void FixPrivileges(const std::wstring& full_name);
// 0 when the folder's volume keeps access lists, 50 when it does not, else the Windows error (logged).
DWORD CheckFileSecuritySupport(CustomAction::Tracer& tracer, const std::wstring& folder);
void EnableDirectoryWriteAccess(MSIHANDLE install, CustomAction::Tracer& tracer,
                                const std::wstring& dotted_name, const std::wstring& folder);
// The folder of "GSS_FILE_ID"; 0xD281FC when it has none.
std::wstring GetPathToService(CustomAction::CADataOutput& reader);
std::wstring GetServiceBinaryPath(MSIHANDLE install);
// The installed service's logon account; code 1 when it is not installed.
std::wstring GetServiceUserName(const ComponentValues& values = BrimwaldValues());
std::wstring GetAccountUserPart(const std::wstring& name);
// The default account by its whole user part, in any case, in the local domain only (".", this computer's
// name or, on a domain controller, its own domain).
bool IsDefaultServiceAccount(const std::wstring& name);
// The same test for another default name; case_sensitive compares the user part exactly.
bool IsDefaultAccountOf(const std::wstring& name, const std::wstring& default_name, bool case_sensitive);
void SetUserSidIntoRegistry(const std::wstring& full_name, const ComponentValues& values = BrimwaldValues());
// A string value below HKEY_LOCAL_MACHINE in the 64-bit view, else in the 32-bit view; empty when neither.
std::wstring ReadIdentifier(const std::wstring& key, const std::wstring& name);
// "Software\<maker>\Telbrik2\Admins".
std::wstring SchedulerAdminsKey();

}  // namespace Brimwald
