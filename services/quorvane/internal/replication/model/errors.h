// Sentinel errors over the connector's base kinds, safe to define at namespace scope in any translation unit.
#pragma once

#include <string>

#include "platform/error.h"

namespace quorvane::replication::model {

// "<prefix><base's text><suffix>" wrapping base. The base is read only when the error is used, so it may be
// a sentinel of another translation unit that is not made yet.
platform::Error Around(std::string prefix, const platform::Error* base, std::string suffix = {});

}  // namespace quorvane::replication::model
