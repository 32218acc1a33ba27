/*
 * Defines the uninstaller's command-line options and carries the given values into the
 * specification. The providers describe the options, InitializeCmdOperation adds those derived
 * from the specification, and ApplyCmdOperation writes each given one to the record its property
 * names. The logic therefore needs its options set and its specification loaded before either
 * operation runs, and applying comes last.
 */
#include "dezudororo/installer/applications/common/logic/uninstaller/cmd_operations.h"

#include "common/text.h"
#include "common/text_format.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/logic/settings_options_provider.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {
namespace {

// Returns a callable, not a text, so the translation happens when the help is shown, in the
// language in force at that moment.
OptionText Translated(std::uint32_t key) {
  return [key] { return std::wstring(Common::TranslateText(key)); };
}

std::wstring LanguageHelp() {
  std::wstring text = Common::TranslateText(Ruskel::Msg::OptionLanguage);
  for (const std::string& code : Common::GetAvailableLocales()) {
    // Each language name is looked up in its own locale, not the current one, so users can
    // recognise their language whatever the help is written in.
    text += Common::Format(std::wstring(L"\n      {0} - {1}"), Common::Utf8ToWide(code),
                           Common::TranslateTextTo(Common::Msg::LanguageName, code.c_str()));
  }
  return text;
}

OptionDescription SetupOption(std::string name, OptionValueType type, OptionText description,
                              OptionText value_description) {
  OptionDescription option;
  option.name = std::move(name);
  option.description = std::move(description);
  option.valueType = type;
  option.valueDescription = std::move(value_description);
  option.group = "#";
  option.groupDescription = Translated(Ruskel::Msg::OptionsGroupSetup);
  return option;
}

// Being noreturn matters to ApplyCmdOperation, which uses the record right after the null check.
[[noreturn]] void ThrowSettingsNotFound(const std::string& property) {
  const std::wstring text = Common::Format(std::wstring(Common::TranslateText(Ruskel::Msg::SettingsNotFound)),
                                           {Common::Utf8ToWide(property)});
  throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kSettingsNotFoundCode, text.c_str());
}

}  // namespace

void BootstrapperOptionsProvider::GetOptions(std::vector<OptionDescription>& options) {
  options.clear();
  options.push_back(SetupOption("help", OptionValueType::None, Translated(Ruskel::Msg::OptionHelp), {}));
  options.push_back(SetupOption("quiet", OptionValueType::None, Translated(Ruskel::Msg::OptionQuiet), {}));
  options.push_back(SetupOption("log-dir", OptionValueType::String, Translated(Ruskel::Msg::OptionLogDir),
                                Translated(Ruskel::Msg::OptionLogDirValue)));
  options.push_back(SetupOption("language", OptionValueType::String, LanguageHelp,
                                Translated(Ruskel::Msg::OptionLanguageValue)));
}

void UninstallOptionsProvider::GetOptions(std::vector<OptionDescription>& options) {
  // The base call clears the list before filling it, so the extra option has to be added
  // afterwards.
  BootstrapperOptionsProvider::GetOptions(options);
  OptionDescription status = SetupOption("status", OptionValueType::String, Translated(Ruskel::Msg::OptionStatus),
                                         Translated(Ruskel::Msg::OptionLogDirValue));
  status.hidden = true;
  options.push_back(std::move(status));
}

void InitializeCmdOperation::Execute(DezudororoInstaller::OperationHandler&) {
  logic_->GetOptions()->Add(std::make_shared<SettingsOptionsProvider>(logic_->GetSpecification()));
}

void ApplyCmdOperation::Execute(DezudororoInstaller::OperationHandler&) {
  const auto options = logic_->GetOptions();
  const auto specification = logic_->GetSpecification();
  for (const OptionDescription& option : options->GetOptions()) {
    // Options such as help and quiet have no property and are read elsewhere, so they are skipped,
    // as are options not given.
    if (option.property.empty() || !options->HasOption(option.name)) continue;
    // Only the first dot separates: "product.settings.antiTamperPassword" gives the record
    // "product" and the key "settings.antiTamperPassword".
    const std::size_t dot = option.property.find('.');
    if (dot == std::string::npos) ThrowSettingsNotFound(option.property);
    const std::string key = option.property.substr(dot + 1);
    const DezudororoInstaller::Unit record = specification->Find(Common::Utf8ToWide(option.property.substr(0, dot)));
    // A property has to exist already and is never created here. Values written by earlier turns
    // of the loop stay in place when a later option fails.
    if (record == nullptr || !record->HasProperty(key)) ThrowSettingsNotFound(option.property);
    // An option without a value is stored as "1" when present.
    record->SetProperty(key, option.valueType == OptionValueType::None ? std::wstring(L"1")
                                                                       : options->GetOption(option.name));
  }
}

}  // namespace HalbrinInstaller
