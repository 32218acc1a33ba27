/*
 * Turns attributes of an Exchange server's directory object into an address or a numeric version
 * code, and rewrites account names. The address readers share one prefix search, which throws when
 * no value matches. The version readers run from serialNumber through the text after its first
 * blank to the major.minor parser, and report failure as kExchangeNone instead of throwing, so
 * callers have to test the code they get.
 */
#include "dezudororo/applications/msexchange/common/exchange_versions.h"

#include <vector>

#include "common/messages.h"
#include "common/text_format.h"
#include "common/tokens.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/utils.h"
#include "dezudororo/applications/msexchange/common/codes.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace MsExchangeBackup {

std::wstring GetEntryNetworkAddressAttr(const AppBackup::LdapEntry& entry, const std::wstring& prefix) {
  constexpr wchar_t kAttribute[] = L"networkAddress";
  std::vector<std::wstring> values;
  entry.GetStringListParameter(kAttribute, values);
  for (const std::wstring& value : values) {
    if (AppBackup::StartsWithIgnoreCase(value, prefix)) return value.substr(prefix.size());
  }
  throw AppBackup::MakeErrorFromMessage(
      COMMON_ERROR_SITE, kLdapParameterMissingCode,
      Common::GetMessageText(CustomActionFramework::Msg::MsExchangeLdapParameterMissing), kAttribute,
      entry.GetDn());
}

std::wstring GetEntryTcpAddress(const AppBackup::LdapEntry& entry) {
  return GetEntryNetworkAddressAttr(entry, L"ncacn_ip_tcp:");
}

std::wstring GetEntryNetbiosName(const AppBackup::LdapEntry& entry) {
  return GetEntryNetworkAddressAttr(entry, L"netbios:");
}

std::uint32_t GetExchangeVersionFromText(const std::wstring& text) {
  const std::size_t dot = text.find(L'.');
  if (dot == std::wstring::npos) return kExchangeNone;
  // The minor number needs a terminator: "15.1 (Build 2507.6)" ends it at the blank and gives "1",
  // while a bare "15.1" finds no end and counts as no version.
  const std::size_t end = text.find_first_of(L" .", dot + 1);
  if (end == std::wstring::npos) return kExchangeNone;
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  if (!Common::ParseNumber(major, text.substr(0, dot).c_str()) ||
      !Common::ParseNumber(minor, text.substr(dot + 1, end - dot - 1).c_str())) {
    return kExchangeNone;
  }
  if (major == 14) return kExchange2010;
  // This sum relies on the codes for 15.0, 15.1 and 15.2 being consecutive: 15.1 gives 4 + 1 = 5.
  // The bound on minor also keeps the narrowing cast lossless.
  if (major == 15 && minor <= 2) return kExchange2013 + static_cast<std::uint32_t>(minor);
  return kExchangeNone;
}

std::uint32_t GetExchangeVersionFromTextAfterSpace(const std::wstring& text) {
  const std::size_t space = text.find(L' ');
  return GetExchangeVersionFromText(space == std::wstring::npos ? std::wstring() : text.substr(space + 1));
}

std::uint32_t ReadServerVersion(const AppBackup::LdapEntry& entry, std::wstring* version_text) {
  std::wstring serial;
  if (!entry.GetStringParameter(L"serialNumber", serial)) return kExchangeNone;
  if (version_text != nullptr) {
    const std::size_t space = serial.find(L' ');
    *version_text = space == std::wstring::npos ? std::wstring() : serial.substr(space + 1);
  }
  return GetExchangeVersionFromTextAfterSpace(serial);
}

std::wstring UserNameWithoutDomain(const std::wstring& name) {
  const std::vector<std::wstring> parts = Common::Split(name, L"@");
  // A name with two "@" splits into three parts and comes back as it was.
  if (parts.size() != 2) return name;
  return parts[1] + L"\\" + parts[0];
}

}  // namespace MsExchangeBackup
