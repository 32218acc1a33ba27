// Certificates and key pairs from PEM texts, certificate pools and public-key pins. Private to httpx.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "sevrane/cryptox/openssl.h"

namespace sevrane::httpx {

// Every CERTIFICATE block of pem that parses; blocks that do not parse go to invalid (as DER) when given.
std::vector<cryptox::UniqueX509> ParseCertificates(std::string_view pem, std::vector<std::string>* invalid = nullptr);

// Checks that key_pem holds the private key of the first certificate of cert_pem.
platform::Result<void> CheckKeyPair(std::string_view cert_pem, std::string_view key_pem);

// A pool of every certificate of the texts; *added counts them.
cryptox::UniqueX509Store PoolOf(const std::vector<std::string>& pems, int* added);

// The pin of a certificate (DER): the lower-case hex SHA-256 digest of its DER SubjectPublicKeyInfo.
platform::Result<std::string> PubkeyPin(std::string_view certificate_der);

// pins is a "+"-separated list; it is satisfied when one of its pins is the pin of a certificate of chain.
// Fails with "httpx: peer public key mismatch" otherwise.
platform::Result<void> CheckPins(std::string_view pins, const std::vector<std::string>& chain);

}  // namespace sevrane::httpx
