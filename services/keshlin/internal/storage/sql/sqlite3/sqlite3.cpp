#include "keshlin/internal/storage/sql/sqlite3/sqlite3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "keshlin/internal/storage/sql/assets.h"
#include "keshlin/internal/storage/sql/handle.h"
#include "platform/file.h"
#include "platform/sql/driver.h"

namespace keshlin::storage::sql::sqlite3 {

std::span<const platform::EmbeddedFile> MigrationFiles();

namespace {

namespace driver = platform::sql::driver;

// The client of both pools: the platform's SQLite client with the batch run on each connection it opens.
constexpr std::string_view kClient = "keshlin_sqlite3";

constexpr const char* kPragmas[] = {
    "PRAGMA page_size = 4096;",          "PRAGMA cache_size = -20000;",     "PRAGMA journal_mode = WAL;",
    "PRAGMA wal_autocheckpoint = 5000;", "PRAGMA wal_checkpoint(RESTART);", "PRAGMA foreign_keys = ON;",
    "PRAGMA synchronous = NORMAL;",      "PRAGMA busy_timeout = 5000;",
};

platform::Result<void> Run(driver::Conn& conn, std::string_view statement) {
  auto stmt = PLATFORM_TRY(conn.Prepare(statement));
  auto rows = stmt->Query({});
  std::optional<platform::Error> failure;
  if (!rows) {
    failure = rows.error();
  } else {
    std::vector<platform::sql::Value> row((*rows)->Columns().size());
    for (;;) {
      auto next = (*rows)->Next(row);
      if (next) continue;
      if (!platform::Is(next.error(), driver::ErrEndOfRows)) failure = next.error();
      break;
    }
    (void)(*rows)->Close();
  }
  (void)stmt->Close();
  if (failure) return platform::Fail(*failure);
  return {};
}

class PragmaDriver final : public driver::Driver {
 public:
  explicit PragmaDriver(std::shared_ptr<driver::Driver> base) : base_(std::move(base)) {}

  platform::Result<std::unique_ptr<driver::Conn>> Open(std::string_view name) override {
    auto conn = PLATFORM_TRY(base_->Open(name));
    // A failing pragma leaves its setting at SQLite's default, except foreign keys, which the deletions
    // rely on.
    for (const char* pragma : kPragmas) {
      auto done = Run(*conn, pragma);
      if (!done && std::string_view(pragma) == "PRAGMA foreign_keys = ON;") {
        (void)conn->Close();
        return platform::Failf("sqlite3: cannot switch foreign keys on: %w", done.error());
      }
    }
    return conn;
  }

 private:
  std::shared_ptr<driver::Driver> base_;
};

void RegisterClient() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)driver::Register(std::string(kClient),
                           std::make_shared<PragmaDriver>(driver::Lookup("sqlite3").value()));
  });
}

// Connects the pool once, so that the batch has run, and checks that foreign keys are on.
platform::Result<void> CheckForeignKeys(const platform::Context& ctx, sqlcontext::DB& db) {
  std::int64_t on = 0;
  PLATFORM_TRY(db.Pool.QueryRowContext(ctx, "PRAGMA foreign_keys").Scan(on));
  if (on != 1) return platform::Failf("sqlite3: foreign keys cannot be switched on");
  return {};
}

// The database and its journal files hold identities, scopes and wrapped keys: the owner's alone. The file
// is made before SQLite opens it, which gives the -wal and -shm files the same mode; files of an older
// start are restricted too.
platform::Result<void> OwnerOnlyFiles(std::string_view dataSourceName) {
  if (dataSourceName.empty() || dataSourceName == ":memory:" || dataSourceName.starts_with("file:"))
    return {};
  const std::string path(dataSourceName);
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(platform::kOwnerOnly));
  if (fd < 0) return platform::Failf("sqlite3: open %s: %s", path, std::strerror(errno));
  ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    auto restricted = platform::RestrictToOwner(path + suffix);
    if (!restricted && !platform::Is(restricted.error(), platform::ErrNotExist))
      return platform::Failf("sqlite3: %w", restricted.error());
  }
  return {};
}

}  // namespace

platform::Result<sqlcontext::DBConnection> Open(const platform::Context& ctx,
                                                std::shared_ptr<skelmar::Skelmar>,
                                                std::string_view dataSourceName, bool parvexEnabled,
                                                const std::vector<parvex::Option>& parvexOptions) {
  if (dataSourceName.find('?') != std::string_view::npos) {
    return platform::Failf("parameters in DSN are not supported");
  }
  PLATFORM_TRY(OwnerOnlyFiles(dataSourceName));
  RegisterClient();
  const std::string name = std::string(dataSourceName) + "?_journal=WAL";
  std::vector<parvex::Option> options = parvexOptions;
  options.push_back(parvex::WithDriverName(std::string(kClient)));
  auto rw = PLATFORM_TRY(OpenHandle(ctx, kClient, parvex::SQLite, name, parvexEnabled, options));
  auto ro = OpenHandle(ctx, kClient, parvex::SQLite, name, parvexEnabled, options);
  if (!ro) {
    (void)rw->Pool.Close();
    return platform::Fail(ro.error());
  }
  (*ro)->DriverName = rw->DriverName;
  rw->Pool.SetMaxOpenConns(1);
  (*ro)->Pool.SetMaxOpenConns(16);
  // As many kept as may be open: with fewer, busy readers open and close connections all the time, each open
  // reading the schema again.
  (*ro)->Pool.SetMaxIdleConns(16);
  for (auto* db : {rw.get(), ro->get()}) {
    if (auto checked = CheckForeignKeys(ctx, *db); !checked) {
      (void)rw->Pool.Close();
      (void)(*ro)->Pool.Close();
      return platform::Fail(checked.error());
    }
  }
  return sqlcontext::DBConnection{.ConnString = name, .RwDB = std::move(rw), .RoDB = std::move(*ro)};
}

namespace {
const AssetTree& Tree() {
  static const AssetTree tree(kMigrationsFolder, MigrationFiles());
  return tree;
}
}  // namespace

platform::Result<std::string> Asset(std::string_view name) {
  return Tree().Asset(name);
}
platform::Result<std::vector<std::string>> AssetDir(std::string_view name) {
  return Tree().AssetDir(name);
}

}  // namespace keshlin::storage::sql::sqlite3
