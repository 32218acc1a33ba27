// Opens the credentials store's database from its settings, migrates it when asked and gives its Storage.
//
//   const auto db = env::EnvironmentDatabaseCredentials();
//   auto store = PLATFORM_TRY(storage::New(ctx, varDir, db.User, db.Password, logger,
//                                          {config.Logic.Storage, {}, "credentials_store", nodeID,
//                                          factory}));
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keshlin/internal/env/config.h"
#include "keshlin/internal/storage/sql/sqlcontext/sqlcontext.h"
#include "keshlin/internal/storage/storage.h"
#include "parvex/parvex.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/sql/kind.h"
#include "sevrane/metrics/metrics.h"
#include "skelmar/skelmar.h"

namespace keshlin::storage {

struct Settings {
  env::StorageConfig Storage;
  std::vector<parvex::Option> ParvexOptions;  // used when Storage.Parvex.Enabled
  std::string ServiceName;
  std::string NodeID;
  std::shared_ptr<sevrane::metrics::MetricsFactory> MetricsFactory;  // none: no SQL metrics
};

struct OpenedConn {
  std::string DriverName;  // the configuration's word
  platform::sql::Kind Kind;
  sql::sqlcontext::DBConnection Conn;
};

// dbUser and dbPassword go into MySQL connection strings only. Every message goes to logger at INFO with
// passwords masked; on a migration failure the opened handles stay open.
platform::Result<std::shared_ptr<Storage>> New(const platform::Context& ctx, const std::string& varDir,
                                               const std::string& dbUser, const std::string& dbPassword,
                                               std::shared_ptr<skelmar::Skelmar> logger,
                                               const Settings& settings);

platform::Result<OpenedConn> OpenConn(const platform::Context& ctx, const std::string& varDir,
                                      const std::string& dbUser, const std::string& dbPassword,
                                      const std::shared_ptr<skelmar::Skelmar>& logger,
                                      const Settings& settings);

// The number of migrations this run applied, also when it failed.
std::pair<int, platform::Result<void>> MigrateUp(const platform::Context& ctx, std::string_view driverName,
                                                 std::string_view setName, sql::sqlcontext::DB& rwdb);

}  // namespace keshlin::storage
