#include "quorvane/internal/storage/storage.h"

#include <span>

#include "platform/embedded.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/sql/driver.h"
#include "platform/sql/kind.h"
#include "platform/sql/migrate.h"
#include "quorvane/internal/ds/model/errors.h"

namespace quorvane::storage {

namespace {

using platform::Fail;
using platform::Failf;
using platform::Result;

constexpr const char* kSQLitePragmas =
    "PRAGMA page_size = 4096;"
    "PRAGMA cache_size = -2000;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA wal_autocheckpoint = 1000;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA temp_store = memory;"
    "PRAGMA recursive_triggers = FALSE;"
    "VACUUM;"
    "PRAGMA wal_checkpoint(RESTART);"
    "PRAGMA optimize;";

// What the storage does differently on each kind of database; an empty folder: not supported.
struct KindRow {
  platform::sql::Kind kind;
  std::string_view migrations;
  bool file;  // a file of the program: in the unit's data folder, one connection, the pragmas above
};

constexpr KindRow kKinds[] = {
    {platform::sql::Kind::kPostgres, "db/postgresql", false},
    {platform::sql::Kind::kSQLite, "db/sqlite", true},
    {platform::sql::Kind::kMySQL, "", false},
    {platform::sql::Kind::kMsSQL, "", false},
};

const KindRow& RowOf(platform::sql::Kind kind) {
  return platform::sql::RowOfKind(kKinds, kind);
}

}  // namespace

const platform::Error ErrRecordsNotFound = platform::Error::Derive("records ", ds::model::ErrNotFound);
const platform::Error ErrRecordAlreadyExists =
    platform::Error::Derive("record ", ds::model::ErrAlreadyExists);

Result<void> SQLTx::Commit() {
  done_ = true;
  return tx_.Commit();
}

Result<void> SQLTx::Rollback() {
  if (done_) return {};
  done_ = true;
  auto r = tx_.Rollback();
  if (!r && platform::Is(r.error(), platform::sql::ErrTxDone)) return {};
  return r;
}

Storage::Storage(std::unique_ptr<brivant::Brivant> db) : db_(std::move(db)), builder_(db_->Kind()) {}

Result<std::shared_ptr<Tx>> Storage::Begin(const platform::Context& ctx,
                                           const platform::sql::TxOptions& options) {
  auto tx = PLATFORM_TRY(db_->DB().BeginTx(ctx, options));
  return std::make_shared<SQLTx>(std::move(tx));
}

brivant::Requester Storage::Requester(Tx* tx) const {
  if (auto* own = dynamic_cast<SQLTx*>(tx)) return db_->Requester(&own->Native());
  return db_->Requester();
}

Result<std::string> MigrationFolder(std::string_view driver) {
  const auto kind = platform::sql::KindNamed(driver);
  if (!kind || RowOf(*kind).migrations.empty()) return Failf("unsupported driver: %s", driver);
  return std::string(RowOf(*kind).migrations);
}

Result<void> Migrate(const platform::Context& ctx, brivant::Brivant& db) {
  const std::string folder = PLATFORM_TRY(MigrationFolder(db.DriverName()));
  auto set = PLATFORM_TRY(platform::sql::migrate::Load(MigrationFiles(), folder));
  PLATFORM_TRY(platform::sql::migrate::Up(ctx, db.DB(), set, {.Driver = db.DriverName()}));
  return {};
}

Result<std::shared_ptr<Storage>> Open(const platform::Context& ctx, Settings settings) {
  auto& cfg = settings.DB;
  const auto kind = platform::sql::KindNamed(cfg.Driver());
  if (!settings.UnitDataDir.empty() && kind && RowOf(*kind).file && cfg.DSN != ":memory:") {
    cfg.DSN = platform::JoinPath(settings.UnitDataDir, cfg.DSN);
  }
  auto db = PLATFORM_TRY(brivant::Brivant::New(ctx, cfg));
  const auto fail = [&db](platform::Error err) -> Result<std::shared_ptr<Storage>> {
    (void)db->Close();
    return Fail(std::move(err));
  };
  if (RowOf(db->Kind()).file) {
    db->DB().SetMaxOpenConns(1);
    if (auto tuned = db->DB().ExecContext(ctx, kSQLitePragmas, {}); !tuned) return fail(tuned.error());
  }
  if (auto migrated = Migrate(ctx, *db); !migrated) return fail(migrated.error());
  return std::make_shared<Storage>(std::move(db));
}

}  // namespace quorvane::storage
