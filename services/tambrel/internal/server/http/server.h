// The sign-in connector's HTTP server: the loopback (or configured) listener, the request middleware, the
// health, discovery and API description routes, then the program's own registrations (the sign-in routes
// and the login page). Serving starts with the readiness report to the agent core.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pavlet/config.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/message.h"
#include "platform/http/router.h"
#include "sevrane/lifecycle/lifecycle.h"
#include "skelmar/skelmar.h"
#include "tambrel/internal/unit/unit.h"
#include "tolvik/config/config.h"
#include "tolvik/tolvik.h"

namespace tambrel::server::http {

// The host the listener takes when the configuration names none.
inline constexpr const char* kDefaultHost = "127.0.0.1";

// Port, Serve (NotifyReady with the bound port first: "cannot notify about the unit readiness: %w") and
// Shutdown (within the shutdown limit when it is set).
using Server = sevrane::lifecycle::Server;

// Adds middleware or routes to the router.
using Registration = std::function<void(platform::http::Router&)>;

struct Settings {
  tolvik::TOLVIK Root;
  tolvik::config::Config Tolvik;
  pavlet::Config HTTP;
  bool Swagger = false;
  // The validated issuer address, for the discovery document.
  std::string Host;
  unit::Config Unit;
  // Applied in order after the common routes.
  std::vector<Registration> Registrations;
  // Makes the base context of each connection's requests from the server's (none: the server's own).
  std::function<platform::Context(const platform::Context& base, const platform::http::ConnInfo& conn)>
      ConnContext;
  // 0: bounded only by Shutdown's context.
  platform::Duration ShutdownTimeout{0};
  std::shared_ptr<skelmar::Skelmar> Logger;  // none: the library's default
};

// "agent core client not initialized"; "port is 0" outside unit mode; the listener's failure.
platform::Result<std::unique_ptr<Server>> New(Settings settings);

// The OpenAPI 2.0 description of the sign-in routes.
const char* SwaggerDocument();

}  // namespace tambrel::server::http
