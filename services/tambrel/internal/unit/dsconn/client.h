// The directory connector as the sign-in core calls it, through the agent core: POST /login checks a
// user's credentials (200 the user's identifier, 422 rejected, 504 the directory did not answer in time; a
// name the directory does not know, 404 but for a missing registration or 400 for the name's format, is
// rejected as a wrong password is), GET /ds/current reads the registered directory. Without the agent core
// every call is ErrConnectorUnavailable and nothing is sent.
#pragma once

#include <memory>

#include "skelmar/skelmar.h"
#include "tambrel/internal/oauth/model/model.h"
#include "tambrel/internal/unit/unit.h"

namespace tambrel::unit::dsconn {

class Client final : public oauth::model::DsClient {
 public:
  Client(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<unit::Client> uc);

  platform::Result<ds::model::RegisteredDS> CurrentRegistration(const platform::Context& ctx) override;
  // The password goes in the request body only; it is never logged.
  platform::Result<std::string> Login(const platform::Context& ctx, std::string_view login,
                                      std::string_view password) override;

 private:
  std::shared_ptr<skelmar::Skelmar> l_;
  std::shared_ptr<unit::Client> json_;  // the agent-core client with the JSON content type
};

// ErrAgentClientEmpty without a client; a null logger is the default one.
platform::Result<std::shared_ptr<Client>> New(std::shared_ptr<skelmar::Skelmar> l,
                                              std::shared_ptr<unit::Client> uc);

}  // namespace tambrel::unit::dsconn
