#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/group_operations.h"

#include <vector>

#include "common/registry/tools.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/component_utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/account_privileges.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/action_utils.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/group_name_utils.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/msi_properties.h"
#include "inst_supp/msi_supp/utils.h"
#include "winex/registry.h"
#include "winex/security.h"
#include "winex/user_iterator.h"
#include "winex/utils.h"

namespace UsersAndGroups {
namespace {

using CustomActionFramework::Trace;

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_actions\\users_and_groups\\lib\\impl\\group_operations";
constexpr int kRegistryView64 = 1;

}  // namespace

void PrepareGroup::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"UsersAndGroups::PrepareGroup::Execute");
  Trace(*tracer_, L"Name = ") << name_;
  try {
    const GroupData data = data_->GetGroupData(name_);
    storage_->AddGroup(name_);
    if (CustomActionFramework::IsAnyComponentPresentAfterInstall(install_, data.Components)) {
      if (GroupExists(name_)) return;
      storage_->SetWillBeInstalled(name_);
    } else if (CustomActionFramework::AreAllComponentsRemoved(install_, data.Components) &&
               GetMsiProperty(*properties_, L"DELETE_ALL_SETTINGS") == L"1") {
      // Description and privileges go along, so that a rollback can create the group again.
      storage_->SetWillBeRemoved(name_);
    } else {
      return;
    }
    storage_->SetDescription(name_, data.Description);
    storage_->SetPrivileges(name_, data.Privileges);
  } catch (const Common::Error& error) {
    CustomActionFramework::TraceLine(*tracer_) << error;
  }
}

void InstallGroup::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"UsersAndGroups::InstallGroup::Execute");
  Trace(*tracer_, L"Name = ") << name_;
  const bool act = detail::IsRollbackMode(*tracer_, *api_, install_) ? storage_->WillBeRemoved(name_)
                                                                     : storage_->WillBeInstalled(name_);
  if (!act) {
    Trace(*tracer_, L"The group will not be installed.");
    return;
  }
  const std::wstring group = GetGroupName(name_);
  const std::wstring description = storage_->GetDescription(name_);
  if (Windows::IsRODC()) {
    // The group comes from the writable domain controller: only its record is made here.
    SaveGroupSidIntoRegistry(CreatedGroupsKeyPath(), name_, GetGroupSidString(group));
    return;
  }
  Trace(*tracer_, L"Creating group. Name = '") << group << L"'. Description = '" << description << L"'.";
  if (Common::Error error = Windows::LocalGroupAdd(nullptr, group.c_str(), description.c_str())) {
    if (Common::Error::GetCode(error) != Windows::kNetApiGroupExists) throw error;
    Trace(*tracer_, L"Specified group already exists.");
  } else {
    // Only a group made here is recorded, so that only such a group is ever removed; at once, so that the
    // rollback of a grant that fails below removes it too. A group whose record cannot be made would never
    // be removed: it goes again.
    try {
      SaveGroupSidIntoRegistry(CreatedGroupsKeyPath(), name_, GetGroupSidString(group));
    } catch (...) {
      if (Common::Error undo = Windows::LocalGroupDel(nullptr, group.c_str())) {
        CustomActionFramework::TraceLine(*tracer_) << undo;
      }
      throw;
    }
  }
  for (const std::wstring& privilege : detail::SplitEntries(storage_->GetPrivileges(name_))) {
    AddAccountPrivilege(GetGroupSid(group), privilege);
  }
}

void UninstallGroup::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"UsersAndGroups::UninstallGroup::Execute");
  Trace(*tracer_, L"Name = ") << name_;
  const bool act = detail::IsRollbackMode(*tracer_, *api_, install_) ? storage_->WillBeInstalled(name_)
                                                                     : storage_->WillBeRemoved(name_);
  if (!act) {
    Trace(*tracer_, L"The group will not be removed.");
    return;
  }
  try {
    const std::wstring key_path = CreatedGroupsKeyPath();
    if (!Windows::IsRODC()) {
      if (!IsGroupRecorded(key_path, name_)) {
        Trace(*tracer_, L"The group was not created by this product: it stays.");
        return;
      }
      detail::ThrowIfError(Windows::LocalGroupDel(nullptr, GetGroupName(name_).c_str()));
    }
    RemoveGroupSidFromRegistry(key_path, name_);
  } catch (const Common::Error& error) {
    CustomActionFramework::TraceLine(*tracer_) << error;
  }
}

bool GroupExists(const std::wstring& id) {
  std::vector<std::wstring> groups;
  detail::ThrowIfError(Windows::LocalGetGroups(nullptr, groups));
  for (const std::wstring& listed : groups) {
    if (ToLowerCopy(GetGroupName(id)) == ToLowerCopy(listed)) return true;
  }
  return false;
}

SidHolder GetGroupSid(const std::wstring& name) {
  SidHolder sid(Windows::GetAccountSid(nullptr, name.c_str()));
  if (!sid) {
    detail::ThrowActionError(COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::GetGroupSid", __LINE__),
                             CustomActionFramework::Msg::GroupsSidNotFound, {name}, GetLastError());
  }
  return sid;
}

std::wstring GetGroupSidString(const std::wstring& name) {
  const SidHolder sid = GetGroupSid(name);
  wchar_t text[256] = {};
  if (!Windows::SidToString(text, sizeof text / sizeof text[0], sid.Get())) {
    detail::ThrowActionError(COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::GetGroupSidString", __LINE__),
                             CustomActionFramework::Msg::GroupsSidNotConverted, {name}, GetLastError());
  }
  return text;
}

void SaveGroupSidIntoRegistry(const std::wstring& key_path, const std::wstring& id, const std::wstring& sid) {
  const Windows::Registry registry(HKEY_LOCAL_MACHINE, kRegistryView64);
  if (!registry.SetString(key_path, id, sid, REG_SZ)) {
    detail::ThrowActionError(
        COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::SaveGroupSidIntoRegistry", __LINE__),
        CustomActionFramework::Msg::GroupsSidNotSaved, {sid, id, key_path}, GetLastError());
  }
}

void RemoveGroupSidFromRegistry(const std::wstring& key_path, const std::wstring& id) {
  detail::ThrowIfError(Common::DeleteRegValueIfExists(HKEY_LOCAL_MACHINE, key_path, id));
  detail::ThrowIfError(Common::DeleteRegKeyIfEmpty(HKEY_LOCAL_MACHINE, key_path));
}

std::wstring CreatedGroupsKeyPath() {
  return detail::RecordKeyPath(kCreatedGroupsResource);
}

bool IsGroupRecorded(const std::wstring& key_path, const std::wstring& id) {
  bool exists = false;
  detail::ThrowIfError(Common::IsRegValueExists(HKEY_LOCAL_MACHINE, key_path, id, exists));
  return exists;
}

}  // namespace UsersAndGroups
