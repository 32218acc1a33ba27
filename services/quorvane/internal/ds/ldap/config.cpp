/*
 * Checks connection settings before they are used and builds them from a registration's record,
 * without validating them during that conversion.
 */
#include "quorvane/internal/ds/ldap/config.h"

#include "platform/format.h"
#include "quorvane/internal/ds/model/errors.h"

namespace quorvane::ds::ldap {

namespace {

// Returns a view into s, not a copy: " dc1 \n" gives "dc1", and a blank string gives an empty
// view.
std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

platform::Result<void> Config::Validate() const {
  if (TrimSpace(Host).empty()) return platform::Failf("host %w", model::ErrExpected);
  if (BindDN.empty()) return platform::Failf("bind domain name %w", model::ErrExpected);
  if (BindPassword.empty()) return platform::Failf("bind password %w", model::ErrExpected);
  // A server name is needed just when the certificate is verified over TLS. Trimming serves the
  // test; the stored value keeps its spaces.
  if (UseSSL && !InsecureSkipVerify && TrimSpace(ServerName).empty()) {
    return platform::Failf("sni %w", model::ErrExpected);
  }
  return {};
}

Config ConfigFrom(const model::ConnectionConfig& c) {
  Config out;
  out.Host = c.Controller;
  out.Port = c.Port;
  out.BindDN = c.BindDN;
  out.BindPassword = c.BindPassword;
  out.Timeout = c.Timeout;
  out.UseSSL = c.UseSSL;
  out.InsecureSkipVerify = c.InsecureSkipVerify;
  out.ServerName = c.ServerName;
  out.RootCA = c.RootCAData;
  return out;
}

}  // namespace quorvane::ds::ldap
