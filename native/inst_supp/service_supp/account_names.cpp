#include "inst_supp/service_supp/account_names.h"

#include <windows.h>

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
