#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/ovmera_proxy_settings/ovmera_proxy_settings.h"

#include <exception>

#include "common/error.h"
#include "common/text_format.h"
#include "zarn/zarn_error.h"

namespace HttpProxy {
namespace detail {

OvmeraConfigCalls g_ovmera_config_calls;

}  // namespace detail

namespace {

constexpr char kHttpProxyKey[] = "ovmera/env/http-proxy";
constexpr char kHttpsProxyKey[] = "ovmera/env/https-proxy";
constexpr char kNoProxyKey[] = "ovmera/env/no-proxy";
constexpr std::uint32_t kFailureCode = 0xFFFFFFFF;

// RFC 3986 user information: unreserved characters stay, every other byte becomes %XX.
std::string EncodeUserInfo(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

void SetValue(const char* key, const std::string& value) {
  Zarn::ThrowOnError(detail::g_ovmera_config_calls.set_value(key, value.c_str()));
}

void DeleteValue(const char* key) {
  Zarn::ThrowOnError(detail::g_ovmera_config_calls.delete_value(key));
}

// Runs work; a Common::Error becomes the cause of a new error with the text, any other exception is named
// in it: "<text> with error '<what>'". Both with code 0xFFFFFFFF and the operation's site.
template <typename Work>
void RunRewrapped(const Common::ErrorLocation& site, const std::string& text, Work&& work) {
  try {
    work();
  } catch (const Common::Error& cause) {
    Common::Error error = Common::MakeErrorWithText(site, kFailureCode, text.c_str());
    Common::Error::SetCause(error, cause);
    throw error;
  } catch (const std::exception& e) {
    throw Common::MakeErrorWithText(
        site, kFailureCode, Common::Format(text + " with error '{0}'", {std::string(e.what())}).c_str());
  }
}

}  // namespace

std::string MakeOvmeraProxyUrl(const OvmeraHttpProxySettings& settings) {
  std::string url;
  if (!settings.login.empty()) {
    url += EncodeUserInfo(settings.login);
    if (!settings.password.empty()) url += ":" + EncodeUserInfo(settings.password);
    url += "@";
  }
  return url + settings.address + ":" + std::to_string(settings.port);
}

std::string ExclusionHost(const std::string& exclusion) {
  if (!exclusion.empty() && exclusion.front() == '[') {
    const std::size_t close = exclusion.find(']');
    if (close != std::string::npos) return exclusion.substr(0, close + 1);
  }
  return exclusion.substr(0, exclusion.find(':'));
}

void SaveOvmeraHttpProxySettings(const OvmeraHttpProxySettings& settings) {
  RunRewrapped(COMMON_ERROR_SITE, "Failed to save ovmera http proxy settings", [&] {
    if (settings.address.empty()) return;
    const std::string url = MakeOvmeraProxyUrl(settings);
    SetValue(kHttpProxyKey, url);
    SetValue(kHttpsProxyKey, url);
    if (!settings.exclusion.empty()) SetValue(kNoProxyKey, ExclusionHost(settings.exclusion));
  });
}

void DeleteOvmeraHttpProxySettings() {
  RunRewrapped(COMMON_ERROR_SITE, "Failed to delete ovmera http proxy settings", [] {
    DeleteValue(kHttpProxyKey);
    DeleteValue(kHttpsProxyKey);
    DeleteValue(kNoProxyKey);
  });
}

}  // namespace HttpProxy
