// Registration of the store at the API gateway's discovery service: its public URL prefixes, its own
// address, and an OAuth2 client registered for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "keshlin/internal/env/sections.h"
#include "platform/context.h"
#include "platform/error.h"
#include "skelmar/skelmar.h"

namespace keshlin::discovery {

// Every field is always written; empty lists as null.
struct RegistrationMessage {
  std::string Service;                           // "service"
  std::vector<std::string> Frontend;             // "frontend"
  std::string Backend;                           // "backend"
  std::vector<std::string> PassThrough;          // "pass_through"
  std::vector<std::string> DisableCacheControl;  // "disable_cache_control"
  std::string TrimPrefix;                        // "trim_prefix"
  bool HmacSupported = false;                    // "hmac_supported"
  bool RegisterOAuth2Client = false;             // "register_oauth2_client"

  std::string JSON() const;
  // "{Service:... Frontend:[...] ...}", as the debug line shows it.
  std::string String() const;
};

struct ClientInfo {
  std::string ClientID;      // "client_id"
  std::string ClientSecret;  // "client_secret"
};

// The discovery service's reply {"client_id", "client_secret"}.
platform::Result<ClientInfo> ParseClientInfo(std::string_view body);

class Client {
 public:
  virtual ~Client() = default;
  // Needs a service and a backend ("Invalid service registration args: ..."); failures are wrapped as
  // "Failed to register service: %v" and come from the last of the attempts.
  virtual platform::Result<ClientInfo> RegisterService(const platform::Context& ctx,
                                                       const RegistrationMessage& message) = 0;
};

// The provider must be "apigw"; the timeout (a duration text, empty or zero: 1 ms) is the pause between
// the retries + 1 attempts. logger may be null.
platform::Result<std::shared_ptr<Client>> NewDiscoveryClient(const env::DiscoveryConfig& config,
                                                             std::shared_ptr<skelmar::Skelmar> logger);

}  // namespace keshlin::discovery
