// The sign-in connector's view of the agent core: the program's unit settings and the one client through
// which it reaches the directory connector and the account server (zarn/unit.h). Alone, the client sends
// nothing: its requests fail with zarn::ErrNoAgentCore, which the clients above turn into their
// "unavailable" errors.
#pragma once

#include "platform/error.h"
#include "zarn/unit.h"

namespace tambrel::unit {

extern const platform::Error ErrAgentClientEmpty;          // "ovmera client empty", an ErrEmpty
extern const platform::Error ErrAccountServerUnavailable;  // "accsrv is unavailable", an ErrUnavailable

using Client = zarn::UnitClient;
using Config = zarn::UnitConfig;

}  // namespace tambrel::unit
