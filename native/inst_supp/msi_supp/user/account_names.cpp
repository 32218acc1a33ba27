#include "inst_supp/msi_supp/user/account_names.h"

#include <vector>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/user/detail/local_computer_name.h"
#include "inst_supp/msi_supp/utils.h"
#include "winex/security.h"
#include "winex/utils.h"

namespace {

// What the system may report as the size of a name; a DNS name has at most 255 characters.
constexpr DWORD kNameSizeBound = 1024;
constexpr DWORD kNetBiosCapacity = 16;
constexpr std::size_t kSidBufferCharacters = 256;

std::wstring FirstLabel(const std::wstring& name) {
  return name.substr(0, name.find(L'.'));
}

Common::Error WithWindowsError(Common::Error error, DWORD windows_error) {
  return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

}  // namespace

void GetUserNameAndDomain(const std::wstring& account, std::wstring& full_name, std::wstring& user,
                          std::wstring& domain) {
  if (const std::size_t slash = account.find(L'\\'); slash != std::wstring::npos) {
    domain = account.substr(0, slash);
    user = account.substr(slash + 1);
    full_name = account;
  } else if (const std::size_t at = account.find(L'@'); at != std::wstring::npos) {
    user = account.substr(0, at);
    domain = account.substr(at + 1);
    full_name = account;
  } else {
    user = account;
    domain = L".";
    full_name = L".\\" + account;
  }
}

std::wstring StripDomainPrefix(const std::wstring& account) {
  const std::size_t slash = account.find(L'\\');
  return slash == std::wstring::npos ? account : account.substr(slash + 1);
}

std::wstring GetAccountComputerName() {
  std::wstring name = FirstLabel(AccountNames::detail::LocalComputerName());
  if (name.empty() || name.size() > kNetBiosCapacity - 1) {
    wchar_t netbios[kNetBiosCapacity] = {};
    DWORD size = kNetBiosCapacity;
    if (Windows::detail::g_machine_calls.GetComputerNameExW(ComputerNameNetBIOS, netbios, &size) &&
        size < kNetBiosCapacity)
      name = FirstLabel(std::wstring(netbios, size));
  }
  return name;
}

std::wstring GetComputerDnsDomainName() {
  DWORD size = 0;
  if (Windows::detail::g_machine_calls.GetComputerNameExW(ComputerNameDnsDomain, nullptr, &size) ||
      ::GetLastError() != ERROR_MORE_DATA || size == 0 || size > kNameSizeBound)
    return {};
  std::vector<wchar_t> buffer(size + 1, L'\0');
  DWORD capacity = size;
  if (!Windows::detail::g_machine_calls.GetComputerNameExW(ComputerNameDnsDomain, buffer.data(), &capacity) ||
      capacity > size)
    return {};
  return std::wstring(buffer.data(), capacity);
}

std::wstring ConvertComputerNameToDot(const std::wstring& account) {
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(account, full_name, user, domain);
  if (ToLowerCopy(domain) == ToLowerCopy(GetAccountComputerName())) return ToLowerCopy(L".\\" + user);
  return ToLowerCopy(full_name);
}

std::wstring ConvertDotToComputerName(const std::wstring& account) {
  if (account.empty()) return account;
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(account, full_name, user, domain);
  if (!domain.empty() && domain != L".") return ToLowerCopy(full_name);
  const std::wstring machine =
      Windows::IsDomainController() ? GetComputerDnsDomainName() : GetAccountComputerName();
  return ToLowerCopy(machine + L"\\" + user);
}

bool IsLocalSystemAccount(const std::wstring& account) {
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(account, full_name, user, domain);
  return ToLowerCopy(user) == L"localsystem";
}

bool IsNetworkServiceAccount(const std::wstring& account) {
  return Windows::IsNetworkServiceAccount(account);
}

bool IsLocalSystemOrNetworkService(const std::wstring& account) {
  return IsLocalSystemAccount(account) || IsNetworkServiceAccount(account);
}

bool IsLocalAccount(const std::wstring& account) {
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(account, full_name, user, domain);
  if (domain.empty() || domain == L".") return true;
  return ToLowerCopy(domain) == ToLowerCopy(GetAccountComputerName());
}

std::wstring GetFullUserName(MSIHANDLE install, const std::wstring& account) {
  msi_api::logf(install, L"TAVRIX:GetFullUserName: started for user name '%s'", account.c_str());
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(account, full_name, user, domain);
  msi_api::logf(
      install,
      L"TAVRIX:GetFullUserName: GetUserNameAndDomain resulted in nameWithDomain='%s', userName='%s', "
      L"domain='%s'",
      full_name.c_str(), user.c_str(), domain.c_str());
  const std::wstring normalised = ConvertDotToComputerName(full_name);
  DWORD sid_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use = SidTypeUnknown;
  std::wstring result;
  DWORD error = 0;
  if (Windows::detail::g_account_calls.LookupAccountNameW(nullptr, normalised.c_str(), nullptr, &sid_size,
                                                          nullptr, &domain_size, &use)) {
    result = normalised;
  } else if ((error = ::GetLastError()) == ERROR_INSUFFICIENT_BUFFER) {
    if (sid_size > SECURITY_MAX_SID_SIZE || domain_size > kNameSizeBound) {
      error = ERROR_INVALID_DATA;
    } else {
      std::vector<BYTE> sid(sid_size);
      std::vector<wchar_t> referenced(domain_size + 1, L'\0');
      if (Windows::detail::g_account_calls.LookupAccountNameW(
              nullptr, normalised.c_str(), sid.data(), &sid_size, referenced.data(), &domain_size, &use)) {
        result = std::wstring(referenced.data()) + L"\\" + user;
      } else {
        error = ::GetLastError();
      }
    }
  }
  if (result.empty()) {
    msi_api::logf(install, L"TAVRIX:GetFullUserName: LookupAccountNameW failed with error code '%u'", error);
    return result;
  }
  msi_api::logf(install, L"TAVRIX:GetFullUserName: completed successfully, full name is '%s'",
                result.c_str());
  return result;
}

Common::Error GetUserSid(const std::wstring& account, std::wstring& sid) {
  if (IsLocalSystemAccount(account)) {
    sid = Windows::WellKnownSids::kLocalSystem;
    return {};
  }
  if (IsNetworkServiceAccount(account)) {
    sid = Windows::WellKnownSids::kNetworkService;
    return {};
  }
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(ConvertDotToComputerName(account), full_name, user, domain);
  PSID found = Windows::GetAccountSid(domain.c_str(), user.c_str());
  if (found == nullptr) {
    const DWORD error = ::GetLastError();
    return WithWindowsError(
        CustomAction::MakeLayerError(COMMON_ERROR_SITE, kUserSidNotFound,
                                     CustomActionFramework::Msg::UserSidNotFound, {full_name}),
        error);
  }
  wchar_t text[kSidBufferCharacters] = {};
  const bool converted = Windows::SidToString(text, kSidBufferCharacters, found);
  const DWORD error = ::GetLastError();
  Windows::DeleteSid(found);
  if (!converted) {
    return WithWindowsError(
        CustomAction::MakeLayerError(COMMON_ERROR_SITE, kUserSidNotConverted,
                                     CustomActionFramework::Msg::UserSidNotConverted, {full_name}),
        error);
  }
  sid = text;
  return {};
}

std::wstring GetCurrentUserSid() {
  wchar_t text[kSidBufferCharacters] = {};
  if (!Windows::GetTokenUserSidString(text, nullptr)) {
    const DWORD error = ::GetLastError();
    throw WithWindowsError(CustomAction::MakeLayerError(COMMON_ERROR_SITE, kCurrentUserSidErrorCode,
                                                        CustomActionFramework::Msg::UserCurrentSidFailed),
                           error);
  }
  return text;
}
