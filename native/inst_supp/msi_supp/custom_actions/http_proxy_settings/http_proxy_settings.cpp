#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"

#include <windows.h>

#include <vector>

#include "common/error.h"
#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "common/text.h"
#include "common/text_format.h"
#include "dezudororo/common/http/include/http/transport.h"
#include "inst_supp/msi_supp/custom_action/base64_decode.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/ovmera_proxy_settings/ovmera_proxy_settings.h"

namespace HttpProxy {
namespace {

constexpr std::uint32_t kFailureCode = 0xFFFFFFFF;
constexpr char kVerrowLoadFailed[] = "Failed to load http proxy settings for verrow.";

[[noreturn]] void ThrowWithCause(const Common::ErrorLocation& site, const char* text, const Common::Error& cause) {
  Common::Error error = Common::MakeErrorWithText(site, kFailureCode, text);
  Common::Error::SetCause(error, cause);
  throw error;
}

template <typename T>
void ReadVerrowValue(const std::wstring& path, const wchar_t* name, T& out) {
  if (Common::Error error = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, path, name, out, false))
    ThrowWithCause(COMMON_ERROR_SITE, kVerrowLoadFailed, error);
}

// One attempt of the removal: its success line, or its failure line and the error.
template <typename Work>
void TryRemoval(CustomActionFramework::Tracer& tracer, const char* done, const char* failed, Work&& work) {
  try {
    work();
    CustomActionFramework::Trace(tracer, done);
  } catch (const Common::Error& error) {
    CustomActionFramework::Trace(tracer, failed);
    CustomActionFramework::Trace(tracer, error);
  }
}

}  // namespace

bool HttpProxySettings::LoadFromGlobalKey() {
  Http::ProxySettings stored;
  if (!stored.ReadFromRegistry()) return false;
  Address = stored.host;
  Port = stored.port;
  Login = stored.login;
  Password = stored.password;
  return true;
}

bool HttpProxySettings::SaveToGlobalKey() const {
  Http::ProxySettings stored;
  stored.host = Address;
  stored.port = Port;
  stored.login = Login;
  stored.password = Password;
  return stored.SaveToRegistry();
}

bool DeleteGlobalKey() { return Http::ProxySettings::DeleteFromRegistry(); }

HttpProxySettings LoadQuenlorHttpProxySettings() {
  HttpProxySettings settings;
  if (!settings.LoadFromGlobalKey())
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE, kFailureCode, "Failed to load Quenlor http proxy settings.");
  settings.UseForInternalCommunications = ReadUseForInternalCommunications();
  return settings;
}

void SaveQuenlorHttpProxySettings(const HttpProxySettings& settings) {
  if (!settings.SaveToGlobalKey())
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE, kFailureCode, "Failed to save Quenlor http proxy settings.");
  WriteUseForInternalCommunications(settings.UseForInternalCommunications);
}

void DeleteQuenlorHttpProxySettings() {
  if (!DeleteGlobalKey())
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE, kFailureCode,
                                    "Failed to delete Quenlor http proxy settings.");
  DeleteUseForInternalCommunications();
}

bool ReadUseForInternalCommunications() {
  bool exists = false;
  if (Common::Error error =
          Common::IsRegValueExists(HKEY_LOCAL_MACHINE, kSettingsKey, kUseForInternalCommunicationsValue, exists))
    throw error;
  if (!exists) return false;
  unsigned long value = 0;
  if (Common::Error error = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kSettingsKey,
                                                      kUseForInternalCommunicationsValue, value, false))
    throw error;
  return value == 1;
}

void WriteUseForInternalCommunications(bool use) {
  if (Common::Error error = Common::WriteRegValue(HKEY_LOCAL_MACHINE, kSettingsKey,
                                                  kUseForInternalCommunicationsValue,
                                                  static_cast<std::uint32_t>(use ? 1 : 0), false))
    throw error;
}

void DeleteUseForInternalCommunications() {
  if (Common::Error error =
          Common::DeleteRegValueIfExists(HKEY_LOCAL_MACHINE, kSettingsKey, kUseForInternalCommunicationsValue))
    throw error;
}

HttpProxySettings LoadVerrowHttpProxySettings() {
  HttpProxySettings settings;
  unsigned long enabled = 0;
  ReadVerrowValue(kVerrowProxyKey, L"Enabled", enabled);
  if (enabled == 0) return settings;
  std::wstring name;
  ReadVerrowValue(kVerrowProxyKey, L"ServerName", name);
  if (!name.empty()) settings.Address = Core::ConvertToUtf8(name);
  unsigned long port = 0;
  ReadVerrowValue(kVerrowProxyKey, L"ServerPort", port);
  if (port != 0) settings.Port = static_cast<std::uint16_t>(port);
  const std::wstring credentials = std::wstring(kVerrowProxyKey) + L"\\Credentials";
  bool has_credentials = false;
  if (Common::Error error = Common::IsRegKeyExists(HKEY_LOCAL_MACHINE, credentials, has_credentials))
    ThrowWithCause(COMMON_ERROR_SITE, kVerrowLoadFailed, error);
  if (has_credentials) {
    std::wstring login;
    std::wstring password;
    ReadVerrowValue(credentials, L"UserName", login);
    ReadVerrowValue(credentials, L"Password", password);
    if (!login.empty()) settings.Login = Core::ConvertToUtf8(login);
    if (!password.empty()) settings.Password = Core::ConvertToUtf8(password);
  }
  settings.UseForInternalCommunications = false;
  return settings;
}

void DeleteVerrowHttpProxySettings() {
  if (Common::Error error = Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kVerrowProxyKey))
    ThrowWithCause(COMMON_ERROR_SITE, "Failed to delete http proxy settings for verrow.", error);
}

void DeleteAllHttpProxySettings(CustomActionFramework::Tracer& tracer) {
  TryRemoval(tracer, "Quenlor http proxy settings deleted successfully.",
             "Failed to delete Quenlor http proxy settings.", DeleteQuenlorHttpProxySettings);
  TryRemoval(tracer, "Verrow http proxy settings deleted successfully.",
             "Failed to delete verrow http proxy settings.", DeleteVerrowHttpProxySettings);
  TryRemoval(tracer, "Ovmera http proxy settings deleted successfully.",
             "Failed to delete Ovmera http proxy settings.", DeleteOvmeraHttpProxySettings);
}

std::string DecodeBase64Password(const std::wstring& text) {
  // The alphabet is ASCII, so the UTF-8 form decodes as the wide text does: other characters are invalid.
  std::vector<std::uint8_t> bytes((text.size() * 3 + 6) / 4);
  const std::uint8_t* end = CustomAction::Base64DecodeRange(bytes.data(), text.data(), text.data() + text.size(),
                                                            CustomAction::kBase64DecodeTable);
  if (end == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.data()));
}

}  // namespace HttpProxy
