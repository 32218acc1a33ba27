// The JOSE peer of the toolkit's integration tests; the outside programs themselves are run with the
// helpers of tests/platform_http/peer.h.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "peer.h"

namespace sevrane::peers {

using platform::http::testing::Background;
using platform::http::testing::FreePort;
using platform::http::testing::RunProgram;
using platform::http::testing::TempDir;

// One request to the JOSE peer tests/npm/jose_tool.mjs (see there for the request and reply forms); throws
// when the peer fails.
nlohmann::json Jose(const nlohmann::json& request);

}  // namespace sevrane::peers
