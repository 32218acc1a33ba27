// The records that the replication packages share: rules with their policies, the requests of the rule
// repository and service, run states, and the objects handed to the export.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "platform/error.h"
#include "platform/time.h"
#include "quorvane/internal/ds/model/ds.h"

namespace quorvane::replication::model {

// The same type as the directory layer's: Code() gives the stored and REST text form.
using DomainObjectType = ::quorvane::ds::model::DomainObjectType;
using ::quorvane::ds::model::Code;
using ::quorvane::ds::model::String;

// "user" and "group" give their types; every other text, letter case included, is unspecified.
DomainObjectType DomainObjectTypeFromCode(std::string_view code);

enum class ReplicationState : int {
  kInProgress = 0,
  kSucceeded = 1,
  kFailed = 2,
};

// "unexpected domain object type": a rule's type is neither user nor group.
extern const platform::Error ErrUnexpectedDomainObjectType;

struct Policy {
  std::string RoleID;
  bool operator==(const Policy&) const = default;
};

struct Policies {
  std::vector<Policy> Items;
  bool operator==(const Policies&) const = default;
};

struct Rule {
  std::string ID;  // the rule's external identifier (UUID text)
  std::string ObjectID;
  DomainObjectType ObjectType = DomainObjectType::kUnspecified;
  std::string ObjectFQDN;
  model::Policies Policies;
  platform::Time DeletedAt{};  // zero while live
  bool IsActive = false;
};

struct UpsertRuleRequest {
  std::string ObjectID;
  DomainObjectType ObjectType = DomainObjectType::kUnspecified;
  std::string ObjectFQDN;
  model::Policies Policies;
  std::string RegistrationID;  // the external identifier of the owning registration
};

struct RulesRequest {
  std::string RegistrationID;
  bool WithSoftDeleted = false;
};

struct SearchRulesRequest {
  std::string RegistrationID;          // empty: any registration
  std::vector<std::string> ObjectIDs;  // empty: any object
  bool WithSoftDeleted = false;
  DomainObjectType ObjectsWithType = DomainObjectType::kUnspecified;  // unspecified: any type
};

struct MatchRequest {
  std::string RegistrationID;
  std::vector<std::string> ObjectIDs;
};

struct MatchResult {
  std::string ObjectID;
  model::Policies Policies;
};

struct StartReplicationRequest {
  std::vector<std::string> ObjectIDs;
};

struct ReplicationStatus {
  boost::uuids::uuid ID{};
  ReplicationState State = ReplicationState::kInProgress;
  std::string Info;
};

struct UserInformation {
  std::string ID;
  std::string LogonName;
  std::string FirstName;
  std::string LastName;
  std::string EMail;
  std::string FQDN;
  bool Disabled = false;
  model::Policies Policies;
  std::string ParentID;  // filled by the replication run only
};

struct GroupInformation {
  std::string ID;
  std::string GroupName;
};

// One object handed to the export.
struct ExportObjectInformation : GroupInformation, UserInformation {
  bool UserReplicationRule = false;
  DomainObjectType Type = DomainObjectType::kUnspecified;
};

}  // namespace quorvane::replication::model
