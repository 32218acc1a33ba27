// Public-key pins of root-CA certificates: what the LDAPS connections and the server-certificate check hand
// to their TLS handshake in place of a certificate pool.
//
// A pin is the SHA-256 of a certificate's public key in DER SubjectPublicKeyInfo form, as 64 lower-case hex
// digits. Only the pins are kept, in the order added, duplicates included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cryptox {

class CertPool {
 public:
  // Adds the pin of every "CERTIFICATE" block without headers whose certificate parses; other blocks, and
  // blocks that do not decode or parse, are skipped. True when this call added at least one pin.
  bool AppendCertsFromPEM(std::string_view pem);
  // The pins joined by "+"; empty for an empty pool.
  std::string GetPubkeySha256() const;
  const std::vector<std::string>& Pins() const { return pins_; }

 private:
  std::vector<std::string> pins_;
};

inline CertPool NewCertPool() { return CertPool{}; }

// The DER bodies of the "CERTIFICATE" blocks without headers of pem, in order (whether they parse or not).
std::vector<std::string> CertificateBlocks(std::string_view pem);

}  // namespace quorvane::cryptox
