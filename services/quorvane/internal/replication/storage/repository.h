// The replication rule repository over the table replication_rules of the connector's database. Every
// operation takes a transaction of the storage layer or none (then the statement commits by itself). Not
// found and already exists are reported through the storage layer's kinds; other failures pass unwrapped.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "quorvane/internal/replication/model/model.h"
#include "quorvane/internal/storage/storage.h"

namespace quorvane::replication::storage {

using quorvane::storage::Tx;

// "not implemented": the upsert of a database without a dialect of its own.
extern const platform::Error ErrNotImplemented;

class Repository {
 public:
  virtual ~Repository() = default;
  // The rule with this identifier, soft-deleted or not; ErrRecordsNotFound when there is none.
  virtual platform::Result<model::Rule> Rule(const platform::Context& ctx, Tx* tx, std::string_view id) = 0;
  // The rules of one registration, live ones only unless asked; the registration may be unregistered.
  virtual platform::Result<std::vector<model::Rule>> Rules(const platform::Context& ctx, Tx* tx,
                                                           const model::RulesRequest& req) = 0;
  virtual platform::Result<std::vector<model::Rule>> SearchRules(const platform::Context& ctx, Tx* tx,
                                                                 const model::SearchRulesRequest& req) = 0;
  // Stamps a live rule deleted; an identifier without a live rule is no error.
  virtual platform::Result<void> SoftDeleteRule(const platform::Context& ctx, Tx* tx,
                                                std::string_view id) = 0;
  // Stores the rule of (object, domain) under a live registration and answers its identifier: a new one, or
  // that of the existing rule, which takes the new type, policies and registration and is live again.
  virtual platform::Result<std::string> UpsertRule(const platform::Context& ctx, Tx* tx,
                                                   const model::UpsertRuleRequest& req) = 0;
};

// The repository for the storage's kind of database: PostgreSQL and SQLite have their own upsert; on any
// other the upsert fails with ErrNotImplemented.
std::shared_ptr<Repository> NewRepository(std::shared_ptr<quorvane::storage::Storage> storage);

// The stored policies document ({"items":[...]}) read back; items keep only their "role_id".
platform::Result<model::Policies> DecodePolicies(std::string_view json);

}  // namespace quorvane::replication::storage
