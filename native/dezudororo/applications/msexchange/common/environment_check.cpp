/*
 * Runs the checks that decide whether a database-level backup is possible and turns the first
 * failure into an exception. CheckEnvironmentForDbBackup joins them with &&, and the order counts:
 * the installation check fills in the version that the mailbox access and runtime checks read
 * afterwards. Apart from the writer question, each check hands a validator to RunCheck, which
 * attaches the strategy that swaps in the installer's messages. The document-level check uses the
 * same building blocks but stands outside that chain.
 */
#include "dezudororo/applications/msexchange/common/environment_check.h"

#include "common/messages.h"
#include "dezudororo/applications/include/common/diagnostics/dot_net_version_validator.h"
#include "dezudororo/applications/include/common/error_strategy.h"
#include "dezudororo/applications/msexchange/common/codes.h"
#include "dezudororo/applications/msexchange/common/exchange_validators.h"
#include "dezudororo/applications/msexchange/common/exchange_versions.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "winex/registry.h"

namespace MsExchangeBackup {
namespace {

using AppBackup::Diagnostics::Validator;
namespace Msg = CustomActionFramework::Msg;

Common::Error FreshError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t key) {
  return Common::MakeErrorWithMessage(site, code, Common::GetMessageText(key));
}

class InstallationErrorStrategy final : public AppBackup::ErrorHandlingStrategy {
 public:
  // Leaves by an exception on every path. For the two known codes the original error is dropped
  // and a new one with the installation message takes its place; the PowerShell code is looked for
  // first, so it wins if an error holds both.
  Common::Error OnError(const Common::Error& error) override {
    if (Common::Error::Find(error, kPowerShellMissingCode)) {
      throw FreshError(COMMON_ERROR_SITE, kPowerShellMissingCode, Msg::MsExchangeAgentPowerShellMissing);
    }
    if (Common::Error::Find(error, kCumulativeUpdateMissingCode)) {
      throw FreshError(COMMON_ERROR_SITE, kCumulativeUpdateMissingCode, Msg::MsExchangeCumulativeUpdateMissing);
    }
    throw error;
  }
};

// Returns true or throws, never false, which is what lets the checks be chained with &&. An error
// that Validate returns instead of throwing is thrown here, so callers have a single failure path.
bool RunCheck(std::shared_ptr<Validator> validator, std::int32_t mode) {
  auto strategy = std::make_shared<InstallationErrorStrategy>();
  auto validation = AppBackup::CreateAndValidation();
  validation->Add(std::move(validator), mode, strategy);
  if (Common::Error error = validation->Validate()) throw error;
  return true;
}

}  // namespace

// Asks for the configuration without directory access. The version is written only after the
// validation has passed; when anything throws, the caller's variable keeps its old value.
bool CheckExchangeInstallation(std::uint32_t& version) {
  const Exchange::DiscoveryRecord config = Exchange::GetExchangeConfiguration(false, false);
  RunCheck(Exchange::Diagnostics::Impl::CreateInstallationValidator(config), AppBackup::EHM_SILENT);
  version = config.Version;
  return true;
}

// Discovers the server a second time, now with the directory, so a server that is in the registry
// but has no directory object fails here although CheckExchangeInstallation accepted it.
bool CheckExchangeConfiguration() {
  const Exchange::DiscoveryRecord config = Exchange::GetExchangeConfiguration(true, false);
  return RunCheck(CreateExchangeConfigurationValidator(config), AppBackup::EHM_THROW);
}

bool CheckExchangeWriterEnabled(AppBackupInstall::UserInteraction& ui) {
  const Windows::Registry registry(HKEY_LOCAL_MACHINE, 0);
  // An absent value reads as 0, and only exactly 1 counts as switched off: 0 or 2 passes without a
  // question.
  if (registry.GetDword(L"SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\ParametersSystem",
                        L"Disable Exchange Writer", 0) != 1) {
    return true;
  }
  const std::wstring question = std::wstring(Common::GetMessageText(Msg::MsExchangeWriterDisabled)) + L"\n" +
                                Common::GetMessageText(Msg::MsExchangeWriterArticle) + L"\n" +
                                Common::GetMessageText(Msg::MsExchangeWriterQuestion);
  constexpr int kCancel = 2;
  return ui.Ask(question, 4, 1) != kCancel;
}

bool CheckMailboxAccessRequirements() {
  return RunCheck(CreateDotNet35Validator(), AppBackup::EHM_THROW);
}

bool ValidateBackupEnvironment(std::uint32_t version) {
  return RunCheck(MsExchange::CreatePowerShellValidator(version), AppBackup::EHM_THROW);
}

bool CheckDocBackupRequirements() {
  return RunCheck(CreateDocBackupRequirementsValidator(), AppBackup::EHM_THROW);
}

bool CheckEnvironmentForDbBackup() {
  return CheckEnvironmentForDbBackup(GetInstallerUIForCurrentHandle());
}

bool CheckEnvironmentForDbBackup(AppBackupInstall::UserInteraction& ui) {
  std::uint32_t version = kExchangeNone;
  // The writer check is the one link that can yield false; the others return true or throw their
  // own error. That is why a false result can be reported below with one fixed code.
  const bool passed = CheckExchangeInstallation(version) && CheckExchangeConfiguration() &&
                      CheckExchangeWriterEnabled(ui) &&
                      (GetPreferredMailboxAccessMethod(version) != kMailboxAccessThroughPowerShell ||
                       CheckMailboxAccessRequirements()) &&
                      ValidateBackupEnvironment(version);
  if (!passed) throw FreshError(COMMON_ERROR_SITE, kPackagesMissingCode, Msg::MsExchangePackagesMissing);
  return true;
}

// An unsupported version is an exception, not a special return value, so it also ends the chain in
// CheckEnvironmentForDbBackup.
std::int32_t GetPreferredMailboxAccessMethod(std::uint32_t version) {
  if ((version >= kExchange2010 && version <= kExchange2019) || (version >= 144 && version <= 147)) {
    return kMailboxAccessThroughPowerShell;
  }
  throw FreshError(COMMON_ERROR_SITE, kUnsupportedExchangeCode, Msg::MsExchangeUnsupportedVersion);
}

std::unique_ptr<Validator> CreateExchangeConfigurationValidator(const Exchange::DiscoveryRecord& config) {
  if (config.Version <= 2) return AppBackup::CreateDummyValidator();
  auto validation = AppBackup::CreateStrictAndValidation();
  validation->Add(MsExchange::CreatePowerShellVersionValidator({2, 0, 0, 0}), AppBackup::EHM_THROW);
  // The .NET 3.5 requirement starts above 142: version 146 gets both checks, version 142 only the
  // PowerShell one.
  if (config.Version > 142) validation->Add(CreateDotNet35Validator(), AppBackup::EHM_THROW);
  return validation;
}

// Needs no discovery record, so it can also run where no Exchange Server was found.
std::unique_ptr<Validator> CreateDocBackupRequirementsValidator() {
  auto validation = AppBackup::CreateStrictAndValidation();
  validation->Add(MsExchange::CreatePowerShellVersionValidator({2, 0, 0, 0}), AppBackup::EHM_THROW);
  validation->Add(CreateDotNet35Validator(), AppBackup::EHM_THROW);
  return validation;
}

std::unique_ptr<Validator> CreateDotNet35Validator() {
  return AppBackup::Diagnostics::CreateDotNetVersionValidator({3, 5, 0, 0});
}

}  // namespace MsExchangeBackup

namespace Common {

// Defined in the namespace of Error so that argument-dependent lookup finds it from any other
// namespace.
std::wostream& operator<<(std::wostream& stream, const Error& error) {
  return stream << FormatErrorChain(error);
}

}  // namespace Common
