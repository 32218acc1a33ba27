// The REST API of the directory service: the registration group (mounted at /ds by the program's router),
// GET /search, POST /login and PUT /access_policies. Handlers decode the JSON requests, call the service and
// choose the status from the error kinds. JSON answers are compact, end in a line break and escape "<", ">"
// and "&" inside strings; error answers carry no body or a plain text.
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

// Fills r with the routes of the registration group, relative to its mount point, and returns it.
std::shared_ptr<platform::http::Router> registrationRoutes(std::shared_ptr<platform::http::Router> r,
                                                           std::shared_ptr<skelmar::Skelmar> l,
                                                           std::shared_ptr<Service> svc);

// The directory routes added to the program's router: the registration group mounted at "/ds", GET /search,
// POST /login and PUT /access_policies, every one behind checks (the unit check).
std::function<void(platform::http::Router&, const std::vector<platform::http::Middleware>&)> Registration(
    std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<Service> svc);

platform::http::Handler newSearchHandler(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<Service> svc);
platform::http::Handler newLoginHandler(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<Service> svc);
platform::http::Handler newUpsertAccessPolicy(std::shared_ptr<skelmar::Skelmar> l,
                                              std::shared_ptr<Service> svc);

// Answers 415 without body to a request with a body whose Content-Type (before any ";", trimmed, lower
// case) is not "application/json"; passes the others to next.
platform::http::Handler JSONOnly(platform::http::Handler next);

// Answers 413 without body when err is the request body's bound (platform::http::ErrBodyTooLarge, from a
// body read with ReadBody), and says whether it did.
bool BodyTooLarge(platform::http::ResponseWriter& w, const platform::Error& err);

// value as the API writes JSON: compact, "<", ">" and "&" escaped, a line break at the end.
std::string EncodeJSON(const std::string& compact);

// Whether text is a UUID in canonical form (8-4-4-4-12 hexadecimal digits).
bool IsUUID(std::string_view text);

}  // namespace quorvane::ds::http
