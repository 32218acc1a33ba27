#include "quorvane/internal/replication/http/schemas.h"

#include <boost/uuid/uuid_io.hpp>

namespace quorvane::replication::http {

policiesSchema policiesToSchema(const model::Policies& p) {
  policiesSchema out;
  for (const auto& item : p.Items) out.items.push_back({.role_id = item.RoleID});
  return out;
}

std::vector<ruleSchema> rulesToSchema(const std::vector<model::Rule>& rules) {
  std::vector<ruleSchema> out;
  out.reserve(rules.size());
  for (const auto& r : rules) {
    out.push_back(
        {.id = r.ID,
         .object = {.id = r.ObjectID, .type = std::string(model::Code(r.ObjectType)), .domain = r.ObjectFQDN},
         .policies = policiesToSchema(r.Policies)});
  }
  return out;
}

std::vector<model::UpsertRuleRequest> upsertRuleRequests(const upsertRulesSchema& s,
                                                         const std::string& registration) {
  model::Policies policies;
  for (const auto& item : s.policies.items) policies.Items.push_back({.RoleID = item.role_id});
  std::vector<model::UpsertRuleRequest> out;
  out.reserve(s.domain_objects.size());
  for (const auto& o : s.domain_objects) {
    out.push_back({.ObjectID = o.id,
                   .ObjectType = model::DomainObjectTypeFromCode(o.type),
                   .ObjectFQDN = o.domain,
                   .Policies = policies,
                   .RegistrationID = registration});
  }
  return out;
}

std::vector<matchRuleSchema> matchResultsToSchema(const std::vector<model::MatchResult>& results) {
  std::vector<matchRuleSchema> out;
  out.reserve(results.size());
  for (const auto& r : results)
    out.push_back({.object_id = r.ObjectID, .policies = policiesToSchema(r.Policies)});
  return out;
}

std::vector<userInfoSchema> usersInfoToSchema(const std::vector<model::UserInformation>& users) {
  std::vector<userInfoSchema> out;
  out.reserve(users.size());
  for (const auto& u : users) {
    out.push_back({.id = u.ID,
                   .logon_name = u.LogonName,
                   .first_name = u.FirstName,
                   .last_name = u.LastName,
                   .email = u.EMail,
                   .domain = u.FQDN,
                   .policies = policiesToSchema(u.Policies)});
  }
  return out;
}

replicationStatusSchema replicationStatusToSchema(const model::ReplicationStatus& status) {
  std::string state;
  switch (status.State) {
    case model::ReplicationState::kInProgress:
      state = "in_progress";
      break;
    case model::ReplicationState::kSucceeded:
      state = "succeed";
      break;
    case model::ReplicationState::kFailed:
      state = "failed";
      break;
    default:
      state = "unknown";
  }
  return {.id = boost::uuids::to_string(status.ID), .state = std::move(state), .info = status.Info};
}

}  // namespace quorvane::replication::http
