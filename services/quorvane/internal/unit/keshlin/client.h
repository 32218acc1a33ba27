// The credentials-store client of the connector: bind credentials and kept root-CA certificates are
// credentials of the store, read and written through the agent core, which forwards /api/keshlin to it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "quorvane/internal/ds/secrets/client.h"
#include "quorvane/internal/unit/unit.h"
#include "skelmar/skelmar.h"

namespace quorvane::unit::keshlin {

class Client final : public ds::secrets::Client {
 public:
  Client(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<unit::Client> unit)
      : l_(std::move(l)), unit_(std::move(unit)) {}

  platform::Result<void> DeleteCertificate(const platform::Context& ctx, std::string_view id) override;
  platform::Result<std::string> GetCertificate(const platform::Context& ctx, std::string_view id) override;
  platform::Result<ds::secrets::Credentials> GetCredentials(const platform::Context& ctx,
                                                            std::string_view id) override;
  platform::Result<std::string> SaveCertificate(const platform::Context& ctx, std::string_view certificate,
                                                std::string_view description) override;

 private:
  struct Secret {
    std::string identity;
    std::string secret;  // decoded
  };
  platform::Result<Secret> fetch(const platform::Context& ctx, std::string_view id, std::string_view failure);

  std::shared_ptr<skelmar::Skelmar> l_;
  std::shared_ptr<unit::Client> unit_;
};

// Fails with "ovmera client not initialized" without a unit client; without a logger one writing to
// standard output is made.
platform::Result<std::shared_ptr<Client>> New(std::shared_ptr<unit::Client> unit,
                                              std::shared_ptr<skelmar::Skelmar> l);

// "/api/keshlin/v3/credentials".
std::string CredentialsPath();
// The same with id as one more, escaped, path segment. An identifier that is empty or a dot segment would
// name another resource once the path is cleaned, so it is refused.
platform::Result<std::string> CredentialsPath(std::string_view id);

}  // namespace quorvane::unit::keshlin
