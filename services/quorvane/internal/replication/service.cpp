/*
 * Turns calls on the replication service into work for the rule repository, the directory service
 * and the run processor, holding nothing of its own but those collaborators. New checks that the
 * required parts are present before it builds the implementation, so the methods dereference them
 * without a check. Rule calls pass no transaction, except the batch upsert, which opens one and
 * hands it to each write. The users of a rule are found by going from the stored rule to the
 * directory, and the state of a run is put together from two questions to the processor.
 */
#include "quorvane/internal/replication/service.h"

#include "platform/format.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/log/attributes.h"

namespace quorvane::replication {

namespace dsm = quorvane::ds::model;
using platform::Errorf;
using platform::Fail;
using platform::Result;

const platform::Error ErrRegistrationIDExpected =
    platform::Error::Derive("registration id ", dsm::ErrExpected);

namespace {

// Answered by UsersByRuleID for a rule that is neither a user nor a group, which is also how a
// stored type code unknown to the repository reads back.
const platform::Error kUnspecifiedType =
    platform::Error::Derive("", dsm::ErrExpected, " unspecified domain object type");

// Only feeds the debug line of MatchRules: {"u1", "g1"} becomes "u1, g1", and an empty list
// becomes an empty string.
std::string Join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

class ServiceImpl final : public Service {
 public:
  explicit ServiceImpl(ServiceConfig c) : c_(std::move(c)) {}

  Result<std::string> ActualRegistrationID(const platform::Context& ctx) override {
    auto reg = PLATFORM_TRY(c_.DSService->LastDS(ctx));
    // LastDS may succeed and still answer a registration that is no longer active, so the flag is
    // checked apart from the call's own failure. Callers see an inactive registration as not
    // found.
    if (!reg.IsActive) {
      c_.Logger->DebugContext(ctx, "actual directory service registration inactive");
      return Fail(Errorf("directory service registration %w", dsm::ErrNotFound));
    }
    return reg.ID;
  }

  Result<std::string> UpsertRule(const platform::Context& ctx, const model::UpsertRuleRequest& req) override {
    return c_.Repository->UpsertRule(ctx, nullptr, req);
  }

  Result<void> UpsertRules(const platform::Context& ctx,
                           const std::vector<model::UpsertRuleRequest>& reqs) override {
    auto tx = PLATFORM_TRY(c_.Transacter->Begin(ctx));
    // Declared after tx and therefore destroyed before it, while the transaction it refers to
    // still exists. It covers the early return in the loop below, where a failed upsert leaves the
    // function before Commit is reached.
    quorvane::storage::RollbackUnlessCommitted guard(*c_.Transacter, *tx, *c_.Logger);
    for (const auto& req : reqs) PLATFORM_TRY(c_.Repository->UpsertRule(ctx, tx.get(), req));
    // The commit's own failure is the caller's result. An empty request list also gets here and
    // commits a transaction without writes.
    return tx->Commit();
  }

  Result<std::vector<model::Rule>> Rules(const platform::Context& ctx,
                                         const model::RulesRequest& req) override {
    // The request is const, so the registration is filled in on a copy. The repository does not
    // read an empty registration as "current": it would compare it literally and find no rules, so
    // it has to be resolved here first.
    model::RulesRequest r = req;
    if (r.RegistrationID.empty()) {
      auto reg = PLATFORM_TRY(c_.DSService->LastDS(ctx));
      if (!reg.IsActive) {
        c_.Logger->DebugContext(ctx, "rules: current directory service registration inactive");
        return Fail(Errorf("directory service registration %w", dsm::ErrNotFound));
      }
      r.RegistrationID = reg.ID;
    }
    return c_.Repository->Rules(ctx, nullptr, r);
  }

  Result<void> DeleteRule(const platform::Context& ctx, std::string_view id) override {
    return c_.Repository->SoftDeleteRule(ctx, nullptr, id);
  }

  Result<std::vector<model::MatchResult>> MatchRules(const platform::Context& ctx,
                                                     const model::MatchRequest& req) override {
    // Both checks must come before the search, because SearchRules drops a filter whose value is
    // empty: without object identifiers it would answer every live rule of the registration, and
    // without a registration it would match objects across all of them. With both empty the answer
    // is an empty list, not an error, since the objects are checked first.
    if (req.ObjectIDs.empty()) return std::vector<model::MatchResult>{};
    if (req.RegistrationID.empty()) return Fail(ErrRegistrationIDExpected);
    auto rules = c_.Repository->SearchRules(
        ctx, nullptr,
        {.RegistrationID = req.RegistrationID, .ObjectIDs = req.ObjectIDs, .WithSoftDeleted = false});
    if (!rules) {
      c_.Logger->DebugContext(ctx, "replication service search rules error", log::Error(rules.error()),
                              "registration_id", req.RegistrationID, "object_ids", Join(req.ObjectIDs),
                              "with_soft_delete", false);
      // Not found means that no object has a rule, which is an ordinary answer here; any other
      // failure goes up wrapped. The debug line above is written in both cases.
      if (platform::Is(rules.error(), dsm::ErrNotFound)) return std::vector<model::MatchResult>{};
      return Fail(Errorf("search rules: %w", rules.error()));
    }
    std::vector<model::MatchResult> out;
    out.reserve(rules->size());
    // Results follow the repository's rows, not the request: an object without a rule is absent,
    // and one with rules in two domains appears twice.
    for (auto& r : *rules)
      out.push_back({.ObjectID = std::move(r.ObjectID), .Policies = std::move(r.Policies)});
    return out;
  }

  Result<std::vector<model::UserInformation>> UsersByRuleID(const platform::Context& ctx,
                                                            std::string_view id) override {
    auto rule = PLATFORM_TRY(c_.Repository->Rule(ctx, nullptr, id));
    std::vector<dsm::UserInformation> users;
    // A user rule gives exactly one user and a group rule gives the users the directory lists for
    // the group, possibly none. A directory failure ends the call without a partial list.
    switch (rule.ObjectType) {
      case model::DomainObjectType::kUser:
        users.push_back(PLATFORM_TRY(c_.DSService->UserByID(ctx, rule.ObjectID)));
        break;
      case model::DomainObjectType::kGroup:
        users = PLATFORM_TRY(c_.DSService->UsersByGroupID(ctx, rule.ObjectID));
        break;
      default:
        return Fail(kUnspecifiedType);
    }
    std::vector<model::UserInformation> out;
    out.reserve(users.size());
    for (auto& u : users) {
      // The directory's fields are moved out because users is discarded afterwards, but the
      // policies are copied: every user of the rule needs the same set, so moving them would leave
      // the second user with none.
      out.push_back({.ID = std::move(u.ID),
                     .LogonName = std::move(u.LogonName),
                     .FirstName = std::move(u.FirstName),
                     .LastName = std::move(u.LastName),
                     .EMail = std::move(u.Email),
                     .FQDN = std::move(u.FQDN),
                     .Disabled = u.Disabled,
                     .Policies = rule.Policies});
    }
    return out;
  }

  Result<boost::uuids::uuid> StartReplication(const platform::Context& ctx,
                                              const model::StartReplicationRequest& req) override {
    return c_.Processor->StartProcess(ctx, {.ObjectIDs = req.ObjectIDs});
  }

  Result<bool> IsReplicationRunning(const platform::Context& ctx, const boost::uuids::uuid& id) override {
    return c_.Processor->IsProcessRunning(ctx, id);
  }

  Result<model::ReplicationStatus> GetReplicationStatus(const platform::Context& ctx,
                                                        const boost::uuids::uuid& id) override {
    // Starts as the answer for a running process; the code below overwrites state and text once
    // the process has stopped.
    model::ReplicationStatus status{
        .ID = id, .State = model::ReplicationState::kInProgress, .Info = "Replication process is running"};
    if (PLATFORM_TRY(c_.Processor->IsProcessRunning(ctx, id))) return status;
    // The result is requested only after the processor says the run is over. If either question
    // fails, the caller gets that error and the prepared status is dropped.
    auto result = PLATFORM_TRY(c_.Processor->GetProcessResult(ctx, id));
    // Success needs both a finished run and an empty error list: a run that finished with one
    // error is reported as failed, and so is one that stopped without finishing.
    if (!result.Finished || !result.Errors.empty()) {
      status.State = model::ReplicationState::kFailed;
      status.Info = "Replication process failed";
    } else {
      status.State = model::ReplicationState::kSucceeded;
      status.Info = "Replication process completed successfully";
    }
    return status;
  }

 private:
  ServiceConfig c_;
};

}  // namespace

Result<std::shared_ptr<Service>> New(ServiceConfig config) {
  const auto missing = [](const char* what) { return Fail(Errorf("%s %w", what, dsm::ErrNotInitialized)); };
  // The order of the checks decides which part is named when several are missing: without a
  // repository and a processor, the error speaks of the repository.
  if (!config.Repository) return missing("repository");
  if (!config.Transacter) return missing("transaction manager");
  if (!config.DSService) return missing("directory service");
  if (!config.AccountServer) return missing("account server client");
  if (!config.Processor) return missing("replication processor");
  // The logger alone may be absent, and it is replaced before the config is moved, so the methods
  // can log without testing for null.
  if (!config.Logger) config.Logger = skelmar::Default();
  return std::make_shared<ServiceImpl>(std::move(config));
}

}  // namespace quorvane::replication
