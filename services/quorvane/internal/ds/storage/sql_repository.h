// The registration repository over the connector's storage layer: the table ds_registrations, whose newest
// row by creation time is the current registration, and the policies column of replication_rules.
#pragma once

#include <memory>

#include "quorvane/internal/ds/storage/repository.h"
#include "quorvane/internal/storage/storage.h"

namespace quorvane::ds::storage {

// The repository for the storage's kind of database. Over PostgreSQL and SQLite a uniqueness violation while
// storing policies becomes ErrRecordAlreadyExists; over any other kind errors pass unchanged.
std::shared_ptr<Repository> NewRepository(std::shared_ptr<quorvane::storage::Storage> storage);

}  // namespace quorvane::ds::storage
