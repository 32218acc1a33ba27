#include "dezudororo/tools/golvane/install/custom_action/registration_inputs.h"

#include "common/base64.h"
#include "common/format.h"
#include "common/messages.h"
#include "common/text_format.h"
#include "common/tokens.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace Registration {
namespace {

namespace Msg = CustomActionFramework::Msg;

// The agents an upgrade always removes, by feature.
constexpr const wchar_t* kAlwaysRemovedFeatures[] = {L"CatalogBrowser"};

constexpr std::uint32_t kUtf8ConversionErrorCode = 0xE60003;

bool HasLoneSurrogate(const std::wstring& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// A lone surrogate has no UTF-8 form: encoding it anyway would send another password than the one typed.
std::wstring Base64OfUtf8(const std::wstring& value) {
  if (HasLoneSurrogate(value)) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kUtf8ConversionErrorCode,
                                       Common::GetMessageText(Common::Msg::Utf8ConversionFailed));
  }
  const std::string utf8 = Core::ConvertToUtf8(value);
  std::wstring text;
  Common::Base64EncodeBlock(utf8.begin(), utf8.end(), Common::kBase64Alphabet, true,
                            std::back_inserter(text));
  return text;
}

}  // namespace

std::wstring MsiProperties::GetProperty(const std::wstring& name) const {
  std::wstring value;
  if (!properties_->GetProperty(name, value)) {
    throw CustomActionFramework::MakeFrameworkError(COMMON_ERROR_SITE,
                                                    CustomActionFramework::kGetPropertyErrorCode, name);
  }
  return value;
}

std::wstring MsiProperties::FirstNonEmpty(std::initializer_list<const wchar_t*> names) const {
  for (const wchar_t* name : names) {
    std::wstring value = GetProperty(name);
    if (!value.empty()) return value;
  }
  return {};
}

std::wstring MsiProperties::GetAddress() const {
  return FirstNonEmpty(
      {L"REGISTRATION_ADDRESS", L"MANAGEMENT_SERVER_ADDRESS", L"VORSK_ADDRESS", L"BRIMWALD_CMS_ADDRESS"});
}

std::wstring MsiProperties::GetLogin() const {
  return FirstNonEmpty({L"REGISTRATION_LOGIN", L"LOGIN_FOR_VORSK", L"BRIMWALD_CMS_USER_NAME"});
}

std::wstring MsiProperties::GetPassword() const {
  std::wstring encoded = FirstNonEmpty({L"REGISTRATION_PASSWORD_ENCODED", L"PASSWORD_FOR_VORSK_ENCODED"});
  if (!encoded.empty()) return encoded;
  return Base64OfUtf8(
      FirstNonEmpty({L"REGISTRATION_PASSWORD", L"PASSWORD_FOR_VORSK", L"BRIMWALD_CMS_PASSWORD"}));
}

std::wstring MsiProperties::GetTenant() const {
  return FirstNonEmpty({L"REGISTRATION_TENANT", L"TENANT"});
}

std::wstring MsiProperties::GetToken() const {
  return FirstNonEmpty({L"REGISTRATION_TOKEN", L"TOKEN_FOR_VORSK", L"TOKEN"});
}

std::wstring MsiProperties::GetRegistrationRequired() const {
  return FirstNonEmpty({L"REGISTRATION_REQUIRED", L"BRIMWALD_MUST_BE_REGISTERED"});
}

std::wstring MsiProperties::GetDeploymentTag() const {
  return GetProperty(L"REGISTRATION_DEPLOYMENT_TAG");
}

std::wstring MsiProperties::GetPinnedPublicKey() const {
  return GetProperty(L"REGISTRATION_PINNED_PUBLIC_KEY");
}

std::wstring MsiProperties::GetRegistrationEnvironment() const {
  return GetProperty(L"RegistrationEnvironment");
}

std::wstring MsiProperties::GetToolDir() const {
  return GetProperty(L"GOLVANETOOLDIR");
}

bool MsiProperties::IsTransportTypeCABundle() const {
  return GetProperty(L"REGISTRATION_CA_BUNDLE") == L"1";
}

bool MsiProperties::IsTransportTypeCASystem() const {
  return GetProperty(L"REGISTRATION_CA_SYSTEM") == L"1";
}

bool MsiProperties::IsUninstalledInUpgrade() const {
  return !GetProperty(L"UPGRADINGPRODUCTCODE").empty();
}

UpgradePropertiesReader ReadUpgradeTable(MSIHANDLE install) {
  return [install] {
    SimpleDB::Msi::QueriesFactory queries(install);
    std::unique_ptr<SimpleDB::SelectQueryBuilder> select = queries.CreateSelectQueryBuilder(L"Upgrade");
    select->AddColumn(L"ActionProperty");
    std::vector<std::wstring> names;
    for (auto cursor = select->GetQuery()->Select(); cursor->HasRow(); cursor->Next()) {
      names.push_back(cursor->GetTextValue(0));
    }
    return names;
  };
}

FeatureStateResolver::FeatureStateResolver(
    MSIHANDLE install, std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties,
    std::shared_ptr<MsiApi::WinApi> api, std::shared_ptr<MsiApi::Product> product,
    const UpgradePropertiesReader& upgrade_properties)
    : install_(install),
      properties_(std::move(properties)),
      api_(std::move(api)),
      product_(std::move(product)) {
  std::wstring mode;
  upgrade_mode_ = properties_->GetProperty(L"UPGRADE_MODE", mode) && !mode.empty();
  if (!upgrade_mode_) return;
  for (const std::wstring& name : upgrade_properties()) {
    std::wstring codes;
    if (!properties_->GetProperty(name, codes) || codes.empty()) continue;
    for (std::wstring& code : Common::Split(codes, L";")) upgrade_codes_.push_back(std::move(code));
  }
}

FeatureState FeatureStateResolver::GetFeatureState(const std::wstring& feature) const {
  INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
  INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
  const UINT result = api_->GetFeatureState(install_, feature, &installed, &action);
  if (result == ERROR_UNKNOWN_FEATURE) return {};
  if (result != ERROR_SUCCESS) {
    const std::wstring text =
        Common::Format(std::wstring(Common::GetMessageText(Msg::RegistrationFeatureStateFailed)),
                       {feature, std::to_wstring(result)});
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kFeatureStateErrorCode, text.c_str());
  }
  FeatureState state{installed, action};
  if (!upgrade_mode_) return state;
  for (const wchar_t* removed : kAlwaysRemovedFeatures) {
    if (feature == removed) return {INSTALLSTATE_LOCAL, INSTALLSTATE_ABSENT};
  }
  for (const std::wstring& code : upgrade_codes_) {
    const std::unique_ptr<MsiApi::FeatureStates> states = product_->GetFeatureStates(code);
    const auto found = states->find(feature);
    if (found != states->end()) state.installed = found->second;
  }
  return state;
}

}  // namespace Registration
