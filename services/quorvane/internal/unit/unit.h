// The connector's view of the agent core: the program's unit settings and the one client through which it
// reaches the agent core, the credentials store and the account server (zarn/unit.h). Alone, the client is
// a no-op whose requests fail with zarn::ErrNoAgentCore, so that the program starts without an agent core.
#pragma once

#include "zarn/unit.h"

namespace quorvane::unit {

using Client = zarn::UnitClient;
using Config = zarn::UnitConfig;

}  // namespace quorvane::unit
