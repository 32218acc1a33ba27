// The machine's server-authentication CA certificates from its Windows certificate stores.
#include <windows.h>
#include <wincrypt.h>

#include <cstring>

#include "dezudororo/common/http/include/http/curl_transport.h"

namespace Http::Curl {
namespace {

[[noreturn]] void ThrowWindowsError(const Common::ErrorLocation& location, DWORD windows_error) {
  Common::Error error;
  Common::Error::AddWindowsError(error, location, static_cast<std::int32_t>(windows_error));
  throw error;
}

// The certificate's usage property decides when it has one, else its extension; one with neither is accepted.
bool CertUsageIsServerAuth(PCCERT_CONTEXT certificate, DWORD flags) {
  // No usage of this kind: the property's absence falls back to the extension.
  const auto absent = [&] {
    if (flags == CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG) {
      return CertUsageIsServerAuth(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG);
    }
    return true;
  };
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(certificate, flags, nullptr, &size)) {
    const DWORD error = GetLastError();
    if (error != static_cast<DWORD>(CRYPT_E_NOT_FOUND)) ThrowWindowsError(COMMON_ERROR_SITE, error);
    return absent();
  }
  std::vector<std::uint8_t> buffer(size);
  auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
  SetLastError(0);
  if (!CertGetEnhancedKeyUsage(certificate, flags, usage, &size)) {
    const DWORD error = GetLastError();
    if (error != static_cast<DWORD>(CRYPT_E_NOT_FOUND)) ThrowWindowsError(COMMON_ERROR_SITE, error);
    return true;
  }
  // An empty list with CRYPT_E_NOT_FOUND is the API's answer for "none of this kind" (good for all uses).
  if (usage->cUsageIdentifier == 0 && GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND)) return absent();
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) return true;
  }
  return false;
}

void EnumSystemCACertificatesInStore(const char* store_name, std::vector<Core::SizedBuffer>& list) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, store_name);
  if (store == nullptr) ThrowWindowsError(COMMON_ERROR_SITE, GetLastError());
  PCCERT_CONTEXT certificate = nullptr;
  try {
    while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
      if (certificate->dwCertEncodingType != X509_ASN_ENCODING) continue;
      if (!CertUsageIsServerAuth(certificate, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG)) continue;
      Core::SizedBuffer buffer;
      buffer.size = certificate->cbCertEncoded;
      buffer.data.reset(new std::uint8_t[buffer.size]);
      std::memcpy(buffer.data.get(), certificate->pbCertEncoded, buffer.size);
      list.push_back(std::move(buffer));
    }
  } catch (...) {
    if (certificate != nullptr) CertFreeCertificateContext(certificate);
    CertCloseStore(store, 0);
    throw;
  }
  CertCloseStore(store, 0);
}

}  // namespace

std::vector<Core::SizedBuffer> EnumSystemCACertificates() {
  std::vector<Core::SizedBuffer> list;
  EnumSystemCACertificatesInStore("CA", list);
  EnumSystemCACertificatesInStore("ROOT", list);
  return list;
}

}  // namespace Http::Curl
