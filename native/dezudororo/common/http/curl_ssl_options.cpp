// Options shared by a group of transports: TLS verification and CA data, the time-out, redirects and the
// registry's proxy.
#include <windows.h>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>

#include "common/assert.h"
#include "common/format_buffer.h"
#include "common/messages.h"
#include "common/registry/helpers.h"
#include "common/text.h"
#include "curl_log.h"

namespace Http {
namespace {

constexpr wchar_t kCurlOptionsKey[] = L"SOFTWARE\\Quenlor\\Tollvanis\\Settings\\CurlOptions";

bool ReadText(const wchar_t* key, const wchar_t* name, std::string& out) {
  std::wstring value;
  if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, name, value, false) || value.empty()) return false;
  Common::EncodeUtf8(out, value.c_str(), value.size());
  return true;
}

bool ReadNumber(const wchar_t* key, const wchar_t* name, unsigned long& out) {
  return !Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, name, out, false);
}

}  // namespace

bool ProxySettings::ReadFromRegistry() {
  unsigned long enabled = 0;
  if (!ReadNumber(kProxySettingsKey, L"Enabled", enabled) || enabled == 0) {
    Common::TraceMessage(1, 0, 0, L"HTTP proxy is disabled by Quenlor settings");
    return false;
  }
  Common::TraceMessage(1, 0, 0, L"HTTP proxy is enabled by Quenlor settings");
  ReadText(kProxySettingsKey, L"Host", host);
  unsigned long number = 0;
  if (ReadNumber(kProxySettingsKey, L"Port", number) && number != 0)
    port = static_cast<std::uint16_t>(number & 0xFFFF);
  char line[4096];
  Common::FormatBuffer(line, sizeof(line), "Quenlor provided HTTP proxy settings %s:%d", host.c_str(),
                       static_cast<int>(port));
  Common::TraceMessage(1, 0, 0, Common::Utf8ToWide(line).c_str());
  ReadText(kProxySettingsKey, L"Login", login);
  ReadText(kProxySettingsKey, L"Password", password);
  return !host.empty() && port != 0;
}

std::string GetCACertificatesLocation() {
  std::wstring value;
  if (Common::Error cause = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kCurlOptionsKey, L"CACertificatesLocation",
                                                      value, false)) {
    Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Curl::kCaLocationErrorCode,
                                                       Common::GetMessageText(Common::Msg::HttpCaLocationUnreadable));
    Common::Error::SetCause(error, cause);
    Common::TraceError(3, error);
    return {};
  }
  Common::TraceMessage(2, Curl::kModuleNumber, Curl::kCaLocationMessageCode,
                       (L"Curl CA certificates location: '" + value + L"'").c_str());
  return Common::WideToUtf8(value);
}

namespace Curl {
namespace {

struct CaDataEntry {
  std::vector<Core::SizedBuffer> certificates;
  void PopulateX509Store(X509_STORE* store) const;
};

Common::Error OpenSslError(const Common::ErrorLocation& location) {
  char text[1024] = "?";
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  return Common::MakeErrorWithText(location, kOpenSslErrorCode, (std::string("SSL: ") + text).c_str());
}

void CaDataEntry::PopulateX509Store(X509_STORE* store) const {
  for (const Core::SizedBuffer& buffer : certificates) {
    BIO* bio = BIO_new_mem_buf(buffer.data.get(), static_cast<int>(buffer.size));
    X509* certificate = bio != nullptr ? d2i_X509_bio(bio, nullptr) : nullptr;
    BIO_free(bio);
    if (certificate == nullptr) throw OpenSslError(COMMON_ERROR_SITE);
    if (X509_STORE_add_cert(store, certificate) != 1) {
      const unsigned long last = ERR_peek_last_error();
      if (ERR_GET_LIB(last) == ERR_LIB_X509 && ERR_GET_REASON(last) == X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        ERR_clear_error();
      } else {
        X509_free(certificate);
        throw OpenSslError(COMMON_ERROR_SITE);
      }
    }
    X509_free(certificate);
  }
}

// The CA data of every living options object, by its address.
struct CaDataContext {
  std::map<const GlobalOptions*, std::shared_ptr<CaDataEntry>> entries;
};

std::mutex g_context_mutex;
CaDataContext* g_context = nullptr;
std::size_t g_options_count = 0;

CURLcode SslContextCallback(CURL*, void* ssl_context, void* options) {
  std::shared_ptr<CaDataEntry> entry;
  {
    std::lock_guard lock(g_context_mutex);
    if (g_context != nullptr) {
      auto found = g_context->entries.find(static_cast<const GlobalOptions*>(options));
      if (found != g_context->entries.end()) entry = found->second;
    }
  }
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  if (entry && store != nullptr) {
    try {
      entry->PopulateX509Store(store);
      return CURLE_OK;
    } catch (const Common::Error& error) {
      std::string text;
      const Common::WideString chain = Common::FormatErrorChain(error);
      Common::EncodeUtf8(text, chain.c_str(), chain.size());
      CurlDetails::Log("curl", CurlDetails::kErrorLevel, "ssl_ctx_callback", "== ssl_ctx_callback: %s", text.c_str());
      return CURLE_ABORTED_BY_CALLBACK;
    }
  }
  CurlDetails::Log("curl", CurlDetails::kErrorLevel, "ssl_ctx_callback", "== ssl_ctx_callback: %s", "not ready");
  return CURLE_ABORTED_BY_CALLBACK;
}

}  // namespace

GlobalOptions::GlobalOptions() {
  std::lock_guard lock(g_context_mutex);
  if (g_options_count++ == 0) g_context = new CaDataContext();
}

GlobalOptions::~GlobalOptions() {
  std::lock_guard lock(g_context_mutex);
  if (--g_options_count == 0) {
    delete g_context;
    g_context = nullptr;
  } else if (g_context != nullptr) {
    g_context->entries.erase(this);
  }
}

void GlobalOptions::SetProxy(const ProxySettings& settings) {
  proxy_ = settings.host.empty() ? std::string() : settings.host + ":" + std::to_string(settings.port);
  proxy_user_ = settings.login;
  proxy_password_ = settings.password;
}

void GlobalOptions::SetCaDataProvider(CaDataProvider provider) {
  ca_state_.exchange(provider ? 0 : -1);
  std::lock_guard lock(section_);
  provider_ = std::move(provider);
}

void GlobalOptions::LoadDefaults() {
  SetCaBundlePath(GetCACertificatesLocation());
  unsigned long value = 0;
  verify_host_ = ReadNumber(kCurlOptionsKey, L"VerifyHost", value) ? (value != 0 ? 1 : 0) : 1;
  verify_peer_ = ReadNumber(kCurlOptionsKey, L"VerifyPeer", value) ? static_cast<std::int32_t>(value) : 1;
  ProxySettings proxy;
  if (proxy.ReadFromRegistry()) SetProxy(proxy);
}

void GlobalOptions::ApplySslOptions(CURL* handle) {
  std::int32_t state = ca_state_.load();
  if (state == 0) {
    std::lock_guard lock(section_);
    if (ca_state_.load() == 0) {
      auto entry = std::make_shared<CaDataEntry>();
      entry->certificates = provider_();
      {
        std::lock_guard context_lock(g_context_mutex);
        if (g_context != nullptr) g_context->entries[this] = entry;
      }
      ca_state_.store(1);
    }
  }
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, static_cast<long>(verify_peer_));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verify_host_ != 0 ? 2L : 0L);
  if (state == 0 || state == 1) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
  } else if (!ca_bundle_path_.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_bundle_path_.c_str());
  }
  if (!pinned_public_key_.empty()) curl_easy_setopt(handle, CURLOPT_PINNEDPUBLICKEY, pinned_public_key_.c_str());
}

void GlobalOptions::Apply(CURL* handle) {
  ApplySslOptions(handle);
  if (timeout_ != 0) curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeout_));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  if (!proxy_.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy_.c_str());
    // libcurl copies the texts.
    const std::string user = proxy_user_.empty() ? std::string() : Escape(handle, proxy_user_);
    const std::string password = proxy_password_.empty() ? std::string() : Escape(handle, proxy_password_);
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, user.empty() ? nullptr : user.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, password.empty() ? nullptr : password.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  }
}

}  // namespace Curl
}  // namespace Http
