#include "inst_supp/msi_supp/user/service_users.h"

#include <lm.h>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <memory>
#include <string>

#include "common/base64.h"
#include "common/format.h"
#include "common/registry/helpers.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/sid_holder.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "inst_supp/msi_supp/user/local_users.h"
#include "winex/security.h"
#include "winex/user_iterator.h"
#include "winex/utils.h"

namespace {

namespace Msg = CustomActionFramework::Msg;

constexpr std::size_t kSharedRun = 3;
constexpr std::uint32_t kMinComplexLength = 4;

void AppendUnlessHeld(std::vector<std::wstring>& list, const wchar_t* right) {
  if (std::find(list.begin(), list.end(), right) == list.end()) list.emplace_back(right);
}

bool MeetsRules(const std::wstring& password, const std::wstring& account) {
  bool upper = false, lower = false, digit = false, punctuation = false;
  for (const wchar_t c : password) {
    upper = upper || std::iswupper(c);
    lower = lower || std::iswlower(c);
    digit = digit || std::iswdigit(c);
    punctuation = punctuation || std::iswpunct(c);
  }
  return upper && lower && digit && punctuation && !SharesSubstring(account, password, kSharedRun);
}

// Overwrites a secret before its memory goes back.
template <typename Container>
void Wipe(Container& data) {
  volatile auto* at = data.data();
  for (std::size_t i = 0; i < data.size(); ++i) at[i] = 0;
}

}  // namespace

Common::Error CreateServiceUser(MSIHANDLE install, const std::wstring& base, const std::wstring& password,
                                const std::vector<std::wstring>& groups,
                                const std::vector<std::wstring>& privileges, std::wstring& user_name) {
  msi_api::log(install, L"TAVRIX:CreateServiceUser: started");
  std::vector<std::wstring> rights = privileges;
  AppendUnlessHeld(rights, kServiceLogonRight);
  AppendUnlessHeld(rights, kDenyInteractiveLogonRight);
  const Common::Error created =
      CreateNewUser(install, base, password, groups, rights, user_name, UF_DONT_EXPIRE_PASSWD);
  if (Common::Error::GetCode(created) != 0) {
    msi_api::log(install, L"TAVRIX:CreateServiceUser: CreateNewUser failed");
    Common::Error error = CustomAction::MakeLayerError(COMMON_ERROR_SITE, kCreateServiceUserErrorCode,
                                                       Msg::UserCreateServiceFailed);
    return Common::Error::SetCause(error, created);
  }
  msi_api::log(install, L"TAVRIX:CreateServiceUser: completed successfully");
  return {};
}

void AddExistingUserToServiceUsers(MSIHANDLE install, const std::wstring& account,
                                   const std::vector<std::wstring>& groups,
                                   const std::vector<std::wstring>& privileges) {
  msi_api::log(install, L"TAVRIX:AddExistingUserToServiceUsers: started");
  std::vector<std::wstring> rights = privileges;
  AppendUnlessHeld(rights, kServiceLogonRight);
  try {
    const std::wstring dotted = ConvertComputerNameToDot(account);
    msi_api::logf(install, L"TAVRIX:AddExistingUserToServiceUsers: ConvertComputerNameToDot username='%s'",
                  dotted.c_str());
    std::vector<std::wstring> missing;
    for (const std::wstring& group : groups) {
      msi_api::logf(install, L"TAVRIX:AddExistingUserToServiceUsers: check member list for group '%s'",
                    group.c_str());
      if (!GroupContainsUser(install, group, dotted)) missing.push_back(group);
    }
    GrantUserPrivileges(install, dotted, rights);
    AddUserToGroups(install, ConvertDotToComputerName(account), missing);
    msi_api::log(install, L"TAVRIX:AddExistingUserToServiceUsers: completed successfully");
  } catch (const Common::Error& caught) {
    msi_api::log(install, L"TAVRIX:AddExistingUserToServiceUsers: failed.");
    Common::Error error = CustomAction::MakeLayerError(COMMON_ERROR_SITE, kAddExistingUserErrorCode,
                                                       Msg::UserAddExistingFailed, {account});
    throw Common::Error::SetCause(error, caught);
  }
}

bool GroupContainsUser(MSIHANDLE install, const std::wstring& group, const std::wstring& account) {
  std::vector<Windows::LocalGroupMember> members;
  const Common::Error listed = Windows::LocalGroupGetMembers(nullptr, group.c_str(), members);
  if (const std::uint32_t code = Common::Error::GetCode(listed); code != 0) {
    msi_api::logf(install,
                  L"TAVRIX:AddExistingUserToServiceUsers: LocalGroupGetMembers failed with error '%u'", code);
    Common::Error error = CustomAction::MakeLayerError(COMMON_ERROR_SITE, kGroupMembersErrorCode,
                                                       Msg::UserGroupMembersFailed, {group});
    throw Common::Error::SetCause(error, listed);
  }
  for (const Windows::LocalGroupMember& member : members) {
    msi_api::logf(
        install,
        L"TAVRIX:AddExistingUserToServiceUsers: iterating users for group '%s': groupMember->DomainName='%s'",
        group.c_str(), member.name.c_str());
    const std::wstring converted = ConvertComputerNameToDot(member.name);
    msi_api::logf(install,
                  L"TAVRIX:AddExistingUserToServiceUsers: iterating users for group '%s': converted "
                  L"groupMember->DomainName='%s'",
                  group.c_str(), converted.c_str());
    if (converted == account) {
      msi_api::logf(
          install,
          L"TAVRIX:AddExistingUserToServiceUsers: iterating users for group '%s': user is already added.",
          group.c_str());
      return true;
    }
  }
  return false;
}

bool StrictRandomBytes(void* buffer, std::size_t count) {
  return Common::GenerateRandomBytes(buffer, count, true);
}

bool GeneratePassword(MSIHANDLE install, std::wstring& password, std::uint32_t length, bool complex,
                      const std::wstring& account, const RandomBytes& random) {
  msi_api::log(install, L"TAVRIX:GeneratePassword: started");
  if (complex && length < kMinComplexLength) {
    msi_api::logf(install, L"TAVRIX:GeneratePassword: a password of %u characters cannot meet the rules",
                  length);
    return false;
  }
  const std::uint32_t count = length * 3 / 4 + 1;
  std::vector<unsigned char> bytes(count);
  std::string encoded;
  for (int draw = 0; draw < kPasswordDraws; ++draw) {
    if (!random(bytes.data(), bytes.size())) {
      Wipe(bytes);
      msi_api::log(install, L"TAVRIX:GeneratePassword: Randomize failed");
      return false;
    }
    encoded.clear();
    encoded.reserve(length + 5);
    Common::Base64EncodeBlock(bytes.begin(), bytes.end(), Common::kBase64Alphabet, true,
                              std::back_inserter(encoded));
    std::wstring candidate(encoded.begin(), encoded.begin() + length);
    Wipe(encoded);
    if (!complex || MeetsRules(candidate, account)) {
      Wipe(bytes);
      password.swap(candidate);
      Wipe(candidate);
      msi_api::log(install, L"TAVRIX:GeneratePassword: completed sucessfully");
      return true;
    }
    Wipe(candidate);
  }
  Wipe(bytes);
  msi_api::logf(install, L"TAVRIX:GeneratePassword: no password of %u characters met the rules", length);
  return false;
}

bool SharesSubstring(const std::wstring& name, const std::wstring& password, std::size_t n) {
  if (name.size() < n || password.size() < n) return false;
  const auto lower = [](std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
  };
  const std::wstring lower_name = lower(name);
  std::wstring lower_password = lower(password);
  bool shared = false;
  for (std::size_t start = 0; start + n <= lower_password.size() && !shared; ++start)
    shared = lower_name.find(lower_password.substr(start, n)) != std::wstring::npos;
  Wipe(lower_password);
  return shared;
}

Common::Error SetServiceUserPassword(MSIHANDLE install, const std::wstring& account,
                                     const std::wstring& password) {
  msi_api::log(install, L"TAVRIX:SetServiceUserPassword: started");
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(account, full_name, user, domain);
  const Common::Error set = Windows::LocalUserSetPassword(user.c_str(), password.c_str());
  if (const std::uint32_t code = Common::Error::GetCode(set); code != 0) {
    msi_api::logf(install, L"TAVRIX:SetServiceUserPassword: LocalUserSetPassword failed with error '%u'",
                  code);
    Common::Error error = CustomAction::MakeLayerError(COMMON_ERROR_SITE, kSetPasswordErrorCode,
                                                       Msg::UserSetPasswordFailed, {account});
    return Common::Error::SetCause(error, set);
  }
  return {};
}

bool IsWindowsXp() {
  OSVERSIONINFOEXA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (!Windows::detail::g_machine_calls.GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) {
    version = {};
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!Windows::detail::g_machine_calls.GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)))
      return false;
    version.wProductType = 0;
  }
  return version.dwMajorVersion == 5 &&
         (version.dwMinorVersion == 1 ||
          (version.wProductType != VER_NT_DOMAIN_CONTROLLER && version.wProductType != VER_NT_SERVER));
}

bool GetSoleAdministratorsMember(const std::wstring& group, std::wstring& member) {
  const UsersAndGroups::SidHolder administrators(
      Windows::StringToSid(Windows::WellKnownSids::kAdministrators),
      UsersAndGroups::SidHolder::Release::kSystem);
  const std::wstring name =
      administrators ? Windows::GetAccountNameBySid(administrators.Get()) : std::wstring();
  const std::wstring stripped = StripDomainPrefix(group);
  if (StripDomainPrefix(name) != stripped) return false;
  std::vector<Windows::LocalGroupMember> members;
  if (Common::Error::GetCode(Windows::LocalGroupGetMembers(nullptr, stripped.c_str(), members)) != 0)
    return false;
  if (members.size() != 1) return false;
  member = StripDomainPrefix(members.front().name);
  return true;
}

Common::Error ShowAdminAtLogonXp(MSIHANDLE install, const std::wstring& group) {
  msi_api::logf(install, L"TAVRIX:ShowAdminAtLogonXp: started for group name '%s'", group.c_str());
  if (!IsWindowsXp()) {
    msi_api::log(install, L"TAVRIX:ShowAdminAtLogonXp: finished because the system is not xp");
    return {};
  }
  msi_api::log(install, L"TAVRIX:ShowAdminAtLogonXp: the system is xp");
  std::wstring member;
  if (GetSoleAdministratorsMember(group, member)) {
    msi_api::log(
        install,
        L"TAVRIX:ShowAdminAtLogonXp: Administrators group has only one member. Creating registry key to "
        L"show Administrator");
    if (Common::Error error = CreateRegistryToShowUser(install, member)) {
      msi_api::logf(install, L"TAVRIX:ShowAdminAtLogonXp: failed to show user. %s.", member.c_str());
      return error;
    }
    msi_api::logf(install, L"TAVRIX:ShowAdminAtLogonXp: completed successfully for user '%s'",
                  member.c_str());
  } else {
    msi_api::log(install, L"TAVRIX:ShowAdminAtLogonXp: finished because it is not Administrators group");
  }
  return {};
}

Common::Error CreateRegistryToShowUser(MSIHANDLE install, const std::wstring& account) {
  const auto failed = [&](const wchar_t* line, const Common::Error& error) {
    msi_api::logf(install, line, Common::FormatErrorChain(error).c_str());
    return error;
  };
  std::unique_ptr<Common::RegKey> key;
  if (Common::Error error = Common::OpenWinRegKey(key, HKEY_LOCAL_MACHINE, kLogonScreenUserListKey, false, 0))
    return failed(L"TAVRIX:CreateRegistryToShowUser: failed to create registry key. %s.", error);
  std::unique_ptr<Common::RegValue> value;
  if (Common::Error error = key->CreateValue(account, value))
    return failed(L"TAVRIX:CreateRegistryToShowUser: failed to create registry value. %s.", error);
  if (Common::Error error = value->SetValue(Common::RegValueData(std::uint32_t{1}), false))
    return failed(L"TAVRIX:CreateRegistryToShowUser: Failed to set value. %s.", error);
  return {};
}
