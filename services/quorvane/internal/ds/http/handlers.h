// The REST API of the directory service, every route behind the program's checks (the unit check); the
// handler of each route in handlers.cpp (the server's tests hold this table to the registered routes):
//
//   POST   /ds                       Register               a registration (JSON); 201, 409 for its domain
//                                                           registered already, 400 for a bad document or root CA
//   POST   /ds/probe                 Probe                  tries a registration's settings; 200, 400 refused
//   POST   /ds/ldap/cert_info        CertInfo               the server's certificates (JSON); 400 unreachable
//   PATCH  /ds/{id}                  Patch                  changes registration {id} (a UUID); 200, 404, 400
//   GET    /ds/current               GetCurrent             the active registration (JSON); 404 without one
//   DELETE /ds/current               DeleteCurrent          ends it; 204, also without one
//   GET    /ds/groups/{id}/members   Members                the group's members (JSON, [] for an unknown group)
//   GET    /search?q=&exact_match=   newSearchHandler       the objects that match q (JSON); 400 for a bad q
//   POST   /login                    newLoginHandler        a user's sign-in (JSON); 404, 422, 400, 504 refused
//   PUT    /access_policies          newUpsertAccessPolicy  stores a policy; 200, 400 for an unknown role
//
// The POST, PATCH and PUT routes take JSON bodies only (rest::JSONOnly). A search or members list over the
// server's size limit is answered 409; every route but /ds/current and /access_policies answers 503 while the
// service holds too many abandoned tasks. Handlers decode the JSON requests, call the service and choose the
// status from the error kinds. JSON answers are compact, end in a line break and escape "<", ">" and "&" inside
// strings; error answers carry no body or a plain text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/router.h"
#include "quorvane/internal/ds/service.h"
#include "skelmar/skelmar.h"

namespace quorvane::ds::http {

// The directory routes added to the program's router: the registration group mounted at "/ds", GET /search,
// POST /login and PUT /access_policies, every one behind checks (the unit check).
platform::http::Registration Registration(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<Service> svc);

}  // namespace quorvane::ds::http
