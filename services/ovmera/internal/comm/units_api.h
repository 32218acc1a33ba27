// The unit supervisor as the local API's handlers reach it.
//
//   auto api = SetupRestAPI(*server, comm::NewUnitsAPI(manager), settings, idp, broker, tracing, opts);
#pragma once

#include <memory>

#include "ovmera/internal/comm/api.h"
#include "ovmera/internal/units/manager.h"

namespace ovmera::comm {

// Every operation goes to manager unchanged. UpdateUnit passes the report on as the unit's own: the
// handler has already checked that the caller may speak for that unit.
std::shared_ptr<UnitsAPI> NewUnitsAPI(std::shared_ptr<units::Manager> manager);

}  // namespace ovmera::comm
