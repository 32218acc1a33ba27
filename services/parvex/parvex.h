// parvex: the instrumented SQL access layer of the service programs.
//
// Open gives a pooled database handle of the platform's SQL layer whose every connection, statement,
// transaction and result is traced, measured and logged:
//
//   auto db = PLATFORM_TRY(parvex::Open(parvex::PostgreSQL, dsn,
//                                       {parvex::WithTracerProvider(tp), parvex::WithMeterProvider(mp),
//                                        parvex::WithSkelmar(log, false), parvex::WithSanitization(true)}));
//
// Without options nothing is recorded and log lines go to a discarding writer. Statement texts on spans and
// metrics keep their literals unless sanitization is on. Argument values never reach log lines unless
// WithArgumentValues(true) is given; even then black-listed arguments, and positional arguments whose column
// cannot be told from the statement, are masked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parvex/option.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/sql/sql.h"
#include "platform/telemetry/metric.h"
#include "platform/telemetry/trace.h"
#include "skelmar/skelmar.h"

namespace parvex {

// "sqlite", "mysql", "microsoft.sql_server", "postgresql"; empty for any other value.
std::string Name(DatabaseType t);
// "sqlite3", "mysql", "sqlserver", "pgx"; "unknown driver for database %s" for any other value.
platform::Result<std::string> DriverName(DatabaseType t);

// The layer's error: "parvex: " and the cause's text, or "parvex error" without a cause.
class Error final : public platform::ErrorImpl {
 public:
  explicit Error(std::optional<platform::Error> err) : err_(std::move(err)) {}
  std::string Message() const override;
  const platform::Error* Unwrap() const override { return err_ ? &*err_ : nullptr; }

 private:
  std::optional<platform::Error> err_;
};

platform::Error NewError(platform::Error cause);

// A caller that runs a stored procedure puts this into the request context; its name goes on the telemetry.
struct StoredProcedure {
  std::string Name;
};
extern const platform::ContextKey<StoredProcedure> kStoredProcedureKey;  // "stored_procedure"
platform::Context WithStoredProcedure(const platform::Context& parent, StoredProcedure sp);

Option WithTracerProvider(std::shared_ptr<platform::telemetry::TracerProvider> provider);
Option WithMeterProvider(std::shared_ptr<platform::telemetry::MeterProvider> provider);
Option WithSkelmar(std::shared_ptr<skelmar::Skelmar> logger, bool logQueries);
Option WithSanitization(bool enabled);
Option WithBlacklist(std::vector<std::string> names);
Option WithOperationDurationBucketBoundaries(std::vector<double> bounds);
// A driver registered under another name than the kind's own.
Option WithDriverName(std::string name);
// Log every result row at DEBUG (values as the driver returned them).
Option WithLogResults(bool enabled);
// Log argument values; off by default, when log lines show only the number and types of the arguments.
Option WithArgumentValues(bool enabled);

// Opens a pooled handle for the kind and connection string; nothing connects yet.
platform::Result<platform::sql::DB> Open(DatabaseType kind, std::string_view dsn, const std::vector<Option>& options = {});

}  // namespace parvex
