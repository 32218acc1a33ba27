// Reports of the certificates a directory server presents in a TLS handshake (the certificate check of a
// registration), with SHA-256 fingerprints of the certificates' DER.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "quorvane/internal/ds/model/records.h"

namespace quorvane::ds::ldap {

// Connects to host:port (0: 636) within timeout (0: 120 s, at least 1 s), runs the TLS handshake of LDAPS and
// reports the server's certificates. A chain that leads to no trusted root reports the one certificate it
// stopped at, other verification failures every presented certificate, both with Verified false; any
// other failure (a pin mismatch included) is a network error.
platform::Result<model::CertificatesInfo> ServerCertificateInfo(const platform::Context& ctx, std::string_view host,
                                                                std::uint16_t port, platform::Duration timeout,
                                                                bool insecure_skip_verify,
                                                                std::string_view server_name,
                                                                std::string_view root_ca);

// The report of DER certificates (those that do not parse are left out).
model::CertificatesInfo CertificateReport(const std::vector<std::string>& certificates_der, bool verified);

// "AB:CD:..." from the SHA-256 of der: 32 upper-case pairs.
std::string Fingerprint(std::string_view der);

}  // namespace quorvane::ds::ldap
