#include "quorvane/internal/ds/ldap/detail/tls.h"

#include <unistd.h>

#include "platform/format.h"
#include "quorvane/internal/cryptox/cert_pool.h"

namespace quorvane::ds::ldap::detail {

TLSSettings TLSSettingsOf(bool insecure_skip_verify, std::string server_name, std::string root_ca) {
  TLSSettings s;
  s.NoVerify = insecure_skip_verify;
  s.VerifyHost = std::move(server_name);
  auto pool = cryptox::NewCertPool();
  pool.AppendCertsFromPEM(root_ca);
  s.PubkeySha256 = pool.GetPubkeySha256();
  s.RootCA = std::move(root_ca);
  return s;
}

platform::Result<std::unique_ptr<DuplexStream>> Handshake(const platform::Context&, int fd, const TLSSettings&,
                                                          platform::Duration, HandshakeReport*) {
  ::close(fd);
  return platform::Failf("tls: handshake not available");
}

}  // namespace quorvane::ds::ldap::detail
