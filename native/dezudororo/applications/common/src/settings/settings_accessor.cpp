// The settings accessors over a registry key and with errors handed to a strategy; the operational-context
// slot of the worker framework.
#include "dezudororo/applications/include/common/settings/settings_accessor.h"

#include "common/tls.h"
#include "dezudororo/applications/include/common/utils.h"
#include "dezudororo/applications/msexchange/managers/common/common_utils.h"
#include "dezudororo/core/workers/operational_context.h"

namespace AppBackup {
namespace {

class SettingsAccessorOverRegistryKey final : public SettingsAccessor {
 public:
  SettingsAccessorOverRegistryKey(std::shared_ptr<RegistryRootHolder> root, std::wstring path)
      : root_(std::move(root)), path_(std::move(path)) {}

  Core::Optional<bool> GetBool(const std::wstring& name) override {
    const Core::Optional<unsigned long> value = GetDword(name);
    if (!value.IsPresent()) return {};
    return Core::Optional<bool>(value.Value() != 0);
  }
  Core::Optional<unsigned long> GetDword(const std::wstring& name) override {
    return ReadOptionalDword(root_->GetRoot(), path_, name);
  }
  Core::Optional<unsigned long long> GetQword(const std::wstring& name) override {
    return ReadOptionalQword(root_->GetRoot(), path_, name);
  }
  Core::Optional<std::wstring> GetString(const std::wstring& name) override {
    return ReadOptionalRegistryString(root_->GetRoot(), path_, name);
  }

 private:
  std::shared_ptr<RegistryRootHolder> root_;
  std::wstring path_;
};

class SettingsAccessorWithErrorsHandling final : public SettingsAccessor {
 public:
  SettingsAccessorWithErrorsHandling(std::shared_ptr<SettingsAccessor> inner,
                                     std::shared_ptr<ErrorHandlingStrategy> strategy)
      : inner_(std::move(inner)), strategy_(std::move(strategy)) {}

  Core::Optional<bool> GetBool(const std::wstring& name) override {
    return Read(&SettingsAccessor::GetBool, name);
  }
  Core::Optional<unsigned long> GetDword(const std::wstring& name) override {
    return Read(&SettingsAccessor::GetDword, name);
  }
  Core::Optional<unsigned long long> GetQword(const std::wstring& name) override {
    return Read(&SettingsAccessor::GetQword, name);
  }
  Core::Optional<std::wstring> GetString(const std::wstring& name) override {
    return Read(&SettingsAccessor::GetString, name);
  }

 private:
  template <typename T>
  Core::Optional<T> Read(Core::Optional<T> (SettingsAccessor::*read)(const std::wstring&),
                         const std::wstring& name) {
    const std::shared_ptr<ErrorHandlingStrategy> strategy = strategy_;
    try {
      return ((*inner_).*read)(name);
    } catch (const Common::Error& error) {
      strategy->OnError(error);
      return {};
    }
  }

  std::shared_ptr<SettingsAccessor> inner_;
  std::shared_ptr<ErrorHandlingStrategy> strategy_;
};

}  // namespace

std::unique_ptr<SettingsAccessor> CreateSettingsAccessorOverRegistryKey(std::shared_ptr<RegistryRootHolder> root,
                                                                        std::wstring path) {
  return std::make_unique<SettingsAccessorOverRegistryKey>(std::move(root), std::move(path));
}

std::unique_ptr<SettingsAccessor> CreateSettingsAccessorWithErrorsHandling(
    std::shared_ptr<SettingsAccessor> inner, std::shared_ptr<ErrorHandlingStrategy> strategy) {
  return std::make_unique<SettingsAccessorWithErrorsHandling>(std::move(inner), std::move(strategy));
}

bool GetOperationalContextSlot(void** out, int kind) {
  if (kind != 1 || out == nullptr) return false;
  *out = Common::Tls::GetValue(Core::GetOperationalContextSlotIndex());
  return true;
}

}  // namespace AppBackup
