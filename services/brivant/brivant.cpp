#include "brivant/brivant.h"

#include <libpq-fe.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fandrel/fandrel.h"
#include "platform/format.h"

namespace brivant {

namespace sql = platform::sql;
using platform::Result;

namespace {

const platform::Error kEmpty = platform::Error::New("config is empty");

bool Empty(const Config& c) {
  return c.Type.empty() && c.File.empty() && c.DSN.empty() && !c.MaxOpenConnections && !c.MaxIDLEConnections &&
         !c.ConnMaxLifetime && !c.ConnMaxIdleTime && !c.Parvex.Enable && c.Parvex.Options.empty() &&
         c.ServiceName.empty();
}

Result<void> Validate(const Config& c) {
  if (Empty(c)) return platform::Fail(kEmpty);
  if (c.Type != "mssql" && c.Type != "mysql" && c.Type != "postgres" && c.Type != "config" && c.Type != "sqlite") {
    return platform::Failf("unsupported type");
  }
  return {};
}

// Creates the folder and its missing parents. The folders hold the database file, which other local users have
// no business reading, so they get no permission bits for others.
Result<void> MakeFolders(const std::filesystem::path& folder) {
  std::filesystem::path path;
  for (const auto& part : folder) {
    path /= part;
    if (mkdir(path.c_str(), 0750) != 0 && errno != EEXIST) {
      const int err = errno;
      return platform::Failf("mkdir %s: %s", path.string(), std::strerror(err));
    }
  }
  return {};
}

Result<void> PlaceSQLiteFile(Config& c) {
  if (c.DSN == ":memory:") return {};
  if (std::filesystem::path(c.DSN).is_relative()) c.DSN = PLATFORM_TRY(fandrel::DataPath(c.DSN, c.ServiceName));
  const auto folder = std::filesystem::path(c.DSN).parent_path();
  if (folder.empty()) return {};
  if (auto made = MakeFolders(folder); !made) {
    return platform::Failf("creating directory %s: %w", folder.string(), made.error());
  }
  return {};
}

Result<void> CheckPgDSN(const std::string& dsn) {
  char* err = nullptr;
  PQconninfoOption* options = PQconninfoParse(dsn.c_str(), &err);
  if (options == nullptr) {
    std::string text = err != nullptr ? err : "out of memory";
    PQfreemem(err);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return platform::Failf("cannot parse the connection string: %s", text);
  }
  PQconninfoFree(options);
  return {};
}

Result<sql::DB> Connect(const platform::Context& ctx, const Config& c) {
  const std::string driver = c.Driver();
  if (c.Type == "postgres") PLATFORM_TRY(CheckPgDSN(c.DSN));
  sql::DB db = c.Parvex.Enable
                   ? PLATFORM_TRY(parvex::Open(PLATFORM_TRY(c.ParvexType()), c.DSN, c.Parvex.Options))
                   : PLATFORM_TRY(sql::Open(driver, c.DSN));
  if (auto ping = db.PingContext(ctx); !ping) {
    (void)db.Close();
    return platform::Fail(ping.error());
  }
  if (c.MaxOpenConnections) db.SetMaxOpenConns(*c.MaxOpenConnections);
  if (c.MaxIDLEConnections) db.SetMaxIdleConns(*c.MaxIDLEConnections);
  if (c.ConnMaxLifetime) db.SetConnMaxLifetime(*c.ConnMaxLifetime);
  if (c.ConnMaxIdleTime) db.SetConnMaxIdleTime(*c.ConnMaxIdleTime);
  return db;
}

}  // namespace

Result<std::unique_ptr<Brivant>> Brivant::New(const platform::Context& ctx, const Config* config,
                                              const std::vector<Option>& options) {
  if (config == nullptr) return platform::Fail(kEmpty);
  Config c = *config;
  if (auto valid = Validate(c); !valid) return platform::Failf("invalid config: %w", valid.error());
  if (c.Type == "config") {
    if (auto done = ProcessExternalConfig(c); !done) return platform::Failf("process external config: %w", done.error());
  }
  if (c.Type == "sqlite") PLATFORM_TRY(PlaceSQLiteFile(c));
  auto db = Connect(ctx, c);
  if (!db) return platform::Failf("connect: %w", db.error());
  for (const auto& option : options) option(*db);
  // A connected driver is one of the four database words, each of which names a kind.
  return std::unique_ptr<Brivant>(
      new Brivant(std::move(*db), c.Driver(), sql::KindNamed(c.Driver()).value()));
}

Result<void> Brivant::Close() {
  std::optional<platform::Error> failed;
  std::call_once(close_once_, [&] {
    if (auto closed = db_.Close(); !closed) failed = platform::Errorf("close database connection: %w", closed.error());
  });
  if (failed) return platform::Fail(*failed);
  return {};
}

brivant::Requester Brivant::Requester(sql::Tx* tx) const {
  return tx != nullptr ? brivant::Requester(*tx) : brivant::Requester(db_);
}

Result<sql::ExecResult> Requester::ExecContext(const platform::Context& ctx, std::string_view query,
                                               std::span<const sql::Arg> args) {
  return tx_ != nullptr ? tx_->ExecContext(ctx, query, args) : db_->ExecContext(ctx, query, args);
}

Result<sql::Rows> Requester::QueryContext(const platform::Context& ctx, std::string_view query,
                                          std::span<const sql::Arg> args) {
  return tx_ != nullptr ? tx_->QueryContext(ctx, query, args) : db_->QueryContext(ctx, query, args);
}

sql::Row Requester::QueryRowxContext(const platform::Context& ctx, std::string_view query,
                                     std::span<const sql::Arg> args) {
  return tx_ != nullptr ? tx_->QueryRowContext(ctx, query, args) : db_->QueryRowContext(ctx, query, args);
}

}  // namespace brivant
