#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mavrin/mavrin.h"
#include "ovmera/internal/comm/tls.h"
#include "platform/file.h"
#include "platform/format.h"
#include "sevrane/cryptox/openssl.h"
#include "sevrane/cryptox/pem.h"

namespace ovmera::comm {

namespace {

using sevrane::cryptox::UniqueEVPPKey;
using sevrane::cryptox::UniqueX509;

platform::Result<std::string> readFile(const std::string& path) {
  return platform::ReadFile(path);
}

const platform::Error& errCAOnly() {
  static const platform::Error err = platform::Error::New("this loader is for CA certificates only");
  return err;
}

}  // namespace

platform::Result<std::vector<std::string>> FileTLSCertLoader::LoadCAs() {
  auto ca = readFile(CAFile);
  if (!ca) return platform::Fail(ca.error());
  return std::vector<std::string>{std::move(*ca)};
}

platform::Result<std::string> FileTLSCertLoader::LoadCertificate() {
  return readFile(CertFile);
}
platform::Result<std::string> FileTLSCertLoader::LoadPrivateKey() {
  return readFile(KeyFile);
}

platform::Result<std::vector<std::string>> certBundleLoader::LoadCAs() {
  const log::noopLogger silent;
  const log::Logger& logger = Logger ? *Logger : static_cast<const log::Logger&>(silent);
  std::string path = BundlePath;
  if (path.empty()) {
    path = getDefaultCertBundlePath();
    logger.Debugf("CertBundleLoader: BundlePath not specified, using default path: %s", path);
  }
  auto data = readFile(path);
  if (!data && !path.empty() && platform::Is(data.error(), platform::ErrNotExist)) {
    logger.Warnf("CertBundleLoader: cert_bundle.pem file not found at path: %s. Will fallback to system CA.",
                 path);
    return std::vector<std::string>{};
  }
  if (!data) {
    logger.Errorf("CertBundleLoader: Error reading cert_bundle.pem from %s: %v", path, data.error());
    return platform::Fail(data.error());
  }
  if (data->empty()) {
    logger.Warnf("CertBundleLoader: cert_bundle.pem file at %s is empty. Will fallback to system CA.", path);
    return std::vector<std::string>{};
  }
  std::vector<std::string> certs;
  std::string_view rest = *data;
  while (auto block = sevrane::cryptox::PemDecode(rest, &rest)) {
    if (block->Type != "CERTIFICATE") continue;
    const auto* der = sevrane::cryptox::Bytes(block->Bytes);
    UniqueX509 cert(d2i_X509(nullptr, &der, static_cast<long>(block->Bytes.size())));
    if (!cert || der != sevrane::cryptox::Bytes(block->Bytes) + block->Bytes.size()) {
      logger.Warnf("CertBundleLoader: Skipping invalid certificate: %v",
                   sevrane::cryptox::TakeOpenSSLError("x509: malformed certificate"));
      continue;
    }
    certs.push_back(sevrane::cryptox::PemEncode({.Type = "CERTIFICATE", .Bytes = block->Bytes}));
  }
  if (certs.empty()) {
    logger.Warnf("CertBundleLoader: No valid certificates found in %s. Will fallback to system CA.", path);
    return certs;
  }
  logger.Debugf("CertBundleLoader: Successfully loaded %d certificates from %s", certs.size(), path);
  return certs;
}

platform::Result<std::string> certBundleLoader::LoadCertificate() {
  return platform::Fail(errCAOnly());
}
platform::Result<std::string> certBundleLoader::LoadPrivateKey() {
  return platform::Fail(errCAOnly());
}

CAOnlyAdapter::CAOnlyAdapter(std::shared_ptr<TLSCALoader> caLoader)
    : caLoader_(std::move(caLoader)),
      certPEM_(sevrane::cryptox::PemEncode({.Type = "CERTIFICATE"})),
      keyPEM_(sevrane::cryptox::PemEncode({.Type = "PRIVATE KEY"})) {}

void CAOnlyAdapter::generateMinimalCert() {
  UniqueEVPPKey key(EVP_RSA_gen(2048));
  if (!key) return;
  UniqueX509 cert(X509_new());
  if (!cert) return;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, sevrane::cryptox::Bytes("CA-Only Adapter"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, sevrane::cryptox::Bytes("dummy"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] :
       {std::pair{NID_key_usage, "critical,digitalSignature,keyEncipherment"},
        std::pair{NID_ext_key_usage, "serverAuth"}, std::pair{NID_basic_constraints, "critical,CA:FALSE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) return;
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return;
  unsigned char* der = nullptr;
  const int certLen = i2d_X509(cert.get(), &der);
  if (certLen <= 0) return;
  certPEM_ = sevrane::cryptox::PemEncode(
      {.Type = "CERTIFICATE",
       .Bytes = std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(certLen))});
  OPENSSL_free(der);
  der = nullptr;
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
  if (info == nullptr) return;
  const int keyLen = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (keyLen <= 0) return;
  keyPEM_ = sevrane::cryptox::PemEncode(
      {.Type = "PRIVATE KEY",
       .Bytes = std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(keyLen))});
  OPENSSL_free(der);
}

std::string getDefaultCertBundlePath() {
  auto path = mavrin::Path("Quenlor", "CurlCaCertificates")("data", "cert_bundle.pem");
  return path ? *path : std::string();
}

}  // namespace ovmera::comm
