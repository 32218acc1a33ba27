/*
 * Fetches and describes the certificate chain of an LDAPS server. The check dials, runs one TLS
 * handshake without sending any LDAP request, and turns the DER strings left in the handshake
 * report into records with names, validity, SANs and fingerprint. A chain that fails verification
 * still yields a report, so a caller can look at it before deciding on trust.
 */
#include "quorvane/internal/ds/ldap/certificates.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "platform/format.h"
#include "platform/text.h"
#include "quorvane/internal/ds/ldap/detail/dial.h"
#include "quorvane/internal/ds/ldap/detail/tls.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "sevrane/cryptox/openssl.h"

namespace quorvane::ds::ldap {

using namespace std::chrono_literals;
using platform::Result;

namespace {

// Returns the first common name, since the search starts after index -1, or an empty string when
// there is none or it does not convert to UTF-8. The explicit length keeps the copy independent of
// a terminating NUL.
std::string CommonName(const X509_NAME* name) {
  const int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

platform::Time TimeOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return {};
  // ASN1_TIME_to_tm gives UTC fields, so timegm is needed; mktime would shift the result by the
  // local time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Collects just the DNS entries; other kinds, such as IP addresses, are skipped. The decoded list
// is owned here, so the names are copied out before it is freed.
std::vector<std::string> DNSNames(X509* cert) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_DNS) continue;
    const ASN1_STRING* s = name->d.dNSName;
    out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<std::size_t>(ASN1_STRING_length(s)));
  }
  GENERAL_NAMES_free(names);
  return out;
}

}  // namespace

std::string Fingerprint(std::string_view der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &n, EVP_sha256(), nullptr) != 1) return {};
  std::string out;
  // The separator goes before each byte but the first: bytes 0A FF become "0A:FF", and 32 bytes
  // give 64 digits and 31 colons, 95 characters.
  for (unsigned int i = 0; i < n; ++i) {
    if (i > 0) out.push_back(':');
    out += platform::Sprintf("%02X", static_cast<unsigned>(digest[i]));
  }
  return out;
}

model::CertificatesInfo CertificateReport(const std::vector<std::string>& certificates_der, bool verified) {
  model::CertificatesInfo info;
  info.Verified = verified;
  for (const auto& der : certificates_der) {
    // d2i_X509 advances the pointer it is given, so it gets a separate one and der stays usable
    // for the fingerprint below.
    const unsigned char* p = sevrane::cryptox::Bytes(der);
    sevrane::cryptox::UniqueX509 cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) continue;
    model::CertificateInfo c;
    c.SubjectCommonName = CommonName(X509_get_subject_name(cert.get()));
    c.IssuerCommonName = CommonName(X509_get_issuer_name(cert.get()));
    c.NotBefore = TimeOf(X509_get0_notBefore(cert.get()));
    c.NotAfter = TimeOf(X509_get0_notAfter(cert.get()));
    c.CertificateAuthority = (X509_get_extension_flags(cert.get()) & EXFLAG_CA) != 0;
    c.SAN = DNSNames(cert.get());
    c.Fingerprint = Fingerprint(der);
    info.Certificates.push_back(std::move(c));
  }
  return info;
}

Result<model::CertificatesInfo> ServerCertificateInfo(const platform::Context& ctx, std::string_view host,
                                                      std::uint16_t port, platform::Duration timeout,
                                                      bool insecure_skip_verify, std::string_view server_name,
                                                      std::string_view root_ca) {
  auto settings = detail::TLSSettingsOf(insecure_skip_verify, std::string(server_name), std::string(root_ca));
  // 0 becomes 120 s, 200 ms becomes 1 s and 5 s stays. The dial and the handshake are each given
  // this limit.
  const platform::Duration limit = timeout == 0ns ? platform::Duration(120s) : std::max<platform::Duration>(timeout, 1s);
  if (port == 0) port = 636;
  auto tcp = detail::DialTLSTransport(ctx, host, port, limit);
  if (!tcp) {
    // Once ctx has ended its error goes back unwrapped, so that a cancelled call does not look
    // like a network failure.
    if (ctx.Done()) return platform::Fail(tcp.error());
    return platform::Fail(NewProtocolError(kResultNetworkError, tcp.error()));
  }
  detail::HandshakeReport report;
  auto tls = detail::Handshake(ctx, std::move(*tcp), settings, limit, &report);
  if (!tls) {
    // The two verification outcomes must be tested before the general error, or a chain that can
    // be reported would end as a network error.
    if (!report.unknown_authority.empty()) return CertificateReport({report.unknown_authority}, false);
    if (report.verification_failed) return CertificateReport(report.presented, false);
    if (ctx.Done()) return platform::Fail(tls.error());
    return platform::Fail(NewProtocolError(kResultNetworkError, tls.error()));
  }
  auto info = CertificateReport(report.presented, report.verified);
  (void)(*tls)->Close();
  return info;
}

}  // namespace quorvane::ds::ldap
