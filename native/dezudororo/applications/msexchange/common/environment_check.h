// Whether the local Microsoft Exchange Server can be backed up at database level: the server installed, its
// configuration usable, the Exchange VSS writer not switched off (or the user going on anyway), the mailbox
// access method's requirements and the PowerShell runtime; otherwise the document-level requirements decide.
// Each check is a validation run with a strategy that turns the missing PowerShell and the missing 2013
// update into their installation messages and lets every other failure through.
//
//   try { MsExchangeBackup::CheckEnvironmentForDbBackup(); } catch (const Common::Error&) { ... document level }
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "common/error.h"
#include "dezudororo/applications/include/common/validation.h"
#include "dezudororo/applications/include/install/custom_dll_core/property.h"
#include "dezudororo/applications/msexchange/common/exchange_configuration.h"

namespace MsExchangeBackup {

inline constexpr std::int32_t kMailboxAccessThroughPowerShell = 3;

// True, or the first failing check's error thrown; 0x17B000B when the user cancels the writer question.
// The question goes to the user interaction given (the running action's without one).
bool CheckEnvironmentForDbBackup();
bool CheckEnvironmentForDbBackup(AppBackupInstall::UserInteraction& ui);

bool CheckExchangeInstallation(std::uint32_t& version);
bool CheckExchangeConfiguration();
// False only when "Disable Exchange Writer" is 1 and the user answers Cancel.
bool CheckExchangeWriterEnabled(AppBackupInstall::UserInteraction& ui);
bool CheckMailboxAccessRequirements();
bool ValidateBackupEnvironment(std::uint32_t version);
bool CheckDocBackupRequirements();

// 3 for Exchange 2010 to 2019 and Exchange Online (144 to 147); 0x5B0008 otherwise.
std::int32_t GetPreferredMailboxAccessMethod(std::uint32_t version);

std::unique_ptr<AppBackup::Diagnostics::Validator> CreateExchangeConfigurationValidator(
    const Exchange::DiscoveryRecord& config);
std::unique_ptr<AppBackup::Diagnostics::Validator> CreateDocBackupRequirementsValidator();
std::unique_ptr<AppBackup::Diagnostics::Validator> CreateDotNet35Validator();

}  // namespace MsExchangeBackup

namespace Common {

// The chain's text (FormatErrorChain).
std::wostream& operator<<(std::wostream& stream, const Error& error);

}  // namespace Common
