// The account server as the sign-in connector calls it, through the agent core: one registration of this
// identity provider's address per start.
#pragma once

#include <memory>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "skelmar/skelmar.h"
#include "tambrel/internal/unit/unit.h"

namespace tambrel::unit::accsrv {

// "/bc/api/account_server/v2/identity-providers/registrations/tambrel".
std::string RegistrationPath();

class Client final {
 public:
  Client(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<unit::Client> uc);

  // PUT {"address": address}: 200 is success whatever the body; another status is logged with its body and
  // fails with "register IDP failed"; without the agent core ErrAccountServerUnavailable.
  platform::Result<void> RegisterIDP(const platform::Context& ctx, std::string_view address);

 private:
  std::shared_ptr<skelmar::Skelmar> l_;
  std::shared_ptr<unit::Client> uc_;
};

// "ovmera client not initialized" (an ErrNotInitialized) without a client; a null logger is the default one.
platform::Result<std::shared_ptr<Client>> New(std::shared_ptr<unit::Client> uc,
                                              std::shared_ptr<skelmar::Skelmar> l);

}  // namespace tambrel::unit::accsrv
