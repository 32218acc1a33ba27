// Outgoing transports of the store: where a request really goes (the agent core's current location, or the
// API gateway's address published by the discovery service), optionally with a service-account token.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/http/message.h"
#include "sevrane/idp_token/provider.h"
#include "skelmar/skelmar.h"

namespace keshlin::transport {

// Applied to each outgoing request before it is sent; a failure fails the request unsent.
using ApplyFunc = std::function<platform::Result<void>(platform::http::Request& req)>;

// Builds a transport from an apply function and a base transport (null: the process's default transport).
// The start-up chooses one factory for the process.
using Factory = std::function<std::shared_ptr<platform::http::Transport>(
    ApplyFunc apply, std::shared_ptr<platform::http::Transport> base)>;

// Applies the function, then sends through the base transport.
Factory PlainFactory();

// The factory's transport with an apply function that does nothing.
std::shared_ptr<platform::http::Transport> NewTransport(const Factory& factory,
                                                        std::shared_ptr<platform::http::Transport> base);

// The factory's transport that sets "Authorization: Bearer <token>" from provider on every request; when
// no token comes, the request is not sent: it fails with "Token provider failed to get token: <cause>"
// after a WARN line (logger may be null).
platform::Result<std::shared_ptr<platform::http::Transport>> NewTransportWithTokenProvider(
    const Factory& factory, std::shared_ptr<platform::http::Transport> base,
    std::shared_ptr<sevrane::idp_token::Provider> provider, std::shared_ptr<skelmar::Skelmar> logger);

// The "url" of service in a discovery reply {"services": {name: {"url"}}}: "discovery address not found"
// when it is not listed, a decoding error for a reply of another shape.
platform::Result<std::string> ServiceAddress(std::string_view reply, std::string_view service);

class AddressResolver {
 public:
  virtual ~AddressResolver() = default;
  // An address whose host contains the resolver's service name becomes the address the discovery service
  // publishes for it now (a fresh lookup every time); any other address comes back unchanged.
  virtual platform::Result<std::string> Resolve(std::string_view address) = 0;
};

// A resolver of service through the discovery service at discovery_address (empty: Resolve changes
// nothing); no lookup is made before the first Resolve.
std::shared_ptr<AddressResolver> NewAddressResolver(std::string service, std::string discovery_address);

// The gateway factory: requests to a host containing "gateway" go to the gateway address of the discovery
// service, looked up here at once (its failure is returned) and again after a 502 reply, which is sent
// once more when its body can be sent again. An empty discovery address gives the plain factory.
platform::Result<Factory> NewApigwRoundTripper(std::string discovery_address);

// The agent core's address, asked for on every request addressed to it, within that request's context.
class AgentCoreLocator {
 public:
  virtual ~AgentCoreLocator() = default;
  virtual platform::Result<std::string> GetAddress(const platform::Context& ctx) = 0;
};

// The agent-core factory: requests to a host containing "ovmera" go to the agent core's location.
platform::Result<Factory> NewOvmeraRoundTripper(std::shared_ptr<AgentCoreLocator> ovmera);

}  // namespace keshlin::transport
