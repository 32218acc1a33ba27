// The REST API of the replication, mounted at /replication by the connector's router behind its checks; the
// handler of each route in handlers.cpp (the server's tests hold this table to the registered routes):
//
//   GET    /replication/rules?ds=     GetRules     the registration's rules (JSON); 404 for an unknown one
//   PUT    /replication/rules         PutRules     stores rules (JSON); 200, 409 for a rule held already, 400
//   POST   /replication/rules/match   MatchRules   which of the objects have rules (JSON); 400
//   DELETE /replication/rules/{id}    DeleteRule   removes rule {id} (a UUID); 204
//   GET    /replication/rules/{id}    UsersByRule  the users of rule {id} (JSON, without a line break); 404
//   POST   /replication/start         Start        starts a run over the objects: {"id"}; 409 while one runs
//   GET    /replication/{id}          Status       the state of run {id} (JSON); 404, 400 for a bad ID
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/http/router.h"
#include "quorvane/internal/replication/service.h"
#include "skelmar/skelmar.h"

namespace quorvane::replication::http {

// Fills r with the routes of the group, relative to its mount point, and returns it.
std::shared_ptr<platform::http::Router> replicationRoutes(std::shared_ptr<platform::http::Router> r,
                                                          std::shared_ptr<skelmar::Skelmar> l,
                                                          std::shared_ptr<Service> svc);

// Mounts the group at "/replication" on the program's router, each route behind the given checks; the shape
// of the HTTP server's route registrations.
platform::http::Registration Registration(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<Service> svc);

}  // namespace quorvane::replication::http
