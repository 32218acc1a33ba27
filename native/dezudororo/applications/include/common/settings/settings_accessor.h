// Typed settings by value name. One accessor reads the values of a single registry key, asking its root
// holder for the root at every call and keeping no handle open; a decorator hands every error of another
// accessor to an error-handling strategy and answers absent instead. A value that does not exist is absent.
//
//   auto registry = AppBackup::CreateSettingsAccessorOverRegistryKey(hklm, AppBackup::GetStringResource(name));
//   auto settings = AppBackup::CreateSettingsAccessorWithErrorsHandling(std::move(registry),
//                                                                       AppBackup::CreateTracingErrorStrategy(1));
//   Core::Optional<bool> skip = settings->GetBool(L"SkipCertificateCheck");
#pragma once

#include <memory>
#include <string>

#include "dezudororo/applications/include/common/error_strategy.h"
#include "dezudororo/applications/include/common/registry/registry_keys.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"

namespace AppBackup {

class SettingsAccessor {
 public:
  virtual ~SettingsAccessor() = default;
  virtual Core::Optional<bool> GetBool(const std::wstring& name) = 0;
  virtual Core::Optional<unsigned long> GetDword(const std::wstring& name) = 0;
  virtual Core::Optional<unsigned long long> GetQword(const std::wstring& name) = 0;
  virtual Core::Optional<std::wstring> GetString(const std::wstring& name) = 0;
};

// Bool is a DWORD not 0; a value of another type throws 0xBE0083, other registry failures their own errors.
std::unique_ptr<SettingsAccessor> CreateSettingsAccessorOverRegistryKey(std::shared_ptr<RegistryRootHolder> root,
                                                                        std::wstring path);
// Each error of inner goes to the strategy once (its result dropped) and the value is absent; an error the
// strategy throws leaves the read.
std::unique_ptr<SettingsAccessor> CreateSettingsAccessorWithErrorsHandling(
    std::shared_ptr<SettingsAccessor> inner, std::shared_ptr<ErrorHandlingStrategy> strategy);

// The calling thread's value of the operational-context slot into out, for kind 1 only; false, out untouched,
// for any other kind or without out.
bool GetOperationalContextSlot(void** out, int kind);

}  // namespace AppBackup
