#include "inst_supp/msi_supp/user/local_users.h"

#include <lm.h>

#include <exception>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "inst_supp/msi_supp/user/detail/local_computer_name.h"
#include "winex/security.h"
#include "winex/user_iterator.h"
#include "winex/utils.h"

namespace {

namespace Msg = CustomActionFramework::Msg;

// Suffixes of the name series: one byte, from 2 round to 1.
constexpr int kSeriesSuffixes = 256;

// "'first' 'second' " as the list lines show a list.
std::wstring Quoted(const std::vector<std::wstring>& items) {
  std::wstring text;
  for (const std::wstring& item : items) text += L"'" + item + L"' ";
  return text;
}

Common::Error UniqueNameError(const std::wstring& base) {
  return CustomAction::MakeLayerError(COMMON_ERROR_SITE, kUniqueUserNameErrorCode, Msg::UserUniqueNameFailed,
                                      {base});
}

// The account made before a later step failed; a failed deletion is only logged.
void DeleteCreatedUser(MSIHANDLE install, const std::wstring& user) {
  const Common::Error error = Windows::LocalUserDel(user.c_str());
  if (Common::Error::GetCode(error) != 0) {
    msi_api::logf(install, L"TAVRIX:CreateNewUser: failed to delete the new user '%s' again with error '%u'",
                  user.c_str(), Common::Error::GetCode(error));
  } else {
    msi_api::logf(install, L"TAVRIX:CreateNewUser: the new user '%s' was deleted again", user.c_str());
  }
}

}  // namespace

Common::Error CreateNewUser(MSIHANDLE install, const std::wstring& base, const std::wstring& password,
                            const std::vector<std::wstring>& groups,
                            const std::vector<std::wstring>& privileges, std::wstring& user_name,
                            std::uint32_t flags) {
  msi_api::log(install, L"TAVRIX:CreateNewUser: started");
  std::wstring created;
  Common::Error cause;
  try {
    user_name = GenerateUniqueUsername(install, base);
    const Common::Error added = Windows::LocalUserAdd(user_name.c_str(), password.c_str(), flags);
    if (const std::uint32_t code = Common::Error::GetCode(added); code != 0) {
      msi_api::logf(install, L"TAVRIX:CreateNewUser: LocalUserAdd failed with error '%u'", code);
      msi_api::logf(install, L"TAVRIX:Invalid credentials: '%u','%u'", code, flags | UF_SCRIPT);
      Common::Error error = CustomAction::MakeLayerError(COMMON_ERROR_SITE, kAddLocalUserErrorCode,
                                                         Msg::UserAddLocalFailed, {user_name});
      throw Common::Error::SetCause(error, added);
    }
    created = user_name;
    GrantUserPrivileges(install, user_name, privileges);
    AddUserToGroups(install, user_name, groups);
    const std::wstring full_name = GetFullUserName(install, user_name);
    if (!full_name.empty()) user_name = full_name;
    msi_api::logf(install, L"TAVRIX:CreateNewUser: completed successfully, user '%s' was generated.",
                  user_name.c_str());
    return {};
  } catch (const Common::Error& error) {
    cause = error;
  } catch (const std::exception&) {
    cause = Common::MakeError(COMMON_ERROR_SITE, 0x450001);
  }
  msi_api::log(install, L"TAVRIX:CreateNewUser: failed.");
  if (!created.empty()) DeleteCreatedUser(install, created);
  Common::Error error = CustomAction::MakeLayerError(COMMON_ERROR_SITE, kCreateNewUserErrorCode,
                                                     Msg::UserCreateNewFailed, {base});
  return Common::Error::SetCause(error, cause);
}

std::wstring GenerateUniqueUsername(MSIHANDLE install, const std::wstring& base) {
  msi_api::log(install, L"TAVRIX:GenerateUniqueUsername: started");
  if (Windows::IsDomainController()) {
    msi_api::log(
        install,
        L"TAVRIX:GenerateUniqueUsername: computer is domain controller. Creating new accounts is forbidden.");
    throw CustomAction::MakeLayerError(COMMON_ERROR_SITE, kDomainControllerUserErrorCode,
                                       Msg::UserCreateOnDomainControllerForbidden);
  }
  Common::Error missing;
  const auto get_info = Windows::NetApiEntry(Windows::detail::g_net_api_calls.NetUserGetInfo,
                                             "NetUserGetInfo", COMMON_ERROR_SITE, missing);
  if (get_info == nullptr) {
    Common::Error error = UniqueNameError(base);
    throw Common::Error::SetCause(error, missing);
  }
  std::wstring candidate = base.substr(0, kGeneratedUserNameLength);
  std::uint8_t counter = 1;
  for (int suffixes = 0;; ++suffixes) {
    LPBYTE buffer = nullptr;
    const NET_API_STATUS status = get_info(nullptr, candidate.c_str(), 0, &buffer);
    if (buffer != nullptr) Windows::FreeNetApibuffer(buffer);
    if (status == NERR_UserNotFound) break;
    if (status != NERR_Success) {
      msi_api::logf(install, L"TAVRIX:GenerateUniqueUsername: NetUserGetInfo of '%s' failed with error '%u'",
                    candidate.c_str(), status);
      Common::Error error = UniqueNameError(base);
      throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(status));
    }
    if (suffixes == kSeriesSuffixes) {
      msi_api::log(install, L"TAVRIX:GenerateUniqueUsername: every name of the series is taken.");
      throw UniqueNameError(base);
    }
    ++counter;
    const std::wstring digits = std::to_wstring(counter);
    std::wstring prefix = base;
    if (prefix.size() + 1 + digits.size() > kGeneratedUserNameLength)
      prefix = base.substr(0, kGeneratedUserNameLength - 1 - digits.size());
    candidate = prefix + L" " + digits;
  }
  msi_api::logf(install, L"TAVRIX:GenerateUniqueUsername: '%s' name was generated.", candidate.c_str());
  if (candidate.empty()) {
    msi_api::log(install, L"TAVRIX:GenerateUniqueUsername: An empty name was generated.");
    throw UniqueNameError(base);
  }
  return candidate;
}

void GrantUserPrivileges(MSIHANDLE install, const std::wstring& account,
                         const std::vector<std::wstring>& privileges) {
  msi_api::logf(install, L"TAVRIX:GrantUserPrivileges: started for user '%s'", account.c_str());
  const std::wstring computer = AccountNames::detail::LocalComputerName();
  msi_api::logf(install, L"TAVRIX:GrantUserPrivileges: List of priviledges to grant: %s",
                Quoted(privileges).c_str());
  for (const std::wstring& privilege : privileges) {
    const DWORD code = Windows::AddAccountRight(privilege.c_str(), account.c_str(),
                                                computer.empty() ? nullptr : computer.c_str());
    if (code != 0) {
      msi_api::logf(
          install,
          L"TAVRIX:GrantUserPrivileges: Failed to grant priviledge '%s' to user '%s' with error code '%u'",
          privilege.c_str(), account.c_str(), code);
      Common::Error error = CustomAction::MakeLayerError(COMMON_ERROR_SITE, kGrantPrivilegeErrorCode,
                                                         Msg::UserAddToGroupFailed, {account, privilege});
      throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(code));
    }
    msi_api::logf(install,
                  L"TAVRIX:GrantUserPrivileges: Priviledge '%s' was successfully granted to user '%s'",
                  privilege.c_str(), account.c_str());
  }
  msi_api::logf(install,
                L"TAVRIX:GrantUserPrivileges: All priviledges were successfully granted to user '%s'",
                account.c_str());
}

void AddUserToGroups(MSIHANDLE install, const std::wstring& account,
                     const std::vector<std::wstring>& groups) {
  msi_api::logf(install, L"TAVRIX:AddUserToGroups: started for user '%s'", account.c_str());
  msi_api::logf(install, L"TAVRIX:AddUserToGroups: List of groups: %s", Quoted(groups).c_str());
  for (const std::wstring& group : groups) {
    const Common::Error added = AddUserToLocalGroup(install, group, account);
    if (const std::uint32_t code = Common::Error::GetCode(added); code != 0) {
      msi_api::logf(install, L"TAVRIX:AddUserToGroups: failed with error '%d'", static_cast<int>(code));
      Common::Error error = CustomAction::MakeLayerError(COMMON_ERROR_SITE, kAddUserToGroupErrorCode,
                                                         Msg::UserAddToGroupFailed, {account, group});
      throw Common::Error::SetCause(error, added);
    }
  }
  msi_api::logf(install, L"TAVRIX:AddUserToGroups: User '%s' was successfully added to all groups",
                account.c_str());
}

Common::Error AddUserToLocalGroup(MSIHANDLE install, const std::wstring& group, const std::wstring& account) {
  msi_api::logf(install, L"TAVRIX:AddUserToLocalGroup: add user '%s' to the group '%s'", account.c_str(),
                group.c_str());
  const std::wstring full_name = GetFullUserName(install, account);
  msi_api::logf(install, L"TAVRIX:AddUserToLocalGroup: GetFullUserName returned fullUserName='%s'",
                full_name.c_str());
  const auto already = [&] {
    msi_api::logf(install,
                  L"TAVRIX:AddUserToLocalGroup: (WARNING) user '%s' is already a member of the group '%s'",
                  full_name.c_str(), group.c_str());
    return Common::Error();
  };
  std::vector<Windows::LocalGroupMember> members;
  const Common::Error listed = Windows::LocalGroupGetMembers(nullptr, group.c_str(), members);
  if (const std::uint32_t code = Common::Error::GetCode(listed); code != 0) {
    msi_api::logf(install, L"TAVRIX:AddUserToLocalGroup: LocalGroupGetMembers failed with error '%u'", code);
  } else {
    const std::wstring wanted = ConvertDotToComputerName(full_name);
    for (const Windows::LocalGroupMember& member : members) {
      if (ConvertDotToComputerName(member.name) == wanted) return already();
    }
  }
  const Common::Error added = Windows::LocalGroupAddMembers(nullptr, group.c_str(), {full_name});
  const std::uint32_t code = Common::Error::GetCode(added);
  if (code == 0) {
    msi_api::logf(install, L"TAVRIX:AddUserToLocalGroup: User '%s' was successfully added to '%s' group",
                  full_name.c_str(), group.c_str());
    return {};
  }
  if (code == Windows::kNetApiMemberInGroup) return already();
  const std::wstring text = Common::Error::ToString(added);
  msi_api::logf(install,
                L"TAVRIX:AddUserToLocalGroup: add user '%s' to the group '%s' failed with error '%s' (%d)",
                full_name.c_str(), group.c_str(), text.c_str(), static_cast<int>(code));
  return added;
}
