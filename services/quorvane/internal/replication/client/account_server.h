// The account server as a replication run sees it: batches of exported objects, then the end of the run.
#pragma once

#include <vector>

#include <boost/uuid/uuid.hpp>

#include "platform/context.h"
#include "platform/error.h"
#include "quorvane/internal/replication/model/model.h"

namespace quorvane::replication::client {

class AccountServer {
 public:
  virtual ~AccountServer() = default;
  // Delivers one batch of the run.
  virtual platform::Result<void> ExportObjectsInfo(
      const platform::Context& ctx, const boost::uuids::uuid& process_id,
      const std::vector<model::ExportObjectInformation>& objects) = 0;
  // Closes the run: whether it went well, and whether it ended for want of an active registration.
  virtual platform::Result<void> FinalizeExportObjectsInfo(const platform::Context& ctx,
                                                           const boost::uuids::uuid& process_id,
                                                           bool successfully, bool no_registration) = 0;
};

}  // namespace quorvane::replication::client
