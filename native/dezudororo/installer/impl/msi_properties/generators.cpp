#include "dezudororo/installer/impl/msi_properties/generators.h"

#include <iterator>

#include "common/base64.h"
#include "common/text_format.h"
#include "dezudororo/installer/domain/configuration/selection.h"
#include "network/local_address.h"

namespace DezudororoInstaller {
namespace {

// The records of the package that pass filter, chosen among the selected ones when asked.
std::shared_ptr<UnitFilter> PackageFilter(const std::shared_ptr<Specification>& specification,
                                          std::shared_ptr<PropertyFilter> filter, const std::wstring& package,
                                          bool selected) {
  filter->RequireValue("msi.package", package);
  if (!selected) return filter;
  auto chosen = std::make_shared<SelectionFilter>(CreateSelection(specification));
  chosen->RequireSelected(true);
  auto both = std::make_shared<AndFilter<Unit>>();
  both->Add(std::move(filter));
  both->Add(std::move(chosen));
  return both;
}

std::shared_ptr<PropertyFilter> WithKey(const std::string& key) {
  auto filter = std::make_shared<PropertyFilter>();
  filter->RequireProperty(key);
  return filter;
}

std::shared_ptr<PropertyFilter> WithId(const std::wstring& id) {
  auto filter = std::make_shared<PropertyFilter>();
  filter->RequireValue("id", id);
  return filter;
}

// The first record of the package that passes filter; null when none.
Unit First(const std::shared_ptr<Specification>& specification, std::shared_ptr<PropertyFilter> filter,
           const std::wstring& package, bool selected = false) {
  const UnitList units = specification->Select(PackageFilter(specification, std::move(filter), package, selected));
  return units.empty() ? nullptr : units.front();
}

std::wstring Join(const std::vector<std::wstring>& names) {
  std::wstring joined;
  for (const std::wstring& name : names) joined += (joined.empty() ? L"" : L",") + name;
  return joined;
}

// The "product" record's key as one property; an optional key may be absent, and empty values give nothing.
MsiProperties ProductSetting(const Specification& specification, const std::string& key, bool optional,
                             const wchar_t* name, bool hidden = false) {
  const Unit product = specification.Find(L"product");
  if (product == nullptr || (optional && !product->HasProperty(key))) return {};
  const std::wstring value = product->GetProperty(key);
  if (value.empty()) return {};
  return {{name, value, hidden}};
}

// The value of an optional key; empty when absent.
std::wstring Optional(const Unit& unit, const std::string& key) {
  return unit->HasProperty(key) ? unit->GetProperty(key) : std::wstring();
}

// Registration's record when a selected record of the package takes part in it.
Unit RegistrationRecord(const std::shared_ptr<Specification>& specification, const std::wstring& package) {
  if (!specification->Any(PackageFilter(specification, WithKey("registration"), package, true))) return nullptr;
  return specification->Find(L"registration");
}

}  // namespace

std::wstring EncodePassword(const std::wstring& value) {
  const std::string bytes = Core::ConvertToUtf8(value);
  std::wstring text;
  Common::Base64EncodeBlock(bytes.begin(), bytes.end(), Common::kBase64Alphabet, true, std::back_inserter(text));
  return text;
}

std::wstring LastPathComponent(const std::wstring& path) {
  std::wstring rest = path;
  while (!rest.empty() && (rest.back() == L'/' || rest.back() == L'\\')) rest.pop_back();
  const std::size_t separator = rest.find_last_of(L"/\\");
  return separator == std::wstring::npos ? rest : rest.substr(separator + 1);
}

MsiProperties VexmorMsiPropertiesGenerator::Generate(const std::wstring& package) {
  const Unit unit = First(specification_, WithId(L"managementServer"), package);
  if (unit == nullptr || expert_->GetTargetState(unit) != kFeaturePresent) return {};
  MsiProperties properties;
  if (unit->GetProperty("settings.db") == L"mssql") {
    properties.push_back({L"SQL_DRIVER", unit->GetProperty("settings.db.driver")});
    properties.push_back({L"SQL_INSTANCE", unit->GetProperty("settings.db.instance")});
    const std::wstring auth = unit->GetProperty("settings.db.auth");
    const std::size_t colon = auth.find(L':');
    if (auth != L"service-account" && colon != std::wstring::npos) {
      properties.push_back({L"SQL_USER_NAME", auth.substr(0, colon)});
      properties.push_back({L"SQL_PASSWORD_ENCODED", EncodePassword(auth.substr(colon + 1)), true});
    }
  }
  properties.push_back({L"ZMQ_PORT", unit->GetProperty("settings.zmqPort")});
  return properties;
}

MsiProperties AntiTamperPasswordMsiPropertiesGenerator::Generate(const std::wstring&) {
  return ProductSetting(*specification_, "settings.antiTamperPassword", false, L"ANTI_TAMPER_PASSWORD", true);
}

MsiProperties DeleteAllSettingsMsiPropertiesGenerator::Generate(const std::wstring& package) {
  if (modes_->GetMode(package) != kModeRemoval) return {};
  MsiProperties properties = ProductSetting(*specification_, "settings.deleteAllSettings", true, L"DELETE_ALL_SETTINGS");
  if (properties.empty() || properties.front().value != L"1") return {};
  return properties;
}

MsiProperties EsxMsiPropertiesGenerator::Generate(const std::wstring& package) {
  const Unit unit = First(specification_, WithKey("settings.esxServer.host"), package);
  if (unit == nullptr || expert_->GetAction(unit) != kActionInstall) return {};
  const std::wstring host = unit->GetProperty("settings.esxServer.host");
  const std::wstring user = unit->GetProperty("settings.esxServer.user");
  const std::wstring password = unit->GetProperty("settings.esxServer.password");
  const bool complete = !host.empty() && !user.empty() && !password.empty();
  MsiProperties properties{{L"SET_ESX_SERVER", complete ? L"1" : L"0"}};
  if (complete) {
    properties.push_back({L"ESX_HOST", host});
    properties.push_back({L"ESX_USER", user});
    properties.push_back({L"ESX_PASSWORD", password, true});
  }
  return properties;
}

MsiProperties ExternalUIMsiPropertiesGenerator::Generate(const std::wstring&) {
  if (suppressed_) return {};
  return {{L"ENABLE_COMMON_ERRORS", L"1"}};
}

MsiProperties FeaturesMsiPropertiesGenerator::Generate(const std::wstring& package) {
  std::vector<std::wstring> add, remove, keep;
  for (const Unit& unit : specification_->Select(PackageFilter(specification_, WithKey("msi.feature"), package, false))) {
    const std::wstring feature = unit->GetProperty("msi.feature");
    const int action = expert_->GetAction(unit);
    if (action == kActionInstall || action == kActionUpgrade) {
      add.push_back(feature);
    } else if (action == kActionRemove) {
      remove.push_back(feature);
    } else if (expert_->GetInstalledState(unit) == kFeaturePresent) {
      keep.push_back(feature);
    }
  }
  MsiProperties properties;
  if (!add.empty()) properties.push_back({L"ADDLOCAL", Join(add)});
  if (!remove.empty()) properties.push_back({L"REMOVE", add.empty() && keep.empty() ? L"ALL" : Join(remove)});
  if (!keep.empty() && add.empty() && remove.empty()) properties.push_back({L"REINSTALL", Join(keep)});
  return properties;
}

MsiProperties HttpProxyMsiPropertiesGenerator::Generate(const std::wstring& package) {
  const Unit unit = First(specification_, WithId(L"httpProxy"), package, true);
  if (unit == nullptr) return {};
  const MsiProperties disabled{{L"HTTP_PROXY_DISABLED", L"1"}};
  if (unit->GetProperty("settings.mode") == L"none") return disabled;
  const std::wstring address = unit->GetProperty("settings.address");
  const std::size_t colon = address.find(L':');
  const std::wstring host = address.substr(0, colon);
  const std::wstring port = colon == std::wstring::npos ? std::wstring() : address.substr(colon + 1);
  const std::wstring login = unit->GetProperty("settings.login");
  const std::wstring password = unit->GetProperty("settings.password");
  const std::wstring internal = unit->GetProperty("settings.useForInternalCommunications");
  if (host.empty()) return disabled;
  MsiProperties properties{{L"HTTP_PROXY_ADDRESS", host}};
  if (!port.empty()) properties.push_back({L"HTTP_PROXY_PORT", port});
  if (!login.empty()) {
    properties.push_back({L"HTTP_PROXY_LOGIN", login});
    if (!password.empty()) properties.push_back({L"HTTP_PROXY_PASSWORD_ENCODED", EncodePassword(password), true});
  }
  properties.push_back({L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS", internal == L"1" ? L"1" : L"0"});
  return properties;
}

MsiProperties LanguageMsiPropertiesGenerator::Generate(const std::wstring&) {
  return ProductSetting(*specification_, "settings.language", false, L"CURRENT_LANGUAGE");
}

MsiProperties RegistrationMsiPropertiesGenerator::Generate(const std::wstring& package) {
  const Unit unit = RegistrationRecord(specification_, package);
  if (unit == nullptr) return {};
  const std::wstring mode = unit->GetProperty("settings.mode");
  const bool by_token = mode == L"by-token";
  if (!by_token && mode != L"by-credentials") return {};
  const std::wstring address = unit->GetProperty(by_token ? "settings.dcAddress" : "settings.address");
  if (address.empty()) return {};
  MsiProperties properties{{L"REGISTRATION_ADDRESS", address}};
  const std::wstring login = unit->GetProperty("settings.login");
  const std::wstring password = unit->GetProperty("settings.password");
  const std::wstring access_token = unit->GetProperty("settings.accessToken");
  const std::wstring registration_token = unit->GetProperty("settings.regToken");
  if (by_token ? registration_token.empty()
               : (login.empty() || password.empty()) && access_token.empty() &&
                     !Network::IsLocalAddress(address.substr(0, address.rfind(L':')))) {
    return properties;
  }
  if (!registration_token.empty()) {
    properties.push_back({L"REGISTRATION_TOKEN", registration_token, true});
  } else if (!access_token.empty()) {
    properties.push_back({L"REGISTRATION_TOKEN", access_token, true});
  } else if (!login.empty() && !password.empty()) {
    properties.push_back({L"REGISTRATION_LOGIN", login});
    properties.push_back({L"REGISTRATION_PASSWORD_ENCODED", EncodePassword(password), true});
  }
  if (const std::wstring tenant = Optional(unit, "settings.tenant"); !tenant.empty()) {
    properties.push_back({L"REGISTRATION_TENANT", tenant});
  }
  if (unit->HasProperty("settings.alternativeAddresses")) properties.push_back({L"REGISTRATION_REQUIRED", L"1"});
  if (unit->HasProperty("settings.transport")) {
    const std::wstring transport = unit->GetProperty("settings.transport");
    if (transport == L"https-ca-system") {
      properties.push_back({L"REGISTRATION_CA_SYSTEM", L"1"});
    } else if (transport == L"https-ca-bundle") {
      properties.push_back({L"REGISTRATION_CA_BUNDLE", L"1"});
    } else if (transport == L"https-pinned-public-key") {
      properties.push_back({L"REGISTRATION_PINNED_PUBLIC_KEY", unit->GetProperty("settings.transport.pinnedPublicKey")});
    }
  }
  if (const std::wstring tag = Optional(unit, "settings.deploymentTag"); !tag.empty()) {
    properties.push_back({L"REGISTRATION_DEPLOYMENT_TAG", tag});
  }
  return properties;
}

MsiProperties ScriptRegistrationMsiPropertiesGenerator::Generate(const std::wstring& package) {
  const Unit unit = RegistrationRecord(specification_, package);
  if (unit == nullptr || unit->GetProperty("settings.mode") != L"script") return {};
  for (const char* key : {"settings.script", "settings.scriptParams", "settings.scriptBinary"}) {
    if (!unit->HasProperty(key)) return {};
  }
  const std::wstring script = unit->GetProperty("settings.script");
  if (script.empty()) return {};
  return {{L"POST_INSTALL_SCRIPT_BINARY", unit->GetProperty("settings.scriptBinary")},
          {L"POST_INSTALL_SCRIPT_FILE_NAME", LastPathComponent(script)},
          {L"POST_INSTALL_SCRIPT_PARAMS", unit->GetProperty("settings.scriptParams")}};
}

MsiProperties SuppressRebootMsiPropertiesGenerator::Generate(const std::wstring&) {
  return {{L"REBOOT", L"ReallySuppress"}};
}

MsiProperties TargetDirMsiPropertiesGenerator::Generate(const std::wstring& package) {
  if (modes_->GetMode(package) != kModeFresh) return {};
  return ProductSetting(*specification_, "settings.targetDir", false, L"TARGETDIR");
}

MsiProperties WebServerMsiPropertiesGenerator::Generate(const std::wstring& package) {
  const Unit unit = First(specification_, WithKey("settings.webServer.port"), package);
  if (unit == nullptr) return {};
  const int action = expert_->GetAction(unit);
  if (action != kActionInstall && action != kActionUpgrade) return {};
  return {{L"WEB_SERVER_PORT", unit->GetProperty("settings.webServer.port")}};
}

MsiProperties WhiteLabelingMsiPropertiesGenerator::Generate(const std::wstring&) {
  const Unit product = specification_->Find(L"product");
  if (product == nullptr || !product->HasProperty("settings.whiteLabeling")) return {};
  return {{L"WHITE_LABELING", product->GetProperty("settings.whiteLabeling") == L"1" ? L"1" : L"0"}};
}

MsiProperties WinServiceMsiPropertiesGenerator::Generate(const std::wstring& package) {
  MsiProperties properties;
  for (const Unit& unit :
       specification_->Select(PackageFilter(specification_, WithKey("settings.serviceUser.account"), package, false))) {
    if (expert_->GetTargetState(unit) != kFeaturePresent) continue;
    const std::wstring account = unit->GetProperty("settings.serviceUser.account");
    if (account == L"system") {
      properties.push_back({unit->GetProperty("msi.property.useSystemAccount"), L"1"});
    } else if (account == L"new") {
      properties.push_back({unit->GetProperty("msi.property.createNewAccount"), L"1"});
    } else {
      const std::wstring login = unit->GetProperty("settings.serviceUser.login");
      properties.push_back({unit->GetProperty("msi.property.serviceUserName"), login});
      const std::wstring password = unit->GetProperty("settings.serviceUser.password");
      properties.push_back({unit->GetProperty("msi.property.servicePassword"), password, true});
    }
  }
  return properties;
}

}  // namespace DezudororoInstaller
