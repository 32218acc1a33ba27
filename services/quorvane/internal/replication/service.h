// The connector's single entry to replication: the rules of the current directory registration, which
// objects have rules, the users a rule covers, and the start and state of replication runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "platform/context.h"
#include "platform/error.h"
#include "quorvane/internal/replication/client/account_server.h"
#include "quorvane/internal/replication/ds/service.h"
#include "quorvane/internal/replication/model/model.h"
#include "quorvane/internal/replication/processor.h"
#include "quorvane/internal/replication/storage/repository.h"
#include "quorvane/internal/storage/tx.h"
#include "skelmar/skelmar.h"

namespace quorvane::replication {

// "registration id expected": objects to match were given without a registration.
extern const platform::Error ErrRegistrationIDExpected;

class Service {
 public:
  virtual ~Service() = default;
  // The current registration's identifier; "directory service registration not found" when it is inactive.
  virtual platform::Result<std::string> ActualRegistrationID(const platform::Context& ctx) = 0;
  virtual platform::Result<void> DeleteRule(const platform::Context& ctx, std::string_view id) = 0;
  virtual platform::Result<model::ReplicationStatus> GetReplicationStatus(const platform::Context& ctx,
                                                                          const boost::uuids::uuid& id) = 0;
  virtual platform::Result<bool> IsReplicationRunning(const platform::Context& ctx,
                                                      const boost::uuids::uuid& id) = 0;
  virtual platform::Result<std::vector<model::MatchResult>> MatchRules(const platform::Context& ctx,
                                                                       const model::MatchRequest& req) = 0;
  // An empty registration identifier means the current registration.
  virtual platform::Result<std::vector<model::Rule>> Rules(const platform::Context& ctx,
                                                           const model::RulesRequest& req) = 0;
  virtual platform::Result<boost::uuids::uuid> StartReplication(
      const platform::Context& ctx, const model::StartReplicationRequest& req) = 0;
  virtual platform::Result<std::string> UpsertRule(const platform::Context& ctx,
                                                   const model::UpsertRuleRequest& req) = 0;
  // All of the requests in one transaction, or none of them.
  virtual platform::Result<void> UpsertRules(const platform::Context& ctx,
                                             const std::vector<model::UpsertRuleRequest>& reqs) = 0;
  // The directory users of a rule, each with the rule's policies.
  virtual platform::Result<std::vector<model::UserInformation>> UsersByRuleID(const platform::Context& ctx,
                                                                              std::string_view id) = 0;
};

struct ServiceConfig {
  std::shared_ptr<skelmar::Skelmar> Logger;  // none: the library's default
  std::shared_ptr<storage::Repository> Repository;
  std::shared_ptr<quorvane::storage::Transacter> Transacter;
  std::shared_ptr<ds::Service> DSService;
  std::shared_ptr<client::AccountServer> AccountServer;
  std::shared_ptr<replication::Processor> Processor;
};

// Fails with "<part> not initialized" for the first missing part.
platform::Result<std::shared_ptr<Service>> New(ServiceConfig config);

}  // namespace quorvane::replication
