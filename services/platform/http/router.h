// The HTTP router: method and pattern routes, groups with middleware of their own, sub-routers mounted at
// prefixes, URL parameters with optional patterns, and 404 and 405 answers.
//
//   auto r = std::make_shared<Router>();
//   r->Use(metrics);                                  // wraps every matched route, outermost first
//   r->Get("/units/{name}", get_unit);                // one path segment
//   r->Get("/ds/{id:[0-9a-f-]{36}}", get_ds);          // a segment matching an RE2 pattern
//   r->Route("/api/v1", [&](Router& api) {            // a sub-router at a prefix
//     api.With({auth}).Post("/login", login);         // an inline group with its own middleware
//   });
//   server_config.handler = r->AsHandler();
//
// Routes are tried in the order of registration; a route matches when its pattern and its method match
// (a method "*" matches any; HEAD is not GET). A path that matches some route but not its method is answered
// 405 with Allow; a path matching none is answered 404. Middleware runs for matched routes only and sees the
// route's URL parameters and its full pattern (mount prefixes included) in the request's context. A pattern
// segment "*" at the end matches the rest of the path. A pattern that does not parse is a programming error:
// registering it throws std::invalid_argument.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/http/server.h"

namespace platform::http {

using Middleware = std::function<Handler(Handler next)>;

// A route of a router: its method and its full pattern, mount prefixes included.
struct RouteInfo {
  std::string method;   // "GET", or "*" for any
  std::string pattern;  // "/api/v1/units/{name}"
};

// What routing found for a request.
struct RouteContext {
  std::vector<std::pair<std::string, std::string>> params;  // decoded values by name, in pattern order
  std::string pattern;                                      // "/api/v1/units/{name}"
};
inline const ContextKey<std::shared_ptr<RouteContext>> kRouteContext{"http-route"};

// The URL parameter of the matched route, or an empty text.
std::string URLParam(const Request& r, std::string_view name);
// The matched route's full pattern, or an empty text before (or without) a match.
std::string RoutePattern(const Context& ctx);

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  void Use(Middleware mw);
  void Handle(std::string_view method, std::string_view pattern, Handler h);
  void Get(std::string_view pattern, Handler h) { Handle("GET", pattern, std::move(h)); }
  void Head(std::string_view pattern, Handler h) { Handle("HEAD", pattern, std::move(h)); }
  void Post(std::string_view pattern, Handler h) { Handle("POST", pattern, std::move(h)); }
  void Put(std::string_view pattern, Handler h) { Handle("PUT", pattern, std::move(h)); }
  void Patch(std::string_view pattern, Handler h) { Handle("PATCH", pattern, std::move(h)); }
  void Delete(std::string_view pattern, Handler h) { Handle("DELETE", pattern, std::move(h)); }
  void Options(std::string_view pattern, Handler h) { Handle("OPTIONS", pattern, std::move(h)); }

  // An inline group: same prefix, middleware of its own after this router's. fn fills it.
  Router& Group(const std::function<void(Router&)>& fn);
  Router& With(std::vector<Middleware> mws);
  // A new sub-router mounted at prefix; fn fills it.
  Router& Route(std::string_view prefix, const std::function<void(Router&)>& fn);
  // Mounts sub at prefix: paths under prefix are matched against sub's routes with the prefix cut off.
  void Mount(std::string_view prefix, std::shared_ptr<Router> sub);

  // The URL parameters of this router's routes and mounts are matched and kept as sent, still
  // percent-encoded ("a%2Fb" is one segment; the handler decodes it); literal segments still compare with
  // the decoded path. Routers mounted under this one keep their own mode. Applies to every route of this
  // router, its groups' included, whenever it is set.
  void UseEncodedPath();

  void NotFound(Handler h);
  void MethodNotAllowed(Handler h);

  // Every route, its groups' and mounted routers' included, in the order they are tried.
  std::vector<RouteInfo> Routes() const;

  void ServeHTTP(ResponseWriter& w, Request& r);
  // A handler that serves through this router; the router must outlive it.
  Handler AsHandler();

  struct Table;
  struct Scope;

 private:
  Router(std::shared_ptr<Table> table, std::shared_ptr<Scope> scope);

  std::shared_ptr<Table> table_;
  std::shared_ptr<Scope> scope_;
  std::vector<std::unique_ptr<Router>> groups_;
};

// The answers of a router without NotFound and MethodNotAllowed handlers (405 after the router set Allow):
// for such handlers that wrap them, as a program's logging middleware does.
void DefaultNotFound(ResponseWriter& w, Request& r);
void DefaultMethodNotAllowed(ResponseWriter& w, Request& r);

// A route group's registration: adds the group's routes to a program's router, every protected one behind
// checks (such as the program's token check). The program's server applies each registration it is given.
using Registration = std::function<void(Router& router, const std::vector<Middleware>& checks)>;

// A router of its own for a group, every route behind checks, to be mounted under the group's prefix:
//   router.Mount("/replication", fill(NewGroup(checks)));
std::shared_ptr<Router> NewGroup(const std::vector<Middleware>& checks);

}  // namespace platform::http
