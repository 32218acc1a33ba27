// Random identifiers of records: UUIDs of version 4.
#pragma once

#include <string>

namespace platform {

// A new random UUID in lower-case canonical text ("8-4-4-4-12").
std::string NewUUID();

}  // namespace platform
