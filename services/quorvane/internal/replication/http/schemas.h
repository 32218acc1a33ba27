// The JSON documents of the replication REST API and their mapping to the service's records. Every key is
// always written; lists are written as arrays, [] when empty.
#pragma once

#include <string>
#include <vector>

#include "platform/record.h"
#include "quorvane/internal/replication/model/model.h"

namespace quorvane::replication::http {

struct policySchema {
  std::string role_id;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("role_id", &policySchema::role_id));
  }
};

struct policiesSchema {
  std::vector<policySchema> items;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("items", &policiesSchema::items));
  }
};

struct objectSchema {
  std::string id;
  std::string type;
  std::string domain;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("id", &objectSchema::id),
                            platform::Field("type", &objectSchema::type),
                            platform::Field("domain", &objectSchema::domain));
  }
};

struct ruleSchema {
  std::string id;
  objectSchema object;
  policiesSchema policies;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("id", &ruleSchema::id),
                            platform::Field("object", &ruleSchema::object),
                            platform::Field("policies", &ruleSchema::policies));
  }
};

struct upsertRulesSchema {
  std::vector<objectSchema> domain_objects;
  policiesSchema policies;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("domain_objects", &upsertRulesSchema::domain_objects),
                            platform::Field("policies", &upsertRulesSchema::policies));
  }
};

struct matchRulesRequestSchema {
  std::vector<std::string> object_ids;
  std::string registration_id;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("object_ids", &matchRulesRequestSchema::object_ids),
                            platform::Field("registration_id", &matchRulesRequestSchema::registration_id));
  }
};

struct matchRuleSchema {
  std::string object_id;
  policiesSchema policies;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("object_id", &matchRuleSchema::object_id),
                            platform::Field("policies", &matchRuleSchema::policies));
  }
};

struct startReplicationRequestSchema {
  std::vector<std::string> object_ids;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("object_ids", &startReplicationRequestSchema::object_ids));
  }
};

struct processIDSchema {
  std::string id;
  static constexpr auto Fields() { return platform::Fields(platform::Field("id", &processIDSchema::id)); }
};

struct replicationStatusSchema {
  std::string id;
  std::string state;
  std::string info;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("id", &replicationStatusSchema::id),
                            platform::Field("state", &replicationStatusSchema::state),
                            platform::Field("info", &replicationStatusSchema::info));
  }
};

struct userInfoSchema {
  std::string id;
  std::string logon_name;
  std::string first_name;
  std::string last_name;
  std::string email;
  std::string domain;
  policiesSchema policies;
  static constexpr auto Fields() {
    using S = userInfoSchema;
    return platform::Fields(platform::Field("id", &S::id), platform::Field("logon_name", &S::logon_name),
                            platform::Field("first_name", &S::first_name),
                            platform::Field("last_name", &S::last_name), platform::Field("email", &S::email),
                            platform::Field("domain", &S::domain), platform::Field("policies", &S::policies));
  }
};

policiesSchema policiesToSchema(const model::Policies& p);
std::vector<ruleSchema> rulesToSchema(const std::vector<model::Rule>& rules);
std::vector<model::UpsertRuleRequest> upsertRuleRequests(const upsertRulesSchema& s,
                                                         const std::string& registration);
std::vector<matchRuleSchema> matchResultsToSchema(const std::vector<model::MatchResult>& results);
std::vector<userInfoSchema> usersInfoToSchema(const std::vector<model::UserInformation>& users);
replicationStatusSchema replicationStatusToSchema(const model::ReplicationStatus& status);

}  // namespace quorvane::replication::http
