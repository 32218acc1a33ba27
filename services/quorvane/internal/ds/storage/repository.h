// The registration repository as the directory service uses it: the table of directory registrations,
// whose newest row is the current registration, and the access policies of replicated objects. Every
// operation takes a transaction of the storage layer or none (then each statement commits by itself).
#pragma once

#include "platform/context.h"
#include "platform/error.h"
#include "quorvane/internal/ds/model/records.h"
#include "quorvane/internal/storage/tx.h"

namespace quorvane::ds::storage {

class Repository {
 public:
  virtual ~Repository() = default;

  // The newest registration, deleted or not; an error that is ErrNotFound when there is none.
  virtual platform::Result<model::RegisteredDS> LastDS(const platform::Context& ctx,
                                                       quorvane::storage::Tx* tx) = 0;
  // Stamps the newest registration deleted; ErrNotFound when there is none or it already is.
  virtual platform::Result<void> MarkAsDeletedLastDS(const platform::Context& ctx,
                                                     quorvane::storage::Tx* tx) = 0;
  virtual platform::Result<model::RegisteredDS> Registration(const platform::Context& ctx,
                                                             quorvane::storage::Tx* tx,
                                                             std::string_view id) = 0;
  virtual platform::Result<void> SaveDS(const platform::Context& ctx, quorvane::storage::Tx* tx,
                                        const model::SaveDSRequest& req) = 0;
  virtual platform::Result<void> UpdateDS(const platform::Context& ctx, quorvane::storage::Tx* tx,
                                          const model::UpdateDSRegistrationRequest& req) = 0;
  // Replaces the policies of every replication rule of the object; ErrNotFound when it has none.
  virtual platform::Result<void> UpsertPolicies(const platform::Context& ctx, quorvane::storage::Tx* tx,
                                                const model::AccessPolicy& policy) = 0;
};

}  // namespace quorvane::ds::storage
