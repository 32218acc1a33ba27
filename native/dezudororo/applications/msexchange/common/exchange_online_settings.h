// Exchange Online: the service addresses, the certificate check and the PowerShell remoting authentication
// read from the component's settings key (HKLM, the key the resource "exchange_common_settings" names) with
// built-in defaults, and the parts of an Azure AD application's credentials (user name "dc/second/third").
// Only the Exchange Online fallback of the configuration reads them. Nothing here connects anywhere, and
// SkipCertificateCheck is only reported.
//
//   auto settings = MsExchangeBackup::CreateExchangeOnlineSettings(MsExchangeBackup::GetDataCenterOfCredentials(&credentials));
//   settings->GetServerUri();  // "https://outlook.office365.com" by default
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace MsExchangeBackup {

// User name and password.
using Credentials = std::pair<std::wstring, std::wstring>;

inline constexpr std::int32_t AT_APPLICATION_AUTH = 1;

inline constexpr std::int32_t DC_WORLDWIDE = 0;
inline constexpr std::int32_t DC_GERMANY = 1;
inline constexpr std::int32_t DC_CHINA = 2;

struct AppParameters {
  std::int32_t DataCenter = DC_WORLDWIDE;
  std::string SecondPart;
  std::string ThirdPart;
  std::string Secret;
};

class ExchangeOnlineSettings {
 public:
  virtual std::wstring GetServerUri() = 0;
  virtual std::wstring GetPowerShellUri() = 0;
  virtual std::wstring GetEwsUri() = 0;
  virtual bool SkipCertificateCheck() = 0;
  virtual std::int32_t GetAuthenticationMechanism() = 0;
  virtual ~ExchangeOnlineSettings() = default;
};

// The settings read now, each through a new accessor; every failure falls back to the setting's default.
std::unique_ptr<ExchangeOnlineSettings> CreateExchangeOnlineSettings(std::int32_t dataCenter);

// The PowerShell remoting code of a mechanism text (exact): Basic 1 ... Kerberos 6, any other 0.
std::int32_t GetAuthenticationMechanismCode(const std::wstring& text);
// The code of a data-centre name (exact), 0 for an unknown one.
std::int32_t GetDataCenterCode(const std::string& name);

// AT_APPLICATION_AUTH for a user name with exactly two "/", else 0.
std::int32_t GetAuthorizationType(const Credentials& credentials);
bool IsApplicationAuthorization(const Credentials& credentials);
// The application credentials' parts (UTF-8); the expression-test error 0x15D001F for other credentials.
AppParameters ConvertToAppParameters(const Credentials& credentials);
// 0 for none or for a user's credentials.
std::int32_t GetDataCenterOfCredentials(const Credentials* credentials);

std::wstring GetExchangeOnlineDn();  // "Microsoft Exchange Online"
std::uint32_t ExchangeOnlineVersion();  // 146

}  // namespace MsExchangeBackup
