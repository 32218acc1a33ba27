// Tests' own system roots: for the object's life SSL_CERT_FILE names the given bundle (the file that
// OpenSSL's default paths read for the system roots), and the process-wide root pool is read again from it.
//
//   sevrane::httpx::httpxtest::ScopedRootsFile roots(pki + "/ca.pem");
//   ... connections made now trust the test CA as a system root ...
#pragma once

#include <openssl/x509.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "sevrane/netx/httpx/root_pool.h"

namespace sevrane::httpx::httpxtest {

class ScopedRootsFile {
 public:
  explicit ScopedRootsFile(const std::string& bundle) {
    if (const char* was = std::getenv(Variable())) was_ = was;
    ::setenv(Variable(), bundle.c_str(), 1);
    ResetRootCAPool();
  }
  ~ScopedRootsFile() {
    if (was_)
      ::setenv(Variable(), was_->c_str(), 1);
    else
      ::unsetenv(Variable());
    ResetRootCAPool();
  }
  ScopedRootsFile(const ScopedRootsFile&) = delete;
  ScopedRootsFile& operator=(const ScopedRootsFile&) = delete;

 private:
  static const char* Variable() { return X509_get_default_cert_file_env(); }
  std::optional<std::string> was_;
};

}  // namespace sevrane::httpx::httpxtest
