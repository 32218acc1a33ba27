// The validators of the mail-server checks: a delegate and an error-decorating validator, registry-value
// validators for text and DWORD values (in one view, or the 64-bit view then the 32-bit one), the
// installation validator (server and mailbox role installed, Exchange 2013 at cumulative update 1 or later),
// the PowerShell runtime validator (the .NET runtime of the COM PowerShell adapter) and the PowerShell
// version validator. Failures made here are installer return-code errors unless said otherwise.
//
//   auto powershell = MsExchange::CreatePowerShellVersionValidator(AppBackup::Version{2, 0, 0, 0});
//   Common::Error error = powershell->Validate();  // 0x5B08BD or 0x5B08C3 when it fails
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "dezudororo/applications/include/common/ptr_holder.h"
#include "dezudororo/applications/include/common/validation.h"
#include "dezudororo/applications/include/common/version.h"
#include "dezudororo/applications/msexchange/common/exchange_configuration.h"

namespace AppBackup::Diagnostics {

// The delegatee's result; without one, the expression-test error ("Delegatee").
class ValidatorDelegate : public Validator {
 public:
  explicit ValidatorDelegate(PtrHolder<Validator> delegatee) : delegatee_(std::move(delegatee)) {}
  Common::Error Validate() override;

 protected:
  Validator& Delegatee();

 private:
  PtrHolder<Validator> delegatee_;
};

// A text comparison (actual, expected).
using TextComparison = bool (*)(const std::wstring& actual, const std::wstring& expected);
// Both texts as versions (a bad text throws 0x15D0002 or 0xAC0001); the actual one not lower.
bool IsVersionTextAtLeast(const std::wstring& actual, const std::wstring& expected);

// View kinds: 0 the default (64-bit) view, 2 the 64-bit view, 3 the 32-bit view. A missing key gives
// 0x15D0773, another open or read failure (a value of another type: 0xBE0083) 0x15D0776 over it, a value
// that does not compare 0x15D0775.
std::unique_ptr<Validator> CreateRegistryValueValidator(const std::wstring& path, const std::wstring& name,
                                                        const std::wstring& expected, TextComparison comparison,
                                                        HKEY root, std::int32_t view);
std::unique_ptr<Validator> CreateRegistryValueValidator(const std::wstring& path, const std::wstring& name,
                                                        unsigned long expected, HKEY root, std::int32_t view);
// The 64-bit view, then (its read failing) the 32-bit view.
std::unique_ptr<Validator> CreateAnyPlatformRegistryValueValidator(const std::wstring& path, const std::wstring& name,
                                                                   const std::wstring& expected,
                                                                   TextComparison comparison, HKEY root);
std::unique_ptr<Validator> CreateAnyPlatformRegistryValueValidator(const std::wstring& path, const std::wstring& name,
                                                                   unsigned long expected, HKEY root);
// The decoration with the validator's failure as its cause.
std::unique_ptr<Validator> CreateDecoratingWithErrorValidator(std::unique_ptr<Validator> validator,
                                                              const Common::Error& decoration);

}  // namespace AppBackup::Diagnostics

namespace Exchange::Diagnostics::Impl {

// The installation (0x5B0020, 0x5B000C under 0x5B089C) and, for Exchange 2013, cumulative update 1 (0x5B007C
// over the registry failure), each thrown by the validation when it fails.
std::unique_ptr<AppBackup::Diagnostics::Validator> CreateInstallationValidator(const DiscoveryRecord& config);

}  // namespace Exchange::Diagnostics::Impl

namespace MsExchange {

// 3.5.0.0 for Exchange 2010 and Exchange Online (144 to 147), 4.0.0.0 for 2013 to 2019; 0x5B0008 otherwise.
AppBackup::Version GetComPsAdapterRuntimeVersion(std::uint32_t version);
// 0x5B08BD over the .NET failure.
std::unique_ptr<AppBackup::Diagnostics::Validator> CreatePowerShellValidator(std::uint32_t version);
// 0x5B08BD (no cause) when neither PowerShell\1 nor \3 is installed, 0x5B08C3 when neither engine version
// is at least the required one.
std::unique_ptr<AppBackup::Diagnostics::Validator> CreatePowerShellVersionValidator(const AppBackup::Version& required);

}  // namespace MsExchange
