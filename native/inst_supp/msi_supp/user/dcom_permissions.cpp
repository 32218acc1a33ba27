#include "inst_supp/msi_supp/user/dcom_permissions.h"

#include <algorithm>
#include <memory>
#include <variant>

#include "common/registry/helpers.h"
#include "common/unique_handle.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/sid_holder.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/registry_security.h"
#include "winex/security.h"

namespace {

constexpr DWORD kComExecute = 0x1;
constexpr DWORD kComExtendedBits = 0x1E;
// Execute, execute locally and activate locally.
constexpr DWORD kComExtendedLaunch = 0xB;
constexpr std::size_t kAclSizeBound = 0xFFFF;

using Sid = UsersAndGroups::SidHolder;

Common::Error Failure(const Common::ErrorLocation& site, DWORD windows_error = 0) {
  Common::Error error = CustomAction::MakeLayerError(site, kDcomPermissionsErrorCode,
                                                     CustomActionFramework::Msg::DcomPermissionsFailed);
  if (windows_error != 0) Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  return error;
}

// The SID of an account on this machine by its wide name; throws when it has none.
Sid LookUp(const std::wstring& account) {
  Sid sid(Windows::GetSidByAccountName(account.c_str(), nullptr));
  if (!sid) throw Failure(COMMON_ERROR_SITE, ::GetLastError());
  return sid;
}

bool IsDeny(const ACE_HEADER& header) {
  return header.AceType == ACCESS_DENIED_ACE_TYPE || header.AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
         header.AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE || header.AceType == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// Explicit entries before inherited ones, denials before grants, otherwise in their order.
int CanonicalRank(const ACE_HEADER& header) {
  return ((header.AceFlags & INHERITED_ACE) != 0 ? 2 : 0) + (IsDeny(header) ? 0 : 1);
}

// The launch permission being built: the entries taken over, whether the list was null, and the descriptor
// that gives owner, group and the rest.
struct LaunchPermission {
  std::vector<const ACE_HEADER*> entries;
  BYTE revision = ACL_REVISION;
  bool extended = false;
};

void TakeEntries(PACL acl, LaunchPermission& permission) {
  permission.revision = std::max<BYTE>(permission.revision, acl->AclRevision);
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(acl, i, &ace)) throw Failure(COMMON_ERROR_SITE, ::GetLastError());
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    permission.entries.push_back(header);
    // Every entry kind keeps its mask right after the header.
    if ((reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask & kComExtendedBits) != 0) {
      permission.extended = true;
    }
  }
}

// The new list: the entries in canonical order.
std::vector<BYTE> BuildAcl(LaunchPermission& permission) {
  std::stable_sort(permission.entries.begin(), permission.entries.end(),
                   [](const ACE_HEADER* a, const ACE_HEADER* b) { return CanonicalRank(*a) < CanonicalRank(*b); });
  std::size_t size = sizeof(ACL);
  for (const ACE_HEADER* header : permission.entries) size += header->AceSize;
  if (size > kAclSizeBound) throw Failure(COMMON_ERROR_SITE, ERROR_INVALID_ACL);
  std::vector<BYTE> acl(size);
  auto* list = reinterpret_cast<PACL>(acl.data());
  if (!::InitializeAcl(list, static_cast<DWORD>(size), permission.revision)) {
    throw Failure(COMMON_ERROR_SITE, ::GetLastError());
  }
  for (const ACE_HEADER* header : permission.entries) {
    if (!::AddAce(list, permission.revision, MAXDWORD, const_cast<ACE_HEADER*>(header), header->AceSize)) {
      throw Failure(COMMON_ERROR_SITE, ::GetLastError());
    }
  }
  return acl;
}

// An allow entry of the mask for the SID, with no flags.
std::vector<BYTE> AllowEntry(PSID sid, DWORD mask) {
  const DWORD length = ::GetLengthSid(sid);
  std::vector<BYTE> entry(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + length);
  auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(entry.data());
  ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
  ace->Header.AceFlags = 0;
  ace->Header.AceSize = static_cast<WORD>(entry.size());
  ace->Mask = mask;
  if (!::CopySid(length, &ace->SidStart, sid)) throw Failure(COMMON_ERROR_SITE, ::GetLastError());
  return entry;
}

std::vector<BYTE> SelfRelative(PSECURITY_DESCRIPTOR absolute) {
  DWORD size = 0;
  ::MakeSelfRelativeSD(absolute, nullptr, &size);
  if (size == 0) throw Failure(COMMON_ERROR_SITE, ::GetLastError());
  std::vector<BYTE> bytes(size);
  if (!::MakeSelfRelativeSD(absolute, bytes.data(), &size)) throw Failure(COMMON_ERROR_SITE, ::GetLastError());
  return bytes;
}

void Check(BOOL done) {
  if (!done) throw Failure(COMMON_ERROR_SITE, ::GetLastError());
}

// The descriptor to write, as a self-relative block; steps 3 and 4 of one component.
std::vector<BYTE> NewLaunchPermission(MSIHANDLE install, const Common::RegKey& key, const std::wstring& path,
                                      const std::wstring& account) {
  Common::RegValueData data;
  const Common::Error read = Common::ReadKeyValue(key, msi_api::kLaunchPermissionValue, data, false);
  LaunchPermission permission;
  std::vector<std::vector<BYTE>> made;  // the default entries
  Sid self;
  SECURITY_DESCRIPTOR fresh{};
  PSECURITY_DESCRIPTOR absolute = &fresh;
  Common::LocalMemory stored;
  Common::LocalMemory stored_absolute;
  bool null_dacl = false;
  if (read) {
    msi_api::logf(install, L"TAVRIX:AddDcomLaunchPermissions: Getting existing permission: %s.",
                  Common::FormatErrorChain(read).c_str());
    msi_api::log(install, L"TAVRIX:AddDcomLaunchPermissions: adding new permissions.");
    self = LookUp(L"SELF");
    Check(::InitializeSecurityDescriptor(&fresh, SECURITY_DESCRIPTOR_REVISION));
    Check(::SetSecurityDescriptorOwner(&fresh, self.Get(), FALSE));
    Check(::SetSecurityDescriptorGroup(&fresh, self.Get(), FALSE));
    for (const wchar_t* name : {L"SYSTEM", L"INTERACTIVE", L"ADMINISTRATORS"}) {
      made.push_back(AllowEntry(LookUp(name).Get(), kComExecute));
    }
    for (const std::vector<BYTE>& entry : made) {
      permission.entries.push_back(reinterpret_cast<const ACE_HEADER*>(entry.data()));
    }
  } else {
    msi_api::log(install, L"TAVRIX:AddDcomLaunchPermissions: modifying existing permission.");
    if (!std::holds_alternative<std::vector<std::uint8_t>>(data)) throw Failure(COMMON_ERROR_SITE, ERROR_INVALID_DATATYPE);
    PSECURITY_DESCRIPTOR sound = nullptr;
    bool made_new = false;
    const DWORD result = ReadRegistrySecurity(HKEY_CLASSES_ROOT, path, msi_api::kLaunchPermissionValue, sound, made_new);
    stored.reset(sound);
    if (result != 0 || made_new) throw Failure(COMMON_ERROR_SITE, result != 0 ? result : ERROR_INVALID_SECURITY_DESCR);
    PSECURITY_DESCRIPTOR converted = nullptr;
    if (const DWORD failed = ToAbsoluteSecurityDescriptor(sound, converted)) throw Failure(COMMON_ERROR_SITE, failed);
    stored_absolute.reset(converted);
    absolute = converted;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    Check(::GetSecurityDescriptorDacl(absolute, &present, &dacl, &defaulted));
    null_dacl = present && dacl == nullptr;
    if (present && dacl != nullptr) TakeEntries(dacl, permission);
    if (permission.extended) {
      msi_api::log(install, L"TAVRIX:AddDcomLaunchPermissions: using extended security model.");
    }
  }
  // A null list let everyone in: the account's entry alone takes its place.
  if (null_dacl) permission.entries.clear();
  const std::vector<BYTE> added =
      AllowEntry(LookUp(account).Get(), permission.extended ? kComExtendedLaunch : kComExecute);
  permission.entries.push_back(reinterpret_cast<const ACE_HEADER*>(added.data()));
  std::vector<BYTE> acl = BuildAcl(permission);
  Check(::SetSecurityDescriptorDacl(absolute, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE));
  return SelfRelative(absolute);
}

}  // namespace

Common::Error AddDcomLaunchPermissions(MSIHANDLE install, const std::wstring& account, const std::wstring& guid) {
  msi_api::logf(install, L"TAVRIX:AddDcomLaunchPermissions: started. Component GUID %s", guid.c_str());
  try {
    const std::wstring path = L"APPID\\" + guid;
    std::unique_ptr<Common::RegKey> key;
    if (Common::Error error = Common::OpenWinRegKey(key, HKEY_CLASSES_ROOT, path.c_str(), false, 0)) {
      msi_api::logf(install, L"TAVRIX:AddDcomLaunchPermissions: Component is not installed yet. %s.",
                    Common::FormatErrorChain(error).c_str());
      return error;
    }
    std::vector<BYTE> descriptor = NewLaunchPermission(install, *key, path, account);
    if (const DWORD result = WriteRegistrySecurity(HKEY_CLASSES_ROOT, path, msi_api::kLaunchPermissionValue,
                                                   descriptor.data())) {
      Common::Error error = Failure(COMMON_ERROR_SITE, result);
      msi_api::logf(install, L"TAVRIX:AddDcomLaunchPermissions: failed to add DCOM permissions. %s.",
                    Common::FormatErrorChain(error).c_str());
      return error;
    }
    msi_api::log(install, L"TAVRIX:AddDcomLaunchPermissions: succesfull.");
    return EnsureComponentConfigurationConsistency(install, guid);
  } catch (const Common::Error& error) {
    msi_api::log(install, L"TAVRIX:AddDcomLaunchPermissions: failed to set DCOM permissions.");
    return Common::Error::GetCode(error) == kDcomPermissionsErrorCode ? error : Failure(COMMON_ERROR_SITE);
  } catch (...) {
    msi_api::log(install, L"TAVRIX:AddDcomLaunchPermissions: failed to set DCOM permissions.");
    return Failure(COMMON_ERROR_SITE);
  }
}

std::vector<Common::Error> AddDcomLaunchPermissions(MSIHANDLE install, const std::wstring& account,
                                                    const std::vector<std::wstring>& guids) {
  std::vector<Common::Error> results;
  for (const std::wstring& guid : guids) {
    msi_api::logf(install, L"TAVRIX:AddDcomLaunchPermissions: adding permissions to component %s.", guid.c_str());
    results.push_back(AddDcomLaunchPermissions(install, account, guid));
  }
  return results;
}

Common::Error EnsureComponentConfigurationConsistency(MSIHANDLE install, const std::wstring& guid) {
  msi_api::log(install, L"TAVRIX:EnsureComponentConfigurationConsistency: checking consistensy.");
  std::unique_ptr<Common::RegKey> key;
  if (Common::Error error = Common::OpenWinRegKey(key, HKEY_CLASSES_ROOT, (L"CLSID\\" + guid).c_str(), false, 0)) {
    msi_api::logf(install, L"TAVRIX:EnsureComponentConfigurationConsistency: Component key is not present. %s.",
                  Common::FormatErrorChain(error).c_str());
    return error;
  }
  std::unique_ptr<Common::RegValue> value;
  if (Common::Error error = key->OpenValue(L"", value)) {
    msi_api::logf(install, L"TAVRIX:EnsureComponentConfigurationConsistency: Component is not configured. %s.",
                  Common::FormatErrorChain(error).c_str());
    return error;
  }
  if (Common::Error error = Common::WriteKeyValue(*key, L"AppID", Common::RegValueData(guid), false)) {
    msi_api::logf(install, L"TAVRIX:EnsureComponentConfigurationConsistency: Failed to set value. %s.",
                  Common::FormatErrorChain(error).c_str());
    return error;
  }
  msi_api::log(install, L"TAVRIX:EnsureComponentConfigurationConsistency: AppID has been written successfully.");
  return {};
}
