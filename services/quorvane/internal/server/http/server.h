// The connector's REST API server: one TCP listener, plain or TLS, the router with its middleware and route
// table, and the unit check that lets only callers with the role "auth-unit" in when the program runs as a
// unit. The route groups come from registrations, so the server knows nothing of their handlers.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "pavlet/config.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/router.h"
#include "quorvane/internal/unit/unit.h"
#include "sevrane/lifecycle/lifecycle.h"
#include "skelmar/skelmar.h"
#include "tolvik/config/config.h"
#include "tolvik/tolvik.h"

namespace quorvane::server::http {

// The role a caller's token must hold for the protected routes.
inline constexpr const char* kUnitRole = "auth-unit";
// The host the listener takes when the configuration names none.
inline constexpr const char* kDefaultHost = "127.0.0.1";

// Port, Serve (readiness reported to the agent core first, then serving until Shutdown) and Shutdown (within
// the shutdown limit when it is set).
using Server = sevrane::lifecycle::Server;

// Adds a route group to the router; every protected route gets the middleware list (the unit check).
using Registration = platform::http::Registration;

struct Settings {
  tolvik::TOLVIK Root;
  tolvik::config::Config Tolvik;
  pavlet::Config HTTP;
  bool Swagger = false;
  // 0: bounded only by Shutdown's context.
  platform::Duration ShutdownTimeout{0};
  Registration DS;
  Registration Replication;  // may be empty
  unit::Config Unit;
  std::shared_ptr<skelmar::Skelmar> Logger;  // none: the library's default
};

// Opens the listener; nothing is reported to the agent core yet.
platform::Result<std::unique_ptr<Server>> New(Settings settings);

// The router that New serves: the middleware, the health and documentation routes and the registrations'
// route groups.
std::shared_ptr<platform::http::Router> NewRouter(const Settings& settings);

// The check of the protected routes: 401 when the token does not verify, 403 when no policy has kUnitRole.
platform::http::Middleware UnitCheck(std::shared_ptr<unit::Client> client);

// Removes one trailing slash from the request path ("/healthz/" is routed as "/healthz").
platform::http::Handler StripSlash(platform::http::Handler next);

// The Swagger 2.0 description of the routes.
const char* SwaggerDocument();

}  // namespace quorvane::server::http
