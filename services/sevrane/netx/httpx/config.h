// The TLS settings records of the outbound connections and the listeners, and the loader interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/duration.h"
#include "platform/error.h"
#include "platform/format.h"

namespace sevrane::httpx {

// Gives the client certificate and the root authorities afresh at every connection (and, for listeners,
// at every client hello). Called from concurrent connections.
class TLSCertLoader {
 public:
  virtual ~TLSCertLoader() = default;
  // PEM texts, each of one or more certificates.
  virtual platform::Result<std::vector<std::string>> LoadCAs() = 0;
  virtual platform::Result<std::string> LoadCertificate() = 0;
  virtual platform::Result<std::string> LoadPrivateKey() = 0;
};

// Carried for its users; not consulted here.
class CRLStorage {
 public:
  virtual ~CRLStorage() = default;
  virtual platform::Result<std::string> Load(std::string_view name) = 0;
  virtual platform::Result<void> Save(std::string_view name, std::string_view data) = 0;
};

// Carried for its users; not called here.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Info(std::string_view message) = 0;
  template <class... A>
  void Infof(std::string_view format, const A&... args) {
    Info(platform::Sprintf(format, args...));
  }
};

// TLS protocol version codes.
inline constexpr std::uint16_t kVersionTLS10 = 0x0301;
inline constexpr std::uint16_t kVersionTLS11 = 0x0302;
inline constexpr std::uint16_t kVersionTLS12 = 0x0303;
inline constexpr std::uint16_t kVersionTLS13 = 0x0304;

// The client TLS settings.
struct TLSConfig {
  bool NoVerify = false;       // no chain or name verification; then no pins and no root pool either
  std::string VerifyHost;      // the server name sent and verified; empty: the dialled host
  bool VerifyClient = false;   // carried
  std::string PubkeySha256;    // "+"-separated lower-case hex SHA-256 digests of DER SubjectPublicKeyInfo
  platform::Duration SessionTimeout{};  // carried
  int SessionCacheSize = 0;    // above zero: an LRU client session cache of that many sessions
  bool VerifyCRL = false;      // carried
  std::shared_ptr<CRLStorage> CrlStorage;  // carried
  std::uint16_t MinVersion = 0;  // 0: TLS 1.2
  std::shared_ptr<TLSCertLoader> DynamicCerts;
};

// The listener TLS settings.
struct ServerTLSConfig {
  std::string CertPEM;
  std::string KeyPEM;
  std::shared_ptr<TLSCertLoader> DynamicCerts;
  bool VerifyClient = false;  // with DynamicCerts: clients must present a certificate of its authorities
  std::uint16_t MinVersion = 0;  // 0: TLS 1.2
  std::vector<std::uint16_t> CipherSuites;  // TLS 1.2 suite codes; empty: the library's list
};

}  // namespace sevrane::httpx
