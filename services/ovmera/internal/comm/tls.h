// The agent core's outbound TLS settings and proxy settings, as the service shell reads them from the
// configuration, and the certificate loaders that give TLS code its PEM texts at every handshake.
//
//   comm::TLSConfig tls{.UseCertBundle = true};                 // cert_bundle.pem at its default path
//   tls.Certs = std::make_shared<comm::FileTLSCertLoader>(key, cert, ca);   // with Mutual: client
//   certificates
//
// Loaders implement the toolkit's httpx::TLSCertLoader; they read afresh at every call, so replaced files
// take effect at the next handshake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ovmera/internal/log/log.h"
#include "platform/error.h"
#include "sevrane/netx/httpx/config.h"

namespace ovmera::comm {

using TLSCertLoader = sevrane::httpx::TLSCertLoader;

struct TLSConfig {
  bool InsecureSkipVerify = false;
  bool Mutual = false;  // Certs gives the client certificate, and its CAs are the only trusted roots
  int SessionCacheSize = 64;
  std::uint16_t MinVersion = 0x0301;  // raised to TLS 1.2 by the connection manager
  std::shared_ptr<TLSCertLoader> Certs;
  bool UseCertBundle = false;
  std::string CertBundlePath;  // empty: the default path
};

// "http-proxy", "https-proxy" and "no-proxy" of the configuration's section "env".
struct ExternalProxy {
  std::string HTTP;
  std::string HTTPS;
  std::string NoProxy;
};

// A loader of trusted authorities only.
class TLSCALoader {
 public:
  virtual ~TLSCALoader() = default;
  virtual platform::Result<std::vector<std::string>> LoadCAs() = 0;
};

// The key, certificate and CA files of the configuration, read at every call.
class FileTLSCertLoader final : public TLSCertLoader {
 public:
  FileTLSCertLoader(std::string keyFile, std::string certFile, std::string caFile)
      : KeyFile(std::move(keyFile)), CertFile(std::move(certFile)), CAFile(std::move(caFile)) {}
  // The CA file's contents as one element (a read error is returned instead).
  platform::Result<std::vector<std::string>> LoadCAs() override;
  platform::Result<std::string> LoadCertificate() override;
  platform::Result<std::string> LoadPrivateKey() override;

  std::string KeyFile;
  std::string CertFile;
  std::string CAFile;
};

// The certificates of a CA bundle file (cert_bundle.pem). A missing, empty or certificate-free file gives
// none and no error (with a warning); another read error is returned. Certificate and key always fail with
// "this loader is for CA certificates only".
class certBundleLoader final : public TLSCertLoader, public TLSCALoader {
 public:
  certBundleLoader(std::string bundlePath, std::shared_ptr<log::Logger> logger)
      : BundlePath(std::move(bundlePath)), Logger(std::move(logger)) {}
  platform::Result<std::vector<std::string>> LoadCAs() override;
  platform::Result<std::string> LoadCertificate() override;
  platform::Result<std::string> LoadPrivateKey() override;

  std::string BundlePath;  // empty: getDefaultCertBundlePath()
  std::shared_ptr<log::Logger> Logger;
};

// A CA-only loader made whole with a throwaway self-signed certificate ("dummy", valid for one hour, RSA
// 2048), offered when a server asks for a client certificate.
class CAOnlyAdapter final : public TLSCertLoader {
 public:
  explicit CAOnlyAdapter(std::shared_ptr<TLSCALoader> caLoader);
  platform::Result<std::vector<std::string>> LoadCAs() override { return caLoader_->LoadCAs(); }
  platform::Result<std::string> LoadCertificate() override { return certPEM_; }
  platform::Result<std::string> LoadPrivateKey() override { return keyPEM_; }
  // Makes the certificate and key; on a failure empty PEM blocks stay in their place.
  void generateMinimalCert();

 private:
  std::shared_ptr<TLSCALoader> caLoader_;
  std::string certPEM_;
  std::string keyPEM_;
};

// A short-lived certificate, key and CA chain from a Vault server (AppRole login, then PKI issue under the
// role "meshnode"), issued at the first call and renewed at any call within 10 seconds of its expiry. The
// lock is held across a renewal, so concurrent handshakes wait for one renewal. A failed renewal keeps the
// old bundle and is tried again at the next call. The secret ID, the token and the issued key never appear
// in errors.
class VaultTLSCertLoader final : public TLSCertLoader {
 public:
  VaultTLSCertLoader(std::string location, std::string roleID, std::string secretID);
  ~VaultTLSCertLoader() override;
  platform::Result<std::vector<std::string>> LoadCAs() override;
  platform::Result<std::string> LoadCertificate() override;
  platform::Result<std::string> LoadPrivateKey() override;

  std::string Location;  // the server's base URL; each request goes to it followed by the path
  std::string RoleID;
  std::string SecretID;
  // The current time; null: the system clock.
  std::function<std::chrono::system_clock::time_point()> Now;

  struct vaultCertBundle;

 private:
  platform::Result<vaultCertBundle> lockBundle();
  platform::Result<void> renewBundle();

  std::mutex mx_;
  std::unique_ptr<vaultCertBundle> bundle_;
};

// cert_bundle.pem in the vendor's data folder of "CurlCaCertificates" (made when missing); empty when the
// folder cannot be had.
std::string getDefaultCertBundlePath();

}  // namespace ovmera::comm
