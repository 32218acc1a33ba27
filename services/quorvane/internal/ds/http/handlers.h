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

// The directory routes added to the program's router: the registration group mounted at "/ds", GET /search,
// POST /login and PUT /access_policies, every one behind checks (the unit check).
platform::http::Registration Registration(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<Service> svc);

}  // namespace quorvane::ds::http
