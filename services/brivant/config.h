// brivant's configuration section ("databases"), readable without the database layer: what a program's
// configuration record holds before brivant opens anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "parvex/option.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/record.h"

namespace brivant {

// Open through the instrumented layer; the options are the program's own and never come from a file.
struct ParvexConfig {
  bool Enable = false;
  std::vector<parvex::Option> Options;
  static constexpr auto Fields() { return platform::Fields(platform::Field("enable", &ParvexConfig::Enable)); }
};

struct Config {
  std::string Type;  // "sqlite", "postgres", "mysql", "mssql", or "config" for the external file
  std::string File;  // the external file (type "config")
  std::string DSN;
  // Pool settings; an absent or null key leaves the pool's default.
  std::optional<int> MaxOpenConnections;
  std::optional<int> MaxIDLEConnections;
  std::optional<platform::Duration> ConnMaxLifetime;
  std::optional<platform::Duration> ConnMaxIdleTime;
  ParvexConfig Parvex;
  std::string ServiceName;  // the application folder under the application data folder

  // The SQL driver for Type: "sqlite3", "pgx", "mysql" or "mssql"; empty for any other word.
  std::string Driver() const;
  // "unknown parvex type: %s" for a type outside the four database words.
  platform::Result<parvex::DatabaseType> ParvexType() const;

  static constexpr auto Fields() {
    return platform::Fields(platform::Field("type", &Config::Type), platform::Field("file", &Config::File),
                            platform::Field("dsn", &Config::DSN),
                            platform::Field("max_open_connections", &Config::MaxOpenConnections),
                            platform::Field("max_idle_connections", &Config::MaxIDLEConnections),
                            platform::Field("conn_max_lifetime", &Config::ConnMaxLifetime),
                            platform::Field("conn_max_idle_time", &Config::ConnMaxIdleTime),
                            platform::Field("parvex", &Config::Parvex),
                            platform::Field("service_name", &Config::ServiceName));
  }
};

}  // namespace brivant
