// Certificates made on the fly for tests: a CA and leaves it signs, P-256 keys, PEM out.
#pragma once

#include <string>
#include <vector>

namespace platform::http::testing {

struct TestCert {
  std::string cert_pem;
  std::string key_pem;
  std::string der;  // the certificate, DER encoded
};

// A self-signed authority.
TestCert MakeCA(const std::string& common_name);
// A certificate for the DNS names and IP addresses in sans ("localhost", "127.0.0.1"), signed by ca.
TestCert MakeLeaf(const TestCert& ca, const std::string& common_name, const std::vector<std::string>& sans);

}  // namespace platform::http::testing
