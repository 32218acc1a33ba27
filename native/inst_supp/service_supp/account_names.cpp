#include "inst_supp/service_supp/account_names.h"

#include <windows.h>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "winex/security.h"

namespace {

std::wstring Upper(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

bool IsDomainController() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  version.wProductType = VER_NT_DOMAIN_CONTROLLER;
  return VerifyVersionInfoW(&version, VER_PRODUCT_TYPE, VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL));
}

std::wstring ComputerName(COMPUTER_NAME_FORMAT kind) {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(kind, name, &size)) return std::wstring();
  return std::wstring(name, size);
}

std::wstring LocalName() {
  return ComputerName(IsDomainController() ? ComputerNameDnsDomain : ComputerNameNetBIOS);
}

}  // namespace

std::wstring ConvertDotToComputerName(const std::wstring& account) {
  const std::size_t slash = account.find(L'\\');
  const std::wstring domain = slash == std::wstring::npos ? std::wstring() : account.substr(0, slash);
  const std::wstring user = slash == std::wstring::npos ? account : account.substr(slash + 1);
  if (domain.empty() || domain == L".") return Upper(LocalName() + L"\\" + user);
  return Upper(account);
}

std::wstring ConvertComputerNameToDot(const std::wstring& account) {
  const std::size_t slash = account.find(L'\\');
  if (slash == std::wstring::npos) return Upper(L".\\" + account);
  const std::wstring domain = Upper(account.substr(0, slash));
  if (domain == L"." || domain == Upper(LocalName())) return Upper(L".\\" + account.substr(slash + 1));
  return Upper(account);
}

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

bool IsLocalSystemAccount(const std::wstring& account) {
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(account, full_name, user, domain);
  return Upper(user) == L"LOCALSYSTEM";
}

namespace {

Common::Error SidError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                       const std::wstring& account, DWORD windows_error) {
  Common::Error error = CustomAction::MakeLayerError(site, code, message, {account});
  return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

}  // namespace

Common::Error GetUserSid(const std::wstring& account, std::wstring& sid) {
  if (IsLocalSystemAccount(account)) {
    sid = Windows::WellKnownSids::kLocalSystem;
    return {};
  }
  if (Windows::IsNetworkServiceAccount(account)) {
    sid = Windows::WellKnownSids::kNetworkService;
    return {};
  }
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(account, full_name, user, domain);
  // The machine's name in place of "."; the user part as given (ConvertDotToComputerName changes its case).
  if (domain.empty() || domain == L".") {
    std::wstring normalised, normalised_user;
    GetUserNameAndDomain(ConvertDotToComputerName(account), normalised, normalised_user, domain);
    full_name = domain + L"\\" + user;
  }
  PSID found = Windows::GetAccountSid(domain.c_str(), user.c_str());
  if (found == nullptr) {
    return SidError(COMMON_ERROR_SITE, kUserSidNotFound,
                    CustomActionFramework::Msg::UserSidNotFound, full_name, ::GetLastError());
  }
  wchar_t text[Windows::kSidTextCapacity] = {};
  const bool converted = Windows::SidToString(text, found);
  const DWORD error = ::GetLastError();
  Windows::DeleteSid(found);
  if (!converted) {
    return SidError(COMMON_ERROR_SITE, kUserSidNotConverted,
                    CustomActionFramework::Msg::UserSidNotConverted, full_name, error);
  }
  sid = text;
  return {};
}
