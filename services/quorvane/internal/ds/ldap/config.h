// The settings of one LDAP connection, as the connectors build them from the registration.
#pragma once

#include <cstdint>
#include <string>

#include "platform/duration.h"
#include "platform/error.h"
#include "quorvane/internal/ds/model/records.h"

namespace quorvane::ds::ldap {

struct Config {
  std::string Host;
  std::uint16_t Port = 0;  // 0: 389, or 636 with UseSSL
  std::string BindDN;
  std::string BindPassword;
  platform::Duration Timeout{};  // connection and request limit; 0: 120 s to connect, 120 s per request
  bool UseSSL = false;           // LDAPS: TLS from the first byte
  bool InsecureSkipVerify = false;
  std::string ServerName;  // verified against the server's certificate and sent as SNI
  std::string RootCA;      // PEM of root CAs: their public keys pinned; trust stays the system roots'

  // Every failure wraps model::ErrExpected: "host %w", "bind domain name %w", "bind password %w", "sni %w".
  platform::Result<void> Validate() const;

  bool operator==(const Config&) const = default;
};

// The connection settings of a registration, as every connector dials it.
Config ConfigFrom(const model::ConnectionConfig& c);

}  // namespace quorvane::ds::ldap
