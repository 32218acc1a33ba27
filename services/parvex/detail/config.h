// The layer's settled configuration and the vocabulary its pieces share: connection-string information and
// the mapping of driver errors to status codes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parvex/parvex.h"
#include "platform/telemetry/attribute.h"

namespace parvex {

struct config {
  std::string driverName;
  std::shared_ptr<platform::telemetry::TracerProvider> tracerProvider;
  std::shared_ptr<platform::telemetry::MeterProvider> meterProvider;
  std::shared_ptr<skelmar::Skelmar> skelmar;
  bool logQueries = false;
  bool logResults = false;
  bool logArgumentValues = false;
  std::vector<double> operationDurationBucketBoundaries;
  bool enableTraceSanitization = false;
  bool enableMetricSanitization = false;
  bool enableLogSanitization = false;
  std::vector<std::string> blacklist;
};

config newConfig(const std::vector<Option>& options);
config ensureValidConfig(config c);

// What is known of one connection string. Never holds any part of the credentials.
struct dsnInfo {
  std::string rawDSN;
  std::string dbName;
  std::string host;
  std::string port;
  std::string database;
};

// The parser's dsnInfo (or none) and its error, with rawDSN and dbName set on a returned dsnInfo.
struct ParsedDSN {
  std::optional<dsnInfo> info;
  std::optional<platform::Error> err;
};
ParsedDSN parseDSN(DatabaseType kind, std::string_view dsn);
ParsedDSN parseDSNSQLite(std::string_view dsn);
ParsedDSN parseDSNMySQL(std::string_view dsn);
ParsedDSN parseKeyValueDSNMySQL(std::string_view dsn);
ParsedDSN parseURIDSNMySQL(std::string_view dsn);
ParsedDSN parseDSNPostgreSQL(std::string_view dsn);
ParsedDSN parseDSNMsSQL(std::string_view dsn);
ParsedDSN parseURIDSNMsSQL(std::string_view dsn);
ParsedDSN parseAdoDSNMsSQL(std::string_view dsn);
std::pair<std::string, std::string> splitHostPort(std::string_view text);

platform::telemetry::KeyValue generateDBClientConnectionPoolName(const dsnInfo& info);

// "uri connection string is not valid"
extern const platform::Error errInvalidURI;
extern const platform::Error errNonDefaultIsolation;
extern const platform::Error errReadOnlyTx;
extern const platform::Error errNamedParams;

struct errorManager {
  DatabaseType dbType;
  // The database's own code of a failed driver call, or the empty text.
  std::string getStatusCode(const platform::Error& err) const;
};

}  // namespace parvex
