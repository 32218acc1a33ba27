// The REST API of the replication, mounted at /replication by the connector's router: the rules, which
// objects have rules, the users of a rule, and the start and state of replication runs.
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
