// Windows integrated authentication of a unit: the current user's NTLM handshake at the agent core's
// identity provider buys the unit's OAuth2 client. A target of its own, so units that do not use it do not
// link the NTLM package.
#pragma once

#include <string>

#include "zarn/client.h"

namespace zarn {

// POSTs to <location>/idp/clients twice: the negotiate message, then the answer to the challenge of the
// 401 reply; the second reply carries {"client_id", "client_secret"}.
class AuthNTLM final : public AuthMethod {
 public:
  Result<OAuth2Client> authPerform(const std::string& location, const ClientOpts& opts) override;
};

}  // namespace zarn
