// The credentials store's HTTP server: one TCP listener bound at construction, the router behind a guard
// that answers a handler's escaping failure with a JSON 500 and keeps the connection, and a count of the
// open connections published as the process variable "<service>_<instance>_Connections".
//
//   auto obs = PLATFORM_TRY(server::NewRouterObservability(root, section));  // spans, HTTP metrics
//   router->Use(obs);
//   auto srv = PLATFORM_TRY(server::New({.ServiceName = "credentials_store", .Address = "127.0.0.1"},
//                                       router, logger));                     // "127.0.0.1:<free port>"
//   return srv->ListenAndServe();                                             // until the listener fails
//
// The routes of the REST API go through the request middleware (middleware.h); the server knows none of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "parvex/parvex.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/router.h"
#include "skelmar/skelmar.h"
#include "tolvik/config/config.h"
#include "tolvik/tolvik.h"

namespace keshlin::http::server {

struct Settings {
  std::string ServiceName;
  std::string InstanceName;
  // "host:port"; without a ":" any free port on that host.
  std::string Address;
  platform::Duration ReadTimeout{0};   // 0: none
  platform::Duration WriteTimeout{0};  // 0: none
  // How long a kept-alive connection may wait for its next request; 0: no limit.
  platform::Duration IdleTimeout{0};
  // TCP keep-alive period of accepted connections; 0 switches keep-alive off.
  platform::Duration KeepAlivePeriod{0};
  // When set and true for a request's head, its handler sees the head before any of its body is read (a
  // token that does not verify is refused without its body).
  std::function<bool(const platform::http::Request& head)> HandlerFirst;
};

class Server {
 public:
  virtual ~Server() = default;
  // The bound address as the listener reports it ("127.0.0.1:40321", "[::]:8080").
  virtual std::string Address() const = 0;
  // Serves until serving fails ("HTTP server terminated: %v"); prints and logs "HTTP server listening on %s"
  // first.
  virtual platform::Result<void> ListenAndServe() = 0;
  // Closes the listener and every connection: ListenAndServe returns.
  virtual void Close() = 0;
};

// Listens at once: "Failed to listen on %s: %v". router must not be null.
platform::Result<std::unique_ptr<Server>> New(const Settings& settings,
                                              std::shared_ptr<platform::http::Router> router,
                                              std::shared_ptr<skelmar::Skelmar> logger);

// The path template of the route the router matched ("/api/credentials_store/v3/credentials/{id:...}"), or
// an empty text.
std::string RouteTemplate(const platform::http::Request& r);

// The router-level observability middleware (span, attributes, HTTP metrics) named by RouteTemplate; fails
// when the HTTP metrics cannot be made or the root is not built.
platform::Result<platform::http::Middleware> NewRouterObservability(const tolvik::TOLVIK& root,
                                                                    const tolvik::config::Config& section);

// The options of the database wrapper from the observability section: the root's logger (queries logged
// when observability.database.logging_enabled), sanitization, the statement black list, then the
// process-wide tracer and meter providers when their database switches are on, and the operation-duration
// buckets when monitoring.database gives any.
std::vector<parvex::Option> GetParvexOptions(const tolvik::TOLVIK& root,
                                             const tolvik::config::Config& section);

}  // namespace keshlin::http::server
