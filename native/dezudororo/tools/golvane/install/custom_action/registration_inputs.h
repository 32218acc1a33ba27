// The inputs of the registration actions' preparation step: the registration settings from installer
// properties (most of them with alternative names tried in order, the password only as Base64 of its UTF-8
// bytes) and the installed and action states of the agents' features, which during an upgrade come from the
// products being upgraded.
//
//   Registration::MsiProperties properties(CustomActionFramework::CreateCMDProperties());
//   std::wstring address = properties.GetAddress();  // REGISTRATION_ADDRESS, MANAGEMENT_SERVER_ADDRESS, ...
//   Registration::FeatureStateResolver resolver(install, properties_access, MsiApi::CreateWinApi(), product);
//   Registration::FeatureState state = resolver.GetFeatureState(L"StorageServer");
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "inst_supp/msi_api/product.h"
#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"

namespace Registration {

inline constexpr std::uint32_t kFeatureStateErrorCode = 0x1C90003;

class MsiProperties {
 public:
  explicit MsiProperties(std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties)
      : properties_(std::move(properties)) {}

  // Empty when not set; a failed read throws 0x450005 naming the property.
  std::wstring GetProperty(const std::wstring& name) const;
  // The first value that is not empty, in list order, or empty.
  std::wstring FirstNonEmpty(std::initializer_list<const wchar_t*> names) const;

  std::wstring GetAddress() const;
  std::wstring GetLogin() const;
  // Base64 of the UTF-8 password (the ..._ENCODED properties are Base64 already).
  std::wstring GetPassword() const;
  std::wstring GetTenant() const;
  std::wstring GetToken() const;
  std::wstring GetRegistrationRequired() const;
  std::wstring GetDeploymentTag() const;
  std::wstring GetPinnedPublicKey() const;
  std::wstring GetRegistrationEnvironment() const;
  std::wstring GetToolDir() const;
  // True only for exactly "1".
  bool IsTransportTypeCABundle() const;
  bool IsTransportTypeCASystem() const;
  // UPGRADINGPRODUCTCODE is set: this removal is part of an upgrade.
  bool IsUninstalledInUpgrade() const;

 private:
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
};

// Installer install-state numbers: -1 unknown, 2 absent, 3 local, 5 default.
struct FeatureState {
  std::int32_t installed = -1;
  std::int32_t action = -1;
};

// The ActionProperty column of the running package's Upgrade table, row by row.
using UpgradePropertiesReader = std::function<std::vector<std::wstring>()>;
UpgradePropertiesReader ReadUpgradeTable(MSIHANDLE install);

class FeatureStateResolver {
 public:
  // Reads UPGRADE_MODE and, in upgrade mode, the product codes named by the Upgrade table's properties.
  FeatureStateResolver(MSIHANDLE install,
                       std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties,
                       std::shared_ptr<MsiApi::WinApi> api, std::shared_ptr<MsiApi::Product> product,
                       const UpgradePropertiesReader& upgrade_properties);

  // 1606 (unknown feature) gives -1 and -1; another failure throws 0x1C90003.
  FeatureState GetFeatureState(const std::wstring& feature) const;

  bool IsUpgradeMode() const { return upgrade_mode_; }
  const std::vector<std::wstring>& GetUpgradeCodes() const { return upgrade_codes_; }

 private:
  MSIHANDLE install_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
  std::shared_ptr<MsiApi::WinApi> api_;
  std::shared_ptr<MsiApi::Product> product_;
  std::vector<std::wstring> upgrade_codes_;
  bool upgrade_mode_ = false;
};

}  // namespace Registration
