#include "keshlin/internal/storage/factory.h"

#include <optional>
#include <string_view>
#include <utility>

#include "keshlin/internal/storage/sql/migrate.h"
#include "keshlin/internal/storage/sql/mssql/mssql.h"
#include "keshlin/internal/storage/sql/mysql/mysql.h"
#include "keshlin/internal/storage/sql/postgresql/postgresql.h"
#include "keshlin/internal/storage/sql/sqlite3/sqlite3.h"
#include "keshlin/internal/storage/sql/sqlstorage.h"
#include "korvish/korvish.h"
#include "platform/format.h"
#include "platform/text.h"

namespace keshlin::storage {
namespace {

// The driver words of the configuration and the kinds they name.
constexpr std::pair<std::string_view, platform::sql::Kind> kDriverWords[] = {
    {"mssql", platform::sql::Kind::kMsSQL},
    {"mysql", platform::sql::Kind::kMySQL},
    {"sqlite3", platform::sql::Kind::kSQLite},
    {"postgres", platform::sql::Kind::kPostgres},
};

std::optional<platform::sql::Kind> KindOfWord(std::string_view word) {
  for (const auto& [known, kind] : kDriverWords) {
    if (known == word) return kind;
  }
  return std::nullopt;
}

// Rows of the applied-migrations table, 0 when it does not exist yet.
int AppliedCount(const platform::Context& ctx, sql::sqlcontext::DB& db) {
  std::int64_t n = 0;
  auto row = db.Pool.QueryRowContext(ctx, "SELECT COUNT(*) FROM gorp_migrations");
  if (!row.Scan(n)) return 0;
  return static_cast<int>(n);
}

}  // namespace

platform::Result<OpenedConn> OpenConn(const platform::Context& ctx, const std::string& varDir,
                                      const std::string& dbUser, const std::string& dbPassword,
                                      const std::shared_ptr<skelmar::Skelmar>& logger,
                                      const Settings& settings) {
  const auto& st = settings.Storage;
  auto info = [&](const std::string& message) {
    if (logger) logger->Info(message);
  };
  if (st.LogConnectionString) {
    info(platform::Sprintf("Trying to reparse connection string for: %s, '%s', '%s'...", st.DriverName,
                           varDir, korvish::MaskConnectionString(st.DriverName, st.DataSourceName)));
  } else {
    info(platform::Sprintf("Trying to reparse connection string for driver: %s, '%s'...", st.DriverName,
                           varDir));
  }
  auto configs = korvish::ReparseConnectionString(st.DriverName, st.DataSourceName, varDir);
  if (!configs) return platform::Failf("Can't reparse connection-string: %w", configs.error());
  if (configs->empty()) return platform::Failf("Empty parsed connection configs");
  const std::string driver = (*configs)[0].DriverName;
  std::string connString = (*configs)[0].ConnectionString;
  if (st.LogConnectionString) {
    info(platform::Sprintf("Trying to create storage for: %s, '%s'...", driver,
                           korvish::MaskConnectionString(driver, connString)));
  } else {
    info(platform::Sprintf("Trying to create storage for driver: %s...", driver));
  }
  const bool parvex = st.Parvex.Enabled;
  const auto& options = settings.ParvexOptions;
  const auto kind = KindOfWord(driver);
  if (!kind) return platform::Failf("Unsupported driver: %s", driver);
  platform::Result<sql::sqlcontext::DBConnection> conn = platform::Fail(platform::Error::New(""));
  switch (*kind) {
    case platform::sql::Kind::kMsSQL: {
      const auto& p = st.MSSQL;
      conn = sql::mssql::Open(ctx, logger, connString, st.LogConnectionString, p.MaxConnections,
                              p.MaxIdleConnections, p.MaxConnectionLifetime, p.ConnAttemptsCount,
                              p.ConnAttemptsInterval, parvex, options);
      break;
    }
    case platform::sql::Kind::kMySQL: {
      if (!dbUser.empty()) connString = korvish::WithMySQLAccount(connString, dbUser, dbPassword);
      const auto& p = st.MySQL;
      conn =
          sql::mysql::Open(ctx, logger, connString, parvex, options, p.MaxConnections, p.MaxIdleConnections,
                           p.MaxConnectionLifetime, p.ConnAttemptsCount, p.ConnAttemptsInterval);
      break;
    }
    case platform::sql::Kind::kSQLite:
      conn = sql::sqlite3::Open(ctx, logger, connString, parvex, options);
      break;
    case platform::sql::Kind::kPostgres: {
      const auto& p = st.PostgreSQL;
      conn = sql::postgresql::Open(ctx, logger, connString, parvex, options, p.MaxConnections,
                                   p.MaxIdleConnections, p.MaxConnectionLifetime, p.ConnAttemptsCount,
                                   p.ConnAttemptsInterval);
      break;
    }
  }
  if (!conn) return platform::Fail(conn.error());
  return OpenedConn{driver, *kind, std::move(*conn)};
}

std::pair<int, platform::Result<void>> MigrateUp(const platform::Context& ctx, std::string_view driverName,
                                                 std::string_view setName, sql::sqlcontext::DB& rwdb) {
  const int before = AppliedCount(ctx, rwdb);
  auto applied = sql::ApplyMigrations(ctx, driverName, setName, rwdb);
  if (applied) return {*applied, {}};
  return {std::max(0, AppliedCount(ctx, rwdb) - before), platform::Fail(applied.error())};
}

platform::Result<std::shared_ptr<Storage>> New(const platform::Context& ctx, const std::string& varDir,
                                               const std::string& dbUser, const std::string& dbPassword,
                                               std::shared_ptr<skelmar::Skelmar> logger,
                                               const Settings& settings) {
  auto opened = PLATFORM_TRY(OpenConn(ctx, varDir, dbUser, dbPassword, logger, settings));
  const auto& st = settings.Storage;
  auto info = [&](const std::string& message) {
    if (logger) logger->Info(message);
  };
  if (st.AutoMigrateUp) {
    info(platform::Sprintf("Starting auto-migration of storage for %s, '%s'...", opened.DriverName,
                           st.MigrationsSourceDir));
    auto [applied, err] = MigrateUp(ctx, opened.DriverName, st.MigrationsSourceDir, *opened.Conn.RwDB);
    if (!err) {
      return platform::Failf("migration of storage failed: %w, successful migrations: %d", err.error(),
                             applied);
    }
    info(platform::Sprintf("All migrations successfully applied: %d", applied));
  } else {
    info("No auto-migration of storage");
  }
  auto sqlLogger = st.LogDebugSQL ? logger : nullptr;
  auto factory = st.SQLMetrics ? settings.MetricsFactory : nullptr;
  info(platform::Sprintf("logSQL: %t, sqlMetrics: %t", sqlLogger != nullptr, factory != nullptr));
  auto session = sql::sqlcontext::NewSession(opened.DriverName, std::move(opened.Conn), settings.ServiceName,
                                             settings.NodeID, factory, sqlLogger);
  return sql::sqlstorage::New(opened.Kind, opened.DriverName, std::move(session), std::move(logger));
}

}  // namespace keshlin::storage
