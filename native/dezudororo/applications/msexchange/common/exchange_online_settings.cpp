/*
 * Works out the Exchange Online addresses and connection options from registry settings with
 * defaults, and takes application credentials apart. The settings object reads everything once in
 * its constructor, and its getters only hand out the stored results, so a later registry change
 * needs a new object. The credential functions build on one rule, two slashes in the user name,
 * which GetAuthorizationType alone decides. The data centre found in the first part of that name
 * can then be passed to CreateExchangeOnlineSettings, where it selects the default host.
 */
#include "dezudororo/applications/msexchange/common/exchange_online_settings.h"

#include <algorithm>
#include <map>
#include <vector>

#include "common/catalogue.h"
#include "common/text.h"
#include "common/text_format.h"
#include "dezudororo/applications/include/common/error_strategy.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/file/resources.h"
#include "dezudororo/applications/include/common/registry/registry_keys.h"
#include "dezudororo/applications/include/common/settings/settings_accessor.h"
#include "dezudororo/applications/include/common/utils.h"
#include "dezudororo/applications/msexchange/common/exchange_versions.h"

namespace MsExchangeBackup {
namespace {

// The service hosts: the worldwide endpoint, and the regional one for every other data centre.
constexpr wchar_t kWorldwideHost[] = L"outlook.office365.com";
constexpr wchar_t kRegionalHost[] = L"outlook.office.de";

// Built on first use and shared afterwards. Returning a reference matters: GetDataCenterCode
// compares an iterator from one call with end() from another, which is valid only within the same
// map.
const std::map<std::string, std::int32_t>& DataCenters() {
  static const std::map<std::string, std::int32_t> table = {
      {"DC_WORLDWIDE", DC_WORLDWIDE}, {"DC_GERMANY", DC_GERMANY}, {"DC_CHINA", DC_CHINA}};
  return table;
}

std::unique_ptr<AppBackup::SettingsAccessor> CreateExchangeCommonSettingsAccessor() {
  return AppBackup::CreateSettingsAccessorWithErrorsHandling(
      AppBackup::CreateSettingsAccessorOverRegistryKey(
          AppBackup::CreateLocalRegistryRootHolderFactory()->CreateRootHolder(0),
          AppBackup::GetStringResource("exchange_common_settings")),
      AppBackup::CreateTracingErrorStrategy(1));
}

// The setting argument is a resource name; the resource's text is the name of the registry value.
// The fallback is returned when the value is absent or empty, and also when a Common::Error is
// thrown on the way, so a caller can't tell these cases apart.
std::wstring ReadExchangeOnlineSetting(const char* setting, const std::wstring& fallback) {
  Core::Optional<std::wstring> value;
  try {
    const std::unique_ptr<AppBackup::SettingsAccessor> accessor = CreateExchangeCommonSettingsAccessor();
    value = accessor->GetString(AppBackup::GetStringResource(setting));
  } catch (const Common::Error&) {
    value = {};
  }
  return value.IsPresent() && !value.Value().empty() ? value.Value() : fallback;
}

class ExchangeOnlineSettingsFromRegestry final : public ExchangeOnlineSettings {
 public:
  explicit ExchangeOnlineSettingsFromRegestry(std::int32_t dataCenter) {
    const std::wstring protocol = ReadExchangeOnlineSetting("exchange_online_protocol", L"https://");
    // The data centre selects just the default; a host set in the registry wins for every data
    // centre.
    const std::wstring host = ReadExchangeOnlineSetting(
        "exchange_online_uri", dataCenter == DC_WORLDWIDE ? kWorldwideHost : kRegionalHost);
    const std::wstring postfix =
        ReadExchangeOnlineSetting("exchange_online_powershell_postfix", L"/powershell-liveid/");
    const std::wstring skip = ReadExchangeOnlineSetting("exchange_online_skip_certificate", L"0");
    const std::wstring mechanism = ReadExchangeOnlineSetting("exchange_online_authentication", L"Basic");
    // The pieces are joined as they are, so a configured protocol must include "://" and a
    // configured postfix its leading slash. The protocol setting affects the server and PowerShell
    // addresses, while the EWS address has a fixed https.
    server_ = protocol + host;
    power_shell_ = protocol + host + postfix;
    ews_ = L"https://" + host + L"/EWS/Exchange.asmx";
    std::uint64_t number = 0;
    // Text that is no number, or doesn't parse, counts as 0, which keeps the certificate check on:
    // "yes" gives 0, "1" gives 1. Any number other than 0 makes SkipCertificateCheck true.
    skip_certificate_ = AppBackup::IsNumberText(skip) && Common::ParseNumber(number, skip.c_str()) ? number : 0;
    // A missing setting and an unknown one differ: the default "Basic" gives 1, but "basic" isn't
    // in the case-sensitive table and gives 0.
    mechanism_ = GetAuthenticationMechanismCode(mechanism);
  }

  std::wstring GetServerUri() override { return server_; }
  std::wstring GetPowerShellUri() override { return power_shell_; }
  std::wstring GetEwsUri() override { return ews_; }
  bool SkipCertificateCheck() override { return skip_certificate_ != 0; }
  std::int32_t GetAuthenticationMechanism() override { return mechanism_; }

 private:
  std::wstring server_;
  std::wstring power_shell_;
  std::wstring ews_;
  std::uint64_t skip_certificate_ = 0;
  std::int32_t mechanism_ = 0;
};

}  // namespace

std::unique_ptr<ExchangeOnlineSettings> CreateExchangeOnlineSettings(std::int32_t dataCenter) {
  return std::make_unique<ExchangeOnlineSettingsFromRegestry>(dataCenter);
}

std::int32_t GetAuthenticationMechanismCode(const std::wstring& text) {
  static const std::map<std::wstring, std::int32_t> table = {
      {L"Basic", 1}, {L"Negotiate", 2}, {L"NegotiateWithImplicitCredential", 3},
      {L"Credssp", 4}, {L"Digest", 5}, {L"Kerberos", 6}};
  const auto found = table.find(text);
  return found == table.end() ? 0 : found->second;
}

std::int32_t GetDataCenterCode(const std::string& name) {
  const auto found = DataCenters().find(name);
  return found == DataCenters().end() ? DC_WORLDWIDE : found->second;
}

// Looks at the user name alone: "DC_GERMANY/a/b" has two slashes and counts as an application,
// "user" or "a/b" doesn't. The parts themselves are not examined.
std::int32_t GetAuthorizationType(const Credentials& credentials) {
  return std::count(credentials.first.begin(), credentials.first.end(), L'/') == 2 ? AT_APPLICATION_AUTH : 0;
}

bool IsApplicationAuthorization(const Credentials& credentials) {
  return GetAuthorizationType(credentials) == AT_APPLICATION_AUTH;
}

// "DC_GERMANY/a/b" becomes data centre 1 with the parts "a" and "b"; an unknown first part becomes
// the worldwide centre without an error.
AppParameters ConvertToAppParameters(const Credentials& credentials) {
  if (GetAuthorizationType(credentials) != AT_APPLICATION_AUTH) {
    throw AppBackup::MakeExpressionTestError(COMMON_ERROR_SITE,
                                             "GetAuthorizationType(credentials) == AT_APPLICATION_AUTH");
  }
  const std::vector<std::string> splitted = Common::SplitString(Common::WideToUtf8(credentials.first), '/');
  // Guards the three index accesses below, whatever the split does with empty parts such as those
  // in "a//b".
  if (splitted.size() != 3) throw AppBackup::MakeExpressionTestError(COMMON_ERROR_SITE, "splitted.size() == 3");
  AppParameters parameters;
  parameters.DataCenter = GetDataCenterCode(splitted[0]);
  parameters.SecondPart = splitted[1];
  parameters.ThirdPart = splitted[2];
  parameters.Secret = Common::WideToUtf8(credentials.second);
  return parameters;
}

std::int32_t GetDataCenterOfCredentials(const Credentials* credentials) {
  // The kind of credentials is tested first because ConvertToAppParameters throws for anything but
  // application credentials; a plain user name must give the worldwide centre instead.
  if (credentials == nullptr || !IsApplicationAuthorization(*credentials)) return DC_WORLDWIDE;
  return ConvertToAppParameters(*credentials).DataCenter;
}

std::wstring GetExchangeOnlineDn() {
  return L"Microsoft Exchange Online";
}

std::uint32_t ExchangeOnlineVersion() {
  return kExchangeOnline;
}

}  // namespace MsExchangeBackup
