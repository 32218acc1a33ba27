#include "dezudororo/installer/applications/common/logic/option_checks.h"

#include <initializer_list>
#include <set>
#include <vector>

#include "common/text.h"
#include "common/text_format.h"
#include "common/tokens.h"
#include "common/translate.h"
#include "dezudororo/installer/domain/configuration/selection.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {
namespace {

using DezudororoInstaller::IssueConsumer;
namespace Msg = Ruskel::Msg;

void Report(IssueConsumer& consumer, std::uint32_t pattern, std::initializer_list<std::wstring> arguments) {
  consumer.Consume({DezudororoInstaller::kOptionIssueKind,
                    Common::Format(std::wstring(Common::TranslateText(pattern)), arguments)});
}

std::wstring Wide(const std::string& name) { return Common::Utf8ToWide(name); }

// required-with(a, b), exclusive(a, b) and the other two-name patterns.
void ReportPair(IssueConsumer& consumer, std::uint32_t pattern, const std::string& a, const std::string& b) {
  Report(consumer, pattern, {Wide(a), Wide(b)});
}

// required-with-value(a, t, v) and forbidden-with-value(a, t, v).
void ReportWithValue(IssueConsumer& consumer, std::uint32_t pattern, const std::string& a, const std::string& t,
                     const std::wstring& v) {
  Report(consumer, pattern, {Wide(a), Wide(t), v});
}

void ReportInvalid(IssueConsumer& consumer, const std::string& name, const std::wstring& value) {
  Report(consumer, Msg::OptionInvalidValue, {Wide(name), value});
}

}  // namespace

void AccountOptionsCheck::Verify(IssueConsumer& consumer) {
  const bool type = Has(names_.type);
  const bool login = Has(names_.login);
  const bool password = Has(names_.password);
  if (!type && !login && !password) return;
  if (type) {
    const std::wstring value = Value(names_.type);
    if (value == L"system" || value == L"new") {
      if (login) ReportWithValue(consumer, Msg::OptionForbiddenWithValue, names_.login, names_.type, value);
      if (password) ReportWithValue(consumer, Msg::OptionForbiddenWithValue, names_.password, names_.type, value);
    } else if (value == L"custom") {
      if (!login) ReportWithValue(consumer, Msg::OptionRequiredWithValue, names_.login, names_.type, value);
      if (!password) ReportWithValue(consumer, Msg::OptionRequiredWithValue, names_.password, names_.type, value);
    } else {
      ReportInvalid(consumer, names_.type, value);
    }
    return;
  }
  if (!login) ReportPair(consumer, Msg::OptionRequiredWith, names_.login, names_.password);
  if (!password) ReportPair(consumer, Msg::OptionRequiredWith, names_.password, names_.login);
}

void VexmorDbOptionsCheck::Verify(IssueConsumer& consumer) {
  static const std::string kDb = "management-server-db";
  static const std::string kInstance = "management-server-db-instance";
  static const std::string kAuth = "management-server-db-auth";
  const bool db = Has(kDb);
  const bool instance = Has(kInstance);
  const bool auth = Has(kAuth);
  if (db) {
    const std::wstring value = Value(kDb);
    if (value == L"built-in") {
      if (instance) ReportWithValue(consumer, Msg::OptionForbiddenWithValue, kInstance, kDb, value);
      if (auth) ReportWithValue(consumer, Msg::OptionForbiddenWithValue, kAuth, kDb, value);
    } else if (value == L"mssql") {
      if (!instance) ReportWithValue(consumer, Msg::OptionRequiredWithValue, kInstance, kDb, value);
    } else {
      ReportInvalid(consumer, kDb, value);
    }
  }
  if (auth) {
    const std::wstring value = Value(kAuth);
    const std::size_t colon = value.find(L':');
    if (value != L"service-account" && (colon == std::wstring::npos || colon + 1 == value.size()))
      Report(consumer, Msg::OptionPasswordMissing, {value.substr(0, colon), Wide(kAuth)});
  }
  if (!db && auth && !instance) ReportPair(consumer, Msg::OptionRequiredWith, kInstance, kAuth);
}

void ComponentsOptionsCheck::Verify(IssueConsumer& consumer) {
  static const char* const kOptions[] = {"add-components", "remove-components"};
  if (!Has(kOptions[0]) && !Has(kOptions[1])) return;
  std::set<std::wstring> known;
  auto components = std::make_shared<DezudororoInstaller::SelectionFilter>(
      DezudororoInstaller::CreateSelection(specification_));
  components->RequireSupportive(false);
  components->RequireNoLongerUsed(false);
  for (const DezudororoInstaller::Unit& unit : specification_->Select(components)) known.insert(unit->GetProperty("id"));
  auto groups = std::make_shared<DezudororoInstaller::PropertyFilter>();
  groups->RequireProperty("componentGroup.name");
  for (const DezudororoInstaller::Unit& unit : specification_->Select(groups))
    known.insert(unit->GetProperty("componentGroup.name"));

  for (const char* option : kOptions) {
    if (!Has(option)) continue;
    const std::wstring value = Value(option);
    std::vector<std::wstring> items;
    Core::ExpressionWriter<std::vector<std::wstring>> writer(items);
    Common::SplitTokens(value, {{L","}, L""}, writer);
    if (items.empty()) {
      ReportInvalid(consumer, option, value);
      continue;
    }
    for (const std::wstring& item : items) {
      if (known.count(item) == 0) Report(consumer, Msg::OptionUnknownComponent, {Wide(option), item});
    }
  }
}

void EsxiOptionsCheck::Verify(IssueConsumer& consumer) {
  static const std::string kAddress = "esxi-address";
  static const std::string kLogin = "esxi-login";
  static const std::string kPassword = "esxi-password";
  const bool address = Has(kAddress);
  const bool login = Has(kLogin);
  const bool password = Has(kPassword);
  const int present = int{address} + int{login} + int{password};
  if (present == 0 || present == 3) return;
  if (!address) ReportPair(consumer, Msg::OptionRequiredWith, kAddress, login ? kLogin : kPassword);
  if (!login) ReportPair(consumer, Msg::OptionRequiredWith, kLogin, address ? kAddress : kPassword);
  if (!password) ReportPair(consumer, Msg::OptionRequiredWith, kPassword, address ? kAddress : kLogin);
}

void HttpProxyOptionsCheck::Verify(IssueConsumer& consumer) {
  static const std::string kMode = "http-proxy";
  static const std::string kAddress = "http-proxy-address";
  static const std::string kLogin = "http-proxy-login";
  static const std::string kPassword = "http-proxy-password";
  const bool address = Has(kAddress);
  if (Has(kMode)) {
    const std::wstring value = Value(kMode);
    if (value == L"custom") {
      if (!address) ReportWithValue(consumer, Msg::OptionRequiredWithValue, kAddress, kMode, value);
    } else if (value != L"none" && value != L"system") {
      ReportInvalid(consumer, kMode, value);
    }
    return;
  }
  const bool login = Has(kLogin);
  const bool password = Has(kPassword);
  if ((login || password) && !address)
    ReportPair(consumer, Msg::OptionRequiredWith, kAddress, login ? kLogin : kPassword);
  if (login && !password) ReportPair(consumer, Msg::OptionRequiredWith, kPassword, kLogin);
  if (password && !login) ReportPair(consumer, Msg::OptionRequiredWith, kLogin, kPassword);
}

void LanguageOptionsCheck::Verify(IssueConsumer& consumer) {
  static const std::string kLanguage = "language";
  if (!Has(kLanguage)) return;
  const std::wstring value = Value(kLanguage);
  const std::vector<std::string> locales = Common::GetAvailableLocales();
  const std::string narrow = Common::WideToUtf8(value);
  std::wstring list;
  for (const std::string& locale : locales) {
    if (locale == narrow) return;
    list += (list.empty() ? L"" : L"', '") + Wide(locale);
  }
  Report(consumer, Msg::OptionInvalidValueList, {Wide(kLanguage), value, list});
}

void PortOptionsCheck::Verify(IssueConsumer& consumer) {
  if (!Has(name_)) return;
  const std::wstring value = Value(name_);
  if (value.empty() || value.find_first_not_of(L"0123456789") != std::wstring::npos) ReportInvalid(consumer, name_, value);
}

void RegistrationOptionsCheck::Verify(IssueConsumer& consumer) {
  static const std::string kMode = "registration";
  static const std::string kLogin = "reg-login";
  static const std::string kPassword = "reg-password";
  static const std::string kToken = "reg-token";
  static const std::string kScript = "reg-script";
  static const std::string kScriptParams = "reg-script-params";
  static const char* const kPresenceOnly[] = {"reg-address", "reg-tenant", "reg-transport",
                                              "reg-transport-pinned-public-key"};
  const bool mode = Has(kMode);
  const bool login = Has(kLogin);
  const bool password = Has(kPassword);
  const bool token = Has(kToken);
  const bool script = Has(kScript);
  const bool script_params = Has(kScriptParams);
  bool any = mode || login || password || token || script || script_params;
  for (const char* name : kPresenceOnly) any = any || Has(name);
  if (!any) return;
  if (mode) {
    const std::wstring value = Value(kMode);
    if (value == L"by-credentials") {
      if (!login) ReportWithValue(consumer, Msg::OptionRequiredWithValue, kLogin, kMode, value);
      if (!password) ReportWithValue(consumer, Msg::OptionRequiredWithValue, kPassword, kMode, value);
    } else if (value == L"by-token") {
      if (!token) ReportWithValue(consumer, Msg::OptionRequiredWithValue, kToken, kMode, value);
    } else if (value == L"script") {
      if (!script) ReportWithValue(consumer, Msg::OptionRequiredWithValue, kScript, kMode, value);
    } else if (value != L"skip" && value != L"device-flow") {
      ReportInvalid(consumer, kMode, value);
    }
    return;
  }
  if (login && token) ReportPair(consumer, Msg::OptionExclusive, kLogin, kToken);
  if (script && login) ReportPair(consumer, Msg::OptionExclusive, kScript, kLogin);
  if (script && token) ReportPair(consumer, Msg::OptionExclusive, kScript, kToken);
  if (login && !password) ReportPair(consumer, Msg::OptionRequiredWith, kPassword, kLogin);
  if (password && !login) ReportPair(consumer, Msg::OptionRequiredWith, kLogin, kPassword);
  if (script_params && !script) ReportPair(consumer, Msg::OptionRequiredWith, kScript, kScriptParams);
}

void UnrecognizedOptionsCheck::Verify(IssueConsumer& consumer) {
  for (const std::wstring& token : processor_->GetUnrecognizedOptions()) Report(consumer, Msg::OptionUnrecognized, {token});
}

}  // namespace HalbrinInstaller
