// The connector's storage layer: one SQL database (SQLite or PostgreSQL) brought to the current schema by the
// migrations carried in the program, its transactions, and the query builder of its dialect. The
// registration and rule storages share one Storage.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "brivant/brivant.h"
#include "platform/context.h"
#include "platform/embedded.h"
#include "platform/error.h"
#include "platform/sql/query.h"
#include "platform/sql/sql.h"
#include "quorvane/internal/storage/tx.h"

namespace quorvane::storage {

// "records not found", passing the test of model::ErrNotFound.
extern const platform::Error ErrRecordsNotFound;
// "record already exists", passing the test of model::ErrAlreadyExists.
extern const platform::Error ErrRecordAlreadyExists;

// A transaction of the storage layer.
class SQLTx final : public Tx {
 public:
  explicit SQLTx(platform::sql::Tx tx) : tx_(std::move(tx)) {}
  platform::Result<void> Commit() override;
  platform::Result<void> Rollback() override;
  bool Done() const override { return done_; }
  platform::sql::Tx& Native() { return tx_; }

 private:
  platform::sql::Tx tx_;
  bool done_ = false;
};

class Storage final : public Transacter {
 public:
  explicit Storage(std::unique_ptr<brivant::Brivant> db);

  platform::Result<std::shared_ptr<Tx>> Begin(const platform::Context& ctx) override {
    return Begin(ctx, platform::sql::TxOptions{});
  }
  platform::Result<std::shared_ptr<Tx>> Begin(const platform::Context& ctx,
                                              const platform::sql::TxOptions& options);
  void Rollback(Tx& tx, skelmar::Skelmar& l) override { RollbackTx(tx, l); }

  const platform::sql::query::Builder& Builder() const { return builder_; }
  platform::Result<void> Close() { return db_->Close(); }
  platform::sql::DB& DB() { return db_->DB(); }
  const std::string& DriverName() const { return db_->DriverName(); }
  platform::sql::Kind Kind() const { return db_->Kind(); }
  // The runner of tx when it is a transaction of this layer, else the database's.
  brivant::Requester Requester(Tx* tx) const;

 private:
  std::unique_ptr<brivant::Brivant> db_;
  platform::sql::query::Builder builder_;
};

// The migration files carried in the program, by path under db/ ("db/sqlite/00001_ds_registrations.sql").
std::span<const platform::EmbeddedFile> MigrationFiles();

// The migration folder of a driver: "db/postgresql" for PostgreSQL, "db/sqlite" for SQLite; others fail with
// "unsupported driver: %s".
platform::Result<std::string> MigrationFolder(std::string_view driver);

// Applies every carried migration above the database's highest version.
platform::Result<void> Migrate(const platform::Context& ctx, brivant::Brivant& db);

struct Settings {
  brivant::Config DB;
  // The unit's data folder when the program runs as a unit: the SQLite file goes there, an absolute path too.
  std::string UnitDataDir;
};

// Opens the database, tunes SQLite, migrates and builds the storage; the database is closed on failure.
platform::Result<std::shared_ptr<Storage>> Open(const platform::Context& ctx, Settings settings);

}  // namespace quorvane::storage
