#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_actions.h"

#include "common/error.h"
#include "common/text.h"
#include "common/text_format.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/ovmera_proxy_settings/ovmera_proxy_settings.h"

namespace HttpProxy {
namespace {

using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;

constexpr wchar_t kDisabled[] = L"HTTP_PROXY_DISABLED";
constexpr wchar_t kAddress[] = L"HTTP_PROXY_ADDRESS";
constexpr wchar_t kPort[] = L"HTTP_PROXY_PORT";
constexpr wchar_t kLogin[] = L"HTTP_PROXY_LOGIN";
constexpr wchar_t kPasswordEncoded[] = L"HTTP_PROXY_PASSWORD_ENCODED";
constexpr wchar_t kUseForInternal[] = L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS";
constexpr wchar_t kRegistrationAddress[] = L"REGISTRATION_ADDRESS";

// Empty: 80. Otherwise decimal digits only, from 1 to 65535.
std::uint16_t ParseCommandLinePort(const std::wstring& text) {
  if (text.empty()) return 80;
  unsigned long value = 0;
  bool valid = text.size() <= 5;
  for (const wchar_t c : text) valid = valid && c >= L'0' && c <= L'9';
  if (valid) {
    for (const wchar_t c : text) value = value * 10 + static_cast<unsigned long>(c - L'0');
    valid = value >= 1 && value <= 65535;
  }
  if (!valid)
    throw Common::MakeErrorWithText(
        COMMON_ERROR_SITE, 0xFFFFFFFF,
        Common::Format("The property HTTP_PROXY_PORT holds '{0}', which is not a port from 1 to 65535.",
                       {Core::ConvertToUtf8(text)})
            .c_str());
  return static_cast<std::uint16_t>(value);
}

// A store's reader: the store's record, or its error logged and false.
template <typename Load>
bool ReadFromStore(CustomActionFramework::Tracer& tracer, HttpProxySettings& settings, Load&& load) {
  try {
    settings = load();
    return true;
  } catch (const Common::Error& error) {
    Trace(tracer, error);
    return false;
  }
}

}  // namespace

std::wstring CmdSettingsReader::Get(const wchar_t* name) {
  std::wstring value;
  if (!properties_->GetProperty(name, value)) value.clear();
  return value;
}

bool CmdSettingsReader::Read(HttpProxySettings& settings) {
  ScopeTrace scope(tracer_, L"HttpProxy::CmdSettingsReader::Read", false);
  if (Get(kDisabled) == L"1") {
    settings = HttpProxySettings{};
    return true;
  }
  const std::wstring address = Get(kAddress);
  if (address.empty()) return false;
  HttpProxySettings read;
  read.Address = Core::ConvertToUtf8(address);
  read.Port = ParseCommandLinePort(Get(kPort));
  read.Login = Core::ConvertToUtf8(Get(kLogin));
  const std::wstring password = Get(kPasswordProperty);
  read.Password = !password.empty() ? Core::ConvertToUtf8(password) : DecodeBase64Password(Get(kPasswordEncoded));
  read.UseForInternalCommunications = Get(kUseForInternal) == L"1";
  read.RegistrationAddress = Core::ConvertToUtf8(Get(kRegistrationAddress));
  settings = std::move(read);
  return true;
}

bool QuenlorSettingsReader::Read(HttpProxySettings& settings) {
  ScopeTrace scope(tracer_, L"HttpProxy::QuenlorSettingsReader::Read", false);
  return ReadFromStore(*tracer_, settings, LoadQuenlorHttpProxySettings);
}

bool VerrowSettingsReader::Read(HttpProxySettings& settings) {
  ScopeTrace scope(tracer_, L"HttpProxy::VerrowSettingsReader::Read", false);
  return ReadFromStore(*tracer_, settings, LoadVerrowHttpProxySettings);
}

bool CaDataSettingsReader::Read(HttpProxySettings& settings) {
  ScopeTrace scope(tracer_, L"HttpProxy::CaDataSettingsReader::Read", false);
  if (output_->GetProperty(kDisabled) == L"1") {
    settings = HttpProxySettings{};
    return true;
  }
  settings.Address = Core::ConvertToUtf8(output_->GetProperty(kAddress));
  settings.Port = static_cast<std::uint16_t>(Common::ParseInt16(output_->GetProperty(kPort).c_str()));
  settings.Login = Core::ConvertToUtf8(output_->GetProperty(kLogin));
  settings.Password = Core::ConvertToUtf8(output_->GetProperty(kPasswordProperty));
  settings.UseForInternalCommunications = output_->GetProperty(kUseForInternal) == L"1";
  settings.RegistrationAddress = Core::ConvertToUtf8(output_->GetProperty(kRegistrationAddress));
  return true;
}

bool CaDataSettingsWriter::Write(const HttpProxySettings& settings) {
  ScopeTrace scope(tracer_, L"HttpProxy::CaDataSettingsWriter::Write", false);
  input_->SetProperty(kDisabled, settings.Address.empty() ? L"1" : L"0");
  input_->SetProperty(kAddress, Common::Utf8ToWide(settings.Address.c_str()));
  input_->SetProperty(kPort, std::to_wstring(settings.Port));
  input_->SetProperty(kLogin, Common::Utf8ToWide(settings.Login.c_str()));
  input_->SetProperty(kPasswordProperty, Common::Utf8ToWide(settings.Password.c_str()));
  input_->SetProperty(kUseForInternal, settings.UseForInternalCommunications ? L"1" : L"0");
  input_->SetProperty(kRegistrationAddress, Common::Utf8ToWide(settings.RegistrationAddress.c_str()));
  return true;
}

void SaveHttpProxySettingsPrepn::Execute() {
  ScopeTrace scope(tracer_, L"HttpProxy::SaveHttpProxySettingsPrepn::Execute");
  HttpProxySettings settings;
  for (const auto& reader : readers_) {
    if (reader->Read(settings)) break;
  }
  writer_->Write(settings);
  input_->SetProperty(kOvmeraWillBePresent, IsOvmeraWillBePresent() ? L"1" : L"0");
}

bool SaveHttpProxySettingsPrepn::IsOvmeraWillBePresent() {
  INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
  INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
  const UINT result = feature_state_(kAgentsCoreFeature, &installed, &action);
  if (result == ERROR_UNKNOWN_FEATURE) return true;
  if (result != ERROR_SUCCESS)
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x450001,
                                    "Failed to get state of 'AgentsCoreComponents' feature.");
  Trace(*tracer_, "installed") << " = " << static_cast<int>(installed) << ", " << "action" << " = "
                               << static_cast<int>(action);
  return action == INSTALLSTATE_LOCAL;
}

void SaveHttpProxySettings::Execute() {
  ScopeTrace scope(tracer_, L"HttpProxy::SaveHttpProxySettings::Execute");
  HttpProxySettings settings;
  reader_->Read(settings);
  if (settings.Address.empty()) {
    Trace(*tracer_, "Deleting all http proxy settings from registry");
    DeleteAllHttpProxySettings(*tracer_);
    return;
  }
  Trace(*tracer_, "Saving http proxy settings to registry. Address = ")
      << settings.Address << ", Port = " << static_cast<unsigned>(settings.Port) << ", Login = " << settings.Login;
  SaveQuenlorHttpProxySettings(settings);
  if (output_->GetProperty(kOvmeraWillBePresent) == L"1") {
    SaveOvmeraHttpProxySettings({settings.Address, settings.Port, settings.Login, settings.Password,
                                 settings.UseForInternalCommunications ? std::string()
                                                                       : settings.RegistrationAddress});
  }
}

void DeleteHttpProxySettings::Execute() {
  ScopeTrace scope(tracer_, L"HttpProxy::DeleteHttpProxySettings::Execute");
  DeleteAllHttpProxySettings(*tracer_);
}

}  // namespace HttpProxy
