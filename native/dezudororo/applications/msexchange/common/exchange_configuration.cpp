/*
 * Fills a DiscoveryRecord for the local mail server, or for Exchange Online when the caller
 * permits that fallback. The sniffer first probes the registry from the newest version to the
 * oldest, then lets a discoverer add the directory data, and last derives the folders.
 * GetExchangeConfiguration makes the directory factory, runs the sniffer and decides whether its
 * result is complete enough. The sniffer writes straight into the caller's record, so its fields
 * are meaningful only when the run reports success.
 */
#include "dezudororo/applications/msexchange/common/exchange_configuration.h"

#include "common/messages.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/utils.h"
#include "dezudororo/applications/msexchange/common/codes.h"
#include "dezudororo/applications/msexchange/common/exchange_versions.h"
#include "dezudororo/applications/msexchange/discovering/local_discoverer.h"
#include "dezudororo/applications/msexchange/discovering/online_discoverer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "winex/registry.h"

namespace Exchange {
namespace {

std::shared_ptr<AppBackup::LdapFactory> CreateDirectory() {
  return AppBackup::CreateLdapFactory(AppBackup::LdapCredentials(), std::wstring());
}

// Keeps a reference to the caller's record, which must outlive the object;
// SniffLocalExchangeServerConfiguration uses a temporary for a single Run.
class LocalExchangeServerConfigurationSniffer {
 public:
  explicit LocalExchangeServerConfigurationSniffer(DiscoveryRecord& config)
      : config_(config), registry_(HKEY_LOCAL_MACHINE, 2) {}

  bool Run(std::unique_ptr<MsExchangeBackup::ServerDiscoverer> discoverer,
           const std::shared_ptr<AppBackup::LdapFactory>& factory) {
    constexpr wchar_t kV15[] = L"\\Microsoft\\ExchangeServer\\v15";
    constexpr wchar_t kV14[] = L"\\Microsoft\\ExchangeServer\\v14";
    // Stops at the first match. Three versions share the v15 key, so the key alone can't tell them
    // apart; the version text read in Probe does.
    if (!Probe(MsExchangeBackup::kExchange2019, kV15) && !Probe(MsExchangeBackup::kExchange2016, kV15) &&
        !Probe(MsExchangeBackup::kExchange2013, kV15) && !Probe(MsExchangeBackup::kExchange2010, kV14)) {
      return false;
    }
    if (discoverer && config_.MailboxRoleInstalled.Get()) {
      config_.PhysicalServerInfo = std::make_shared<MsExchangeBackup::ServerInfo>();
      // The version goes in before the call so that the discoverer receives it with the server
      // info. Both results are tested afterwards, since a server without its directory data can't
      // be used.
      config_.PhysicalServerInfo->ExchangeVersion = config_.Version;
      config_.DiscoveryItem = discoverer->Discover(config_.PhysicalServerInfo);
      if (!config_.DiscoveryItem || !config_.PhysicalServerInfo) {
        throw Common::MakeErrorWithMessage(
            COMMON_ERROR_SITE, MsExchangeBackup::kMailboxRoleNotRegisteredCode,
            Common::GetMessageText(CustomActionFramework::Msg::MsExchangeMailboxRoleNotRegistered));
      }
    }
    // The serial number is optional: when the entry has no such attribute, SerialNumber stays
    // empty and the run goes on.
    if (factory && config_.PhysicalServerInfo) {
      std::wstring serial;
      if (factory->GetEntry(config_.PhysicalServerInfo->Dn)->GetStringParameter(L"serialNumber", serial))
        config_.SerialNumber = serial;
    }
    config_.ServerKind = kOnPremisesServer;
    // A reference, so the trimming changes InstallPath itself. One trailing separator is removed:
    // "D:\Mail\" becomes "D:\Mail", and BinPath "D:\Mail\Bin" without a doubled backslash.
    std::wstring& path = config_.InstallPath;
    if (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    config_.BinPath = path + L"\\Bin";
    return true;
  }

 private:
  // Matches when the version key and its Setup subkey exist and the mailbox role's version text
  // maps to the given code. An empty install path still makes the probe fail, because BinPath is
  // built from it.
  bool Probe(std::uint32_t code, const wchar_t* key) {
    registry_.SetRoot(HKEY_LOCAL_MACHINE, 2);
    const std::wstring version_key = std::wstring(L"SOFTWARE") + key;
    const std::wstring setup_key = version_key + L"\\Setup";
    if (!AppBackup::HasRegistryKey(registry_, version_key) || !AppBackup::HasRegistryKey(registry_, setup_key) ||
        MailboxRoleVersion(version_key) != code) {
      return false;
    }
    config_.Version = code;
    config_.MailboxRoleInstalled = Core::Optional<bool>(true);
    config_.InstallPath = registry_.GetString(setup_key, L"Services", L"");
    return !config_.InstallPath.empty();
  }

  std::uint32_t MailboxRoleVersion(const std::wstring& version_key) const {
    const std::wstring role_key = version_key + L"\\MailboxRole";
    // The configured version is preferred; the unpacked one is read only when the first is absent
    // or empty.
    std::wstring text = registry_.GetString(role_key, L"ConfiguredVersion", L"");
    if (text.empty()) text = registry_.GetString(role_key, L"UnpackedVersion", L"");
    return MsExchangeBackup::GetExchangeVersionFromText(text);
  }

  DiscoveryRecord& config_;
  Windows::Registry registry_;
};

}  // namespace

// Read at each call of GetExchangeConfiguration with directory access, so a replacement must be in
// place before that call and must not be null.
detail::DirectoryCalls detail::g_directory_calls = {&CreateDirectory};

bool SniffLocalExchangeServerConfiguration(const std::shared_ptr<AppBackup::LdapFactory>& factory,
                                           DiscoveryRecord& config) {
  return LocalExchangeServerConfigurationSniffer(config).Run(MsExchangeBackup::CreateLocalMailServerDiscoverer(factory),
                                                             factory);
}

DiscoveryRecord GetExchangeConfiguration(bool useDirectory, bool allowExchangeOnline) {
  std::shared_ptr<AppBackup::LdapFactory> factory;
  if (useDirectory) factory = detail::g_directory_calls.create_directory();
  DiscoveryRecord config;
  // With directory access asked for, a registry match is not enough: the record must also hold the
  // server info. Otherwise the server counts as not found and the code below throws or goes
  // online.
  if (SniffLocalExchangeServerConfiguration(factory, config) && (!useDirectory || config.PhysicalServerInfo)) {
    return config;
  }
  if (!allowExchangeOnline) {
    throw Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE, MsExchangeBackup::kExchangeNotInstalledCode,
        Common::GetMessageText(CustomActionFramework::Msg::MsExchangeNotInstalled));
  }
  // Empty credentials contain no "/", so this path records UsesApplicationAuthorization as 0.
  MsExchangeBackup::GetExchangeOnlineServerConfiguration(MsExchangeBackup::Credentials(), config);
  return config;
}

}  // namespace Exchange

namespace MsExchangeBackup {

void GetExchangeOnlineServerConfiguration(const Credentials& credentials, Exchange::DiscoveryRecord& config) {
  config.DiscoveryItem = CreateExchangeOnlineServerDiscoverer(credentials)->Discover(config.PhysicalServerInfo);
  // The discoverer may leave the server info empty; without this test the next line would
  // dereference a null pointer.
  if (!config.PhysicalServerInfo) {
    throw AppBackup::MakeExpressionTestError(COMMON_ERROR_SITE, "!!config.PhysicalServerInfo");
  }
  config.Version = config.PhysicalServerInfo->ExchangeVersion;
  config.ServerKind = Exchange::kExchangeOnlineServer;
  config.UsesApplicationAuthorization = IsApplicationAuthorization(credentials) ? 1 : 0;
}

}  // namespace MsExchangeBackup
