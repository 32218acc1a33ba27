/*
 * Turns a list of options into one settled config and gives the lookups and error values that go
 * with it. Each With... function returns an Option wrapping a function from config to config.
 * newConfig runs them in list order on a default config, so a later option overwrites what an
 * earlier one set, then passes the result to ensureValidConfig. That step has to come last,
 * because it fills what the options left empty and switches off flags that have nothing to act on.
 * Apart from this, a DatabaseType selects a database name, a driver name and the way errorManager
 * reads a status code.
 */
#include "parvex/detail/config.h"

#include "platform/format.h"
#include "platform/sql/drivers/errors.h"
#include "platform/telemetry/metric.h"
#include "skelmar/skelmartest/discard.h"

namespace parvex {

std::string Name(DatabaseType t) {
  switch (t) {
    case SQLite: return "sqlite";
    case MySQL: return "mysql";
    case MsSQL: return "microsoft.sql_server";
    case PostgreSQL: return "postgresql";
  }
  return "";
}

// Differs from Name for three of the four kinds, for example "sqlite3" against "sqlite", so the
// two cannot stand in for each other. A value outside the enumerators gives an error here, but an
// empty text from Name.
platform::Result<std::string> DriverName(DatabaseType t) {
  switch (t) {
    case SQLite: return "sqlite3";
    case MySQL: return "mysql";
    case MsSQL: return "sqlserver";
    case PostgreSQL: return "pgx";
  }
  return platform::Failf("unknown driver for database %s", Name(t));
}

std::string Error::Message() const { return err_ ? "parvex: " + err_->Message() : "parvex error"; }

platform::Error NewError(platform::Error cause) { return platform::Error::Make<Error>(std::move(cause)); }

const platform::ContextKey<StoredProcedure> kStoredProcedureKey{"stored_procedure"};

platform::Context WithStoredProcedure(const platform::Context& parent, StoredProcedure sp) {
  return platform::WithValue(parent, kStoredProcedureKey, std::move(sp));
}

// Not wrapped by NewError, unlike the three errors below, so it lacks the "parvex: " prefix that
// Error::Message puts before a cause.
const platform::Error errInvalidURI = platform::Error::New("uri connection string is not valid");
const platform::Error errNonDefaultIsolation =
    NewError(platform::Error::New("driver does not support non-default isolation level"));
const platform::Error errReadOnlyTx = NewError(platform::Error::New("driver does not support read-only transactions"));
const platform::Error errNamedParams =
    NewError(platform::Error::New("driver does not support the use of Named Parameters"));

config Option::apply(config c) const { return apply_(std::move(c)); }

Option WithTracerProvider(std::shared_ptr<platform::telemetry::TracerProvider> provider) {
  return Option([provider](config c) {
    c.tracerProvider = provider;
    return c;
  });
}

Option WithMeterProvider(std::shared_ptr<platform::telemetry::MeterProvider> provider) {
  return Option([provider](config c) {
    c.meterProvider = provider;
    return c;
  });
}

Option WithSkelmar(std::shared_ptr<skelmar::Skelmar> logger, bool logQueries) {
  return Option([logger, logQueries](config c) {
    c.skelmar = logger;
    c.logQueries = logQueries;
    return c;
  });
}

Option WithSanitization(bool enabled) {
  return Option([enabled](config c) {
    c.enableTraceSanitization = c.enableMetricSanitization = c.enableLogSanitization = enabled;
    return c;
  });
}

// The list is captured by value and copied on apply, not moved out, so the same Option can be
// applied again with the same result.
Option WithBlacklist(std::vector<std::string> names) {
  return Option([names = std::move(names)](config c) {
    c.blacklist = names;
    return c;
  });
}

Option WithOperationDurationBucketBoundaries(std::vector<double> bounds) {
  return Option([bounds = std::move(bounds)](config c) {
    c.operationDurationBucketBoundaries = bounds;
    return c;
  });
}

Option WithDriverName(std::string name) {
  return Option([name = std::move(name)](config c) {
    c.driverName = name;
    return c;
  });
}

Option WithLogResults(bool enabled) {
  return Option([enabled](config c) {
    c.logResults = enabled;
    return c;
  });
}

Option WithArgumentValues(bool enabled) {
  return Option([enabled](config c) {
    c.logArgumentValues = enabled;
    return c;
  });
}

config newConfig(const std::vector<Option>& options) {
  config c;
  for (const Option& o : options) c = o.apply(std::move(c));
  return ensureValidConfig(std::move(c));
}

config ensureValidConfig(config c) {
  if (!c.tracerProvider) {
    c.tracerProvider = std::make_shared<platform::telemetry::NoopTracerProvider>();
    c.enableTraceSanitization = false;
  }
  if (!c.meterProvider) c.meterProvider = std::make_shared<platform::telemetry::NoopMeterProvider>();
  // Without a logger nothing would be written, so the query, result and log-sanitizing flags are
  // cleared even if options set them; WithLogResults(true) alone therefore has no effect.
  if (!c.skelmar) {
    skelmar::Options o;
    o.Level = skelmar::LevelError;
    o.UseJSONFormat = true;
    o.Writer = skelmar::skelmartest::NewDiscard();
    c.skelmar = skelmar::New(o);
    c.logQueries = c.logResults = c.enableLogSanitization = false;
  }
  // The log sanitizer masks black-listed names, so an empty list leaves it nothing to do.
  if (c.blacklist.empty()) c.enableLogSanitization = false;
  if (c.operationDurationBucketBoundaries.empty()) {
    c.operationDurationBucketBoundaries = {0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 5, 10};
  }
  return c;
}

// Looks just for the error type that belongs to dbType; another driver's error, or a numeric code
// of 0, falls through to the empty text. A MySQLError whose Number() is 1062 gives "1062".
std::string errorManager::getStatusCode(const platform::Error& err) const {
  using namespace platform::sql::drivers;
  switch (dbType) {
    case SQLite:
      if (const auto* e = platform::As<SQLiteError>(err); e != nullptr && e->PrimaryCode() != 0) {
        return std::to_string(e->PrimaryCode());
      }
      break;
    case MySQL:
      if (const auto* e = platform::As<MySQLError>(err); e != nullptr && e->Number() != 0) {
        return std::to_string(e->Number());
      }
      break;
    case MsSQL:
      if (const auto* e = platform::As<MsSQLError>(err); e != nullptr && e->Number() != 0) {
        return std::to_string(e->Number());
      }
      break;
    case PostgreSQL:
      // Passed on as text, because an SQLSTATE may hold letters, as in "42P01".
      if (const auto* e = platform::As<PgError>(err)) return e->SQLState();
      break;
  }
  return "";
}

}  // namespace parvex
