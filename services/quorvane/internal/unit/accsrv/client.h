// The account-server client of the replication: each batch of exported objects as one request and one
// finalize request per run, carried to the cloud account server by the agent core.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "platform/context.h"
#include "platform/error.h"
#include "quorvane/internal/replication/client/account_server.h"
#include "quorvane/internal/unit/unit.h"
#include "skelmar/skelmar.h"

namespace quorvane::unit::accsrv {

using replication::model::ExportObjectInformation;

// "/bc/api/account_server/v2/directory-service/sync/<process id>".
std::string ExportPath(const boost::uuids::uuid& process);
// ExportPath + "/finalize?successfully=<bool>", with "&noRegistration=true" when noRegistration.
std::string FinalizePath(const boost::uuids::uuid& process, bool successfully, bool noRegistration);

// The JSON array of the records as the account server reads them, in the order given.
std::string EncodeObjects(const std::vector<ExportObjectInformation>& objects);

class Client final : public replication::client::AccountServer {
 public:
  Client(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<unit::Client> unit);

  // Sends one batch; an empty one sends nothing. 404 and 410 mean the run is gone on the account server: the
  // error is then an ErrFatal as well as an ErrUnexpected, and the replication stops.
  platform::Result<void> ExportObjectsInfo(const platform::Context& ctx, const boost::uuids::uuid& process,
                                           const std::vector<ExportObjectInformation>& objects) override;
  // Closes the run on the account server; any status but 200 is an ErrUnexpected.
  platform::Result<void> FinalizeExportObjectsInfo(const platform::Context& ctx, const boost::uuids::uuid& process,
                                                   bool successfully, bool noRegistration) override;

 private:
  std::shared_ptr<skelmar::Skelmar> l_;
  std::shared_ptr<unit::Client> unit_;
  std::shared_ptr<unit::Client> json_;  // unit_ with the JSON content type
};

// Fails with "ovmera client not initialized" (an ErrNotInitialized) without a unit client; without a logger
// one writing to standard output is made.
platform::Result<std::shared_ptr<Client>> New(std::shared_ptr<unit::Client> unit,
                                              std::shared_ptr<skelmar::Skelmar> l);

}  // namespace quorvane::unit::accsrv
