// The REST routes of the credentials store: the versioned credentials API under a base path for each API
// version, and the public API keyed by tenant UUIDs. Each handler reads its variables, query and body, calls
// one operation of the credential logic and answers its result, or its failure by kind: access check 403,
// bad request 400, not found 404, conflict 409, anything else 500.
//
//   handlers::LogicHandlers h(logic, logger);
//   h.Register("/api/credentials_store", {"v3", "v2", "v1"}, *middleware, router);
//   h.RegisterPublicAPI("/api", {"v1"}, *middleware, router);
//
// Both register on router, which they switch to matching URL parameters as sent (an ID "a%2Fb" is one
// segment and reaches the logic as "a/b").
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keshlin/internal/http/rest/resource.h"
#include "keshlin/internal/http/rest/response.h"
#include "keshlin/internal/http/server/middleware.h"
#include "keshlin/internal/logic/logic.h"
#include "platform/http/router.h"
#include "skelmar/skelmar.h"

namespace keshlin::handlers {

// An internal or external credentials ID as a route variable, percent-escapes included.
inline constexpr std::string_view kIDPattern = R"((?:[0-9a-zA-Z\-_\.\$%]+)(?:@(?:[0-9a-zA-Z\-_!]+)?)?)";

// "1", "t", "T", "TRUE", "true" and "True" are true; anything else is false.
bool ParseFlag(std::string_view text);

class LogicHandlers {
 public:
  // logger may be none.
  LogicHandlers(std::shared_ptr<logic::Keshlin> logic, std::shared_ptr<skelmar::Skelmar> logger);

  // The credentials routes at base + "/" + version, for each version in order.
  void Register(const std::string& base, const std::vector<std::string>& versions,
                const http::server::Middleware& middleware, platform::http::Router& router);
  // Create, read and delete at base + "/" + version + "/credentials"; each version maps to a data version.
  void RegisterPublicAPI(const std::string& base, const std::vector<std::string>& versions,
                         const http::server::Middleware& middleware, platform::http::Router& router);

 private:
  struct Route;
  void bind(const std::string& base, const std::vector<std::string>& versions,
            const http::server::Middleware& middleware, platform::http::Router& router,
            const std::vector<Route>& routes);

  std::shared_ptr<logic::Keshlin> logic_;
  std::shared_ptr<skelmar::Skelmar> logger_;
  std::vector<std::shared_ptr<rest::Resource>> trees_;  // the links the routes serve
};

}  // namespace keshlin::handlers
