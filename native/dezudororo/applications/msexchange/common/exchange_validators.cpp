/*
 * Builds the validators behind the environment checks, from single registry values up to whole
 * product requirements. The lower half of the work is generic: a validator reads one value,
 * compares it with an expected one and can be wrapped so that a clearer error covers the original.
 * The Exchange and PowerShell validators combine these parts with the and/or validations and
 * attach their own codes. Failures are normally returned, with the underlying error kept as the
 * cause; exceptions are left for an unsupported version and a missing delegate. Callers such as
 * RunCheck look for the codes set here, so changing one also changes which message the user sees.
 */
#include "dezudororo/applications/msexchange/common/exchange_validators.h"

#include <functional>

#include "common/messages.h"
#include "common/registry/helpers.h"
#include "common/text_format.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/diagnostics/dot_net_version_validator.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/utils.h"
#include "dezudororo/applications/msexchange/common/codes.h"
#include "dezudororo/applications/msexchange/common/exchange_versions.h"
#include "dezudororo/installer/include/installer/common.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup::Diagnostics {
namespace {

using CustomActionFramework::Msg::AppBackupRegistryKeyMissing;
using CustomActionFramework::Msg::AppBackupRegistryValueFailed;
using CustomActionFramework::Msg::AppBackupRegistryValueMismatch;

// Composed like the codes in codes.h: 0x15D shifted left by 16 is 0x15D0000, and or-ed with 0x773
// it gives 0x15D0773.
constexpr std::uint32_t kRegistryKeyMissingCode = 0x15D0773;
constexpr std::uint32_t kRegistryValueMismatchCode = 0x15D0775;
constexpr std::uint32_t kRegistryValueFailedCode = 0x15D0776;

Common::Error MakeReturnCode(const Common::ErrorLocation& site, std::uint32_t code, const std::wstring& text) {
  return DezudororoInstaller::MakeReturnCodeError(site, code, text.c_str());
}

// The arguments must fit the placeholders of the message in number and order, so a changed message
// text needs a look at its callers.
std::wstring Fill(std::uint32_t key, std::initializer_list<std::wstring> arguments) {
  return Common::Format(std::wstring(Common::GetMessageText(key)), arguments);
}

// One overload for each value type, picked at compile time by the validator template. Both have to
// stand before the template: argument-dependent lookup would not find them here for std::wstring
// or unsigned long. A further value type needs its own overload.
std::wstring ExpectedText(const std::wstring& value) {
  return value;
}
std::wstring ExpectedText(unsigned long value) {
  return Common::ToWideString(static_cast<unsigned long long>(value));
}

namespace Detail {

// Reading and comparing are separate protected steps, so that a derived validator can read from
// several registry views and still produce the same errors. T fixes the type the value must
// convert to, and Compare the rule it must meet.
template <typename T, typename Compare>
class RegistryValueValidator : public Validator {
 public:
  RegistryValueValidator(std::wstring path, std::wstring name, HKEY root, std::int32_t view, T expected,
                         Compare compare)
      : path_(std::move(path)), name_(std::move(name)), root_(root), view_(view), expected_(std::move(expected)),
        compare_(std::move(compare)) {}

  Common::Error Validate() override {
    T value{};
    if (Common::Error error = ReadRegValue(view_, value)) return error;
    return CompareValue(value);
  }

 protected:
  // Separates two failures: a key that doesn't exist gets its own code, while any other trouble,
  // such as no access, a missing value or data that doesn't convert to T, becomes the value-failed
  // code with the cause attached. The view is a parameter and not taken from view_, because the
  // derived class tries more than one.
  Common::Error ReadRegValue(std::int32_t view, T& value) const {
    std::unique_ptr<Common::RegKey> key;
    if (Common::Error error = Common::OpenWinRegKey(key, root_, path_.c_str(), true, view)) {
      if (Common::Error::GetCode(error) == Common::kRegSubkeyNotFound) {
        return MakeReturnCode(COMMON_ERROR_SITE, kRegistryKeyMissingCode, Fill(AppBackupRegistryKeyMissing, {path_}));
      }
      return Failed(error);
    }
    Common::RegValueData data;
    Common::Error error = Common::ReadKeyValue(*key, name_, data, false);
    // Converts only what was really read; after a failed read the first error is kept and
    // reported.
    if (!error) error = Common::RegistryObtainVariable(data, value);
    return error ? Failed(error) : Common::Error();
  }

  Common::Error CompareValue(const T& value) const {
    if (compare_(value, expected_)) return {};
    return MakeReturnCode(COMMON_ERROR_SITE, kRegistryValueMismatchCode,
                          Fill(AppBackupRegistryValueMismatch, {path_, name_, ExpectedText(expected_)}));
  }

 private:
  Common::Error Failed(const Common::Error& cause) const {
    Common::Error error =
        MakeReturnCode(COMMON_ERROR_SITE, kRegistryValueFailedCode, Fill(AppBackupRegistryValueFailed, {path_, name_}));
    return Common::Error::SetCause(error, cause);
  }

  std::wstring path_;
  std::wstring name_;
  HKEY root_;
  std::int32_t view_;
  T expected_;
  Compare compare_;
};

// Looks for the value in view 2 on a 64-bit system and otherwise, or when that read fails, in view
// 3. The view given to the inherited constructor plays no part, which is why the factories pass 0.
template <typename T, typename Compare>
class AnyPlatformRegistryValueValidator final : public RegistryValueValidator<T, Compare> {
 public:
  using RegistryValueValidator<T, Compare>::RegistryValueValidator;

  Common::Error Validate() override {
    T value{};
    static const bool is_64_bit = IsOs64Bit();
    // The first successful read is final. If view 2 holds 0 where 1 is expected, the mismatch is
    // returned and view 3 isn't tried; only a failed read moves on, and its error is then dropped
    // in favour of the result from view 3.
    if (is_64_bit && !this->ReadRegValue(2, value)) return this->CompareValue(value);
    if (Common::Error error = this->ReadRegValue(3, value)) return error;
    return this->CompareValue(value);
  }
};

// Replaces the outer error of another validator with a fixed one, so that the user reads what is
// missing and not which registry value failed. The original stays reachable as the cause, and
// success passes through unchanged.
class DecoratingWithErrorValidator final : public ValidatorDelegate {
 public:
  DecoratingWithErrorValidator(std::unique_ptr<Validator> validator, const Common::Error& decoration)
      : ValidatorDelegate(PtrHolder<Validator>(std::move(validator))), decoration_(decoration) {}

  Common::Error Validate() override {
    // The qualified name calls the base implementation directly; an unqualified Validate() would
    // call this method again without end.
    const Common::Error result = ValidatorDelegate::Validate();
    if (!result) return {};
    Common::Error decorated = decoration_;
    return Common::Error::SetCause(decorated, result);
  }

 private:
  Common::Error decoration_;
};

}  // namespace Detail

using TextValidator = Detail::RegistryValueValidator<std::wstring, TextComparison>;
using DwordValidator = Detail::RegistryValueValidator<unsigned long, std::equal_to<unsigned long>>;

}  // namespace

Common::Error ValidatorDelegate::Validate() {
  return Delegatee().Validate();
}

// A missing delegate is a programming error, so it is thrown and not returned like a failed check.
// It shows up at the first Validate, not when the object is made.
Validator& ValidatorDelegate::Delegatee() {
  if (delegatee_.Get() == nullptr) throw MakeExpressionTestError(COMMON_ERROR_SITE, "Delegatee");
  return *delegatee_.Get();
}

bool IsVersionTextAtLeast(const std::wstring& actual, const std::wstring& expected) {
  return IsVersionAtLeast(GetVersionFromStringVersion(actual), GetVersionFromStringVersion(expected));
}

std::unique_ptr<Validator> CreateRegistryValueValidator(const std::wstring& path, const std::wstring& name,
                                                        const std::wstring& expected, TextComparison comparison,
                                                        HKEY root, std::int32_t view) {
  return std::make_unique<TextValidator>(path, name, root, view, expected, comparison);
}

// On Windows unsigned long has 32 bits, the size of a registry DWORD; the value must equal the
// expected one exactly.
std::unique_ptr<Validator> CreateRegistryValueValidator(const std::wstring& path, const std::wstring& name,
                                                        unsigned long expected, HKEY root, std::int32_t view) {
  return std::make_unique<DwordValidator>(path, name, root, view, expected, std::equal_to<unsigned long>());
}

std::unique_ptr<Validator> CreateAnyPlatformRegistryValueValidator(const std::wstring& path, const std::wstring& name,
                                                                   const std::wstring& expected,
                                                                   TextComparison comparison, HKEY root) {
  return std::make_unique<Detail::AnyPlatformRegistryValueValidator<std::wstring, TextComparison>>(
      path, name, root, 0, expected, comparison);
}

std::unique_ptr<Validator> CreateAnyPlatformRegistryValueValidator(const std::wstring& path, const std::wstring& name,
                                                                   unsigned long expected, HKEY root) {
  return std::make_unique<Detail::AnyPlatformRegistryValueValidator<unsigned long, std::equal_to<unsigned long>>>(
      path, name, root, 0, expected, std::equal_to<unsigned long>());
}

// The decoration is created by the caller up front, even if the check later passes, so its
// location is that of the caller and not of the failing read.
std::unique_ptr<Validator> CreateDecoratingWithErrorValidator(std::unique_ptr<Validator> validator,
                                                              const Common::Error& decoration) {
  return std::make_unique<Detail::DecoratingWithErrorValidator>(std::move(validator), decoration);
}

}  // namespace AppBackup::Diagnostics

namespace {

using AppBackup::Diagnostics::Validator;
using CustomActionFramework::Msg::MsExchangeCumulativeUpdateMissing;
using CustomActionFramework::Msg::MsExchangeInstallationValidationFailed;
using CustomActionFramework::Msg::MsExchangeMailboxRoleNotInstalled;
using CustomActionFramework::Msg::MsExchangeNotInstalled;
using CustomActionFramework::Msg::MsExchangePowerShellMissing;
using CustomActionFramework::Msg::MsExchangePowerShellVersion;
using CustomActionFramework::Msg::MsExchangeUnsupportedVersion;

Common::Error ReturnCodeError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t key) {
  return DezudororoInstaller::MakeReturnCodeError(site, code, Common::GetMessageText(key));
}

Common::Error PlainError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t key) {
  return Common::MakeErrorWithMessage(site, code, Common::GetMessageText(key));
}

// Judges the discovery record it was given and reads nothing itself. It therefore describes the
// moment of discovery; later changes on the machine need a new record.
class InstallationValidator final : public Validator {
 public:
  explicit InstallationValidator(Exchange::DiscoveryRecord config) : config_(std::move(config)) {}

  Common::Error Validate() override {
    Common::Error failure;
    // The version is tested first because a record without a server has no role flag either, and
    // would otherwise be reported as a missing mailbox role. IsPresent likewise comes before
    // Value, since the flag may never have been set.
    if (config_.Version == MsExchangeBackup::kExchangeNone) {
      failure = ReturnCodeError(COMMON_ERROR_SITE, MsExchangeBackup::kExchangeNotInstalledCode, MsExchangeNotInstalled);
    } else if (!config_.MailboxRoleInstalled.IsPresent() || !config_.MailboxRoleInstalled.Value()) {
      failure = ReturnCodeError(COMMON_ERROR_SITE, MsExchangeBackup::kMailboxRoleNotInstalledCode,
                                MsExchangeMailboxRoleNotInstalled);
    }
    if (!failure) return {};
    // The outer code says only that the validation failed; whether the server or the role is
    // missing stands in the cause, so a caller has to search the chain for it.
    Common::Error wrapped = PlainError(COMMON_ERROR_SITE, MsExchangeBackup::kInstallationValidationFailedCode,
                                       MsExchangeInstallationValidationFailed);
    return Common::Error::SetCause(wrapped, failure);
  }

 private:
  Exchange::DiscoveryRecord config_;
};

// Tests the .NET runtime that the given Exchange version needs, not PowerShell's own registry
// keys, yet reports a failure as missing PowerShell.
class PowerShellValidator final : public Validator {
 public:
  explicit PowerShellValidator(std::uint32_t version) : version_(version) {}

  Common::Error Validate() override {
    // Throws for an unsupported version, so that error appears when the validator runs, not when
    // it is created, and without the PowerShell code around it.
    const AppBackup::Version required = MsExchange::GetComPsAdapterRuntimeVersion(version_);
    auto validation = AppBackup::CreateStrictAndValidation();
    validation->Add(AppBackup::Diagnostics::CreateDotNetVersionValidator(required), AppBackup::EHM_THROW);
    const Common::Error result = validation->Validate();
    if (!result) return {};
    Common::Error error =
        ReturnCodeError(COMMON_ERROR_SITE, MsExchangeBackup::kPowerShellMissingCode, MsExchangePowerShellMissing);
    // The outer code is the one InstallationErrorStrategy looks for, which is how a missing
    // runtime ends up as the PowerShell installation message.
    return Common::Error::SetCause(error, result);
  }

 private:
  std::uint32_t version_;
};

// Works in two stages to give two different answers: first whether PowerShell is installed at all,
// then whether its version suffices. Each stage is an or-validation over the keys "1" and "3", so
// one matching key is enough, and the error passed to it stands for the failure of both.
class PowerShellVersionValidator final : public Validator {
 public:
  explicit PowerShellVersionValidator(const AppBackup::Version& required) : required_(required) {}

  Common::Error Validate() override {
    using AppBackup::Diagnostics::CreateAnyPlatformRegistryValueValidator;
    auto installed = AppBackup::CreateOrValidation(
        ReturnCodeError(COMMON_ERROR_SITE, MsExchangeBackup::kPowerShellMissingCode, MsExchangePowerShellMissing));
    // PowerShell up to 2.0 registers under "1" and later versions up to 5.1 under "3", so both
    // have to be considered.
    for (const wchar_t* key : {L"SOFTWARE\\Microsoft\\PowerShell\\1", L"SOFTWARE\\Microsoft\\PowerShell\\3"}) {
      installed->Add(CreateAnyPlatformRegistryValueValidator(key, L"Install", 1ul, HKEY_LOCAL_MACHINE),
                     AppBackup::EHM_THROW);
    }
    // Must come before the version stage; otherwise a machine without PowerShell would be told
    // that its version is too old.
    if (Common::Error error = installed->Validate()) return error;
    const std::wstring text = AppBackup::VersionToString(required_);
    // The text names the required version and is prepared before the check, because the
    // or-validation takes its error when it is created.
    const std::wstring message = Common::Format(std::wstring(Common::GetMessageText(MsExchangePowerShellVersion)), {text});
    auto version = AppBackup::CreateOrValidation(DezudororoInstaller::MakeReturnCodeError(
        COMMON_ERROR_SITE, MsExchangeBackup::kPowerShellVersionCode, message.c_str()));
    for (const wchar_t* key : {L"SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine",
                               L"SOFTWARE\\Microsoft\\PowerShell\\3\\PowerShellEngine"}) {
      version->Add(CreateAnyPlatformRegistryValueValidator(key, L"PowerShellVersion", text,
                                                           &AppBackup::Diagnostics::IsVersionTextAtLeast,
                                                           HKEY_LOCAL_MACHINE),
                   AppBackup::EHM_THROW);
    }
    return version->Validate();
  }

 private:
  AppBackup::Version required_;
};

}  // namespace

namespace Exchange::Diagnostics::Impl {

// The general check applies to every version; Exchange 2013 must also have reached a minimum
// build, 15.0.620.29.
std::unique_ptr<AppBackup::Diagnostics::Validator> CreateInstallationValidator(const DiscoveryRecord& config) {
  auto validation = AppBackup::CreateStrictAndValidation();
  validation->Add(std::make_shared<InstallationValidator>(config), AppBackup::EHM_THROW);
  if (config.Version == MsExchangeBackup::kExchange2013) {
    const Common::Error update = PlainError(COMMON_ERROR_SITE, MsExchangeBackup::kCumulativeUpdateMissingCode,
                                            MsExchangeCumulativeUpdateMissing);
    // The decoration covers each way the inner check can fail, so an unreadable or absent
    // ConfiguredVersion is reported as the missing update too, with the registry error as its
    // cause.
    validation->Add(AppBackup::Diagnostics::CreateDecoratingWithErrorValidator(
                        AppBackup::Diagnostics::CreateRegistryValueValidator(
                            L"SOFTWARE\\Microsoft\\ExchangeServer\\v15\\MailboxRole", L"ConfiguredVersion",
                            L"15.0.620.29", &AppBackup::Diagnostics::IsVersionTextAtLeast, HKEY_LOCAL_MACHINE, 0),
                        update),
                    AppBackup::EHM_THROW);
  }
  return validation;
}

}  // namespace Exchange::Diagnostics::Impl

namespace MsExchange {

// Exchange 2010 and the codes 144 to 147 need 3.5, and 2013 to 2019 need 4.0; 146, for example,
// gives 3.5. A newly supported version must be added here as well as in
// GetPreferredMailboxAccessMethod, or one of the two will throw for it.
AppBackup::Version GetComPsAdapterRuntimeVersion(std::uint32_t version) {
  if (version == MsExchangeBackup::kExchange2010 || (version >= 144 && version <= 147)) return {3, 5, 0, 0};
  if (version >= MsExchangeBackup::kExchange2013 && version <= MsExchangeBackup::kExchange2019) return {4, 0, 0, 0};
  throw PlainError(COMMON_ERROR_SITE, MsExchangeBackup::kUnsupportedExchangeCode, MsExchangeUnsupportedVersion);
}

std::unique_ptr<AppBackup::Diagnostics::Validator> CreatePowerShellValidator(std::uint32_t version) {
  return std::make_unique<PowerShellValidator>(version);
}

// Only stores the required version; the registry is read at each Validate, so the validator can be
// created before PowerShell is installed.
std::unique_ptr<AppBackup::Diagnostics::Validator> CreatePowerShellVersionValidator(const AppBackup::Version& required) {
  return std::make_unique<PowerShellVersionValidator>(required);
}

}  // namespace MsExchange
