/*
 * Turns a database kind, a connection string and options into a pooled handle whose connections
 * are made by the instrumented connector. Open settles the options into a config, builds the
 * observability from it, finds the driver by name, parses the connection string and hands driver
 * and parsed info to the connector behind the pool. RegisterPoolGauges ties the pool's statistics
 * to the meter through a weak handle, so it needs the finished pool and comes last.
 */
#include "parvex/detail/wrappers.h"
#include "platform/format.h"

namespace parvex {

namespace tel = platform::telemetry;

namespace {

// The pool's connection gauges, read at every collection.
void RegisterPoolGauges(const observability& obs, platform::sql::WeakDB weak, tel::KeyValue poolName) {
  std::vector<std::shared_ptr<const tel::Observable>> instruments{obs.connectionCount, obs.connectionMax,
                                                                  obs.connectionWaitCount, obs.connectionWaitTime};
  // Separate copies make [=] capture four shared pointers instead of the whole observability, and
  // keep the instruments alive inside the callback.
  auto count = obs.connectionCount, max = obs.connectionMax, waits = obs.connectionWaitCount,
       waited = obs.connectionWaitTime;
  auto callback = [=](const platform::Context& ctx, tel::Observer& o) -> platform::Result<void> {
    auto db = weak.Lock();
    if (!db) return platform::Failf("ping database: %w", platform::sql::ErrDBClosed);
    if (auto r = db->PingContext(ctx); !r) return platform::Failf("ping database: %w", r.error());
    // One snapshot feeds all the observations below, so the idle and used counts belong to the
    // same moment.
    const platform::sql::DBStats s = db->Stats();
    const tel::AttributeSet pool{poolName};
    o.ObserveInt64(*max, s.MaxOpenConnections, pool);
    o.ObserveInt64(*count, s.Idle, tel::AttributeSet{poolName, tel::String("db.client.connection.state", "idle")});
    o.ObserveInt64(*count, s.InUse, tel::AttributeSet{poolName, tel::String("db.client.connection.state", "used")});
    o.ObserveInt64(*waits, s.WaitCount, pool);
    // Whole seconds, as the gauge's unit says.
    o.ObserveInt64(*waited, std::chrono::duration_cast<std::chrono::seconds>(s.WaitDuration).count(), pool);
    return {};
  };
  // A failure to register is not reported; the registration lasts as long as the meter.
  (void)obs.meter->RegisterCallback(std::move(callback), std::move(instruments));
}

}  // namespace

platform::Result<platform::sql::DB> Open(DatabaseType kind, std::string_view dsn, const std::vector<Option>& options) {
  if (kind != SQLite && kind != MySQL && kind != MsSQL && kind != PostgreSQL) {
    return platform::Fail(NewError(platform::Errorf("unsupported database type: %s", Name(kind))));
  }
  const config c = newConfig(options);
  auto obs = newObservability(c);
  if (!obs) return platform::Fail(NewError(std::move(obs).error()));
  std::string driverName = c.driverName;
  if (driverName.empty()) {
    auto name = DriverName(kind);
    if (!name) return platform::Fail(NewError(std::move(name).error()));
    driverName = std::move(*name);
  }
  // This handle serves only to find the driver by name. The driver is taken out before the close
  // and moves into the connector below.
  auto lookup = PLATFORM_TRY(platform::sql::Open(driverName, ""));
  auto driver = lookup.Driver();
  PLATFORM_TRY(lookup.Close());

  ParsedDSN parsed = parseDSN(kind, dsn);
  if (parsed.err) {
    (*obs)->skelmar->WarnContext(platform::Context::Background(), "error parseDSN()", "error", parsed.err->Message());
  }
  // A connection string that yields no info is not fatal: the pool still opens, with the raw
  // string and the kind's name and nothing known of host, port or database.
  if (!parsed.info) parsed.info = dsnInfo{std::string(dsn), Name(kind), "", "", ""};
  auto info = std::make_shared<const dsnInfo>(std::move(*parsed.info));

  platform::sql::DB db = platform::sql::OpenDB(newConnector(kind, std::move(driver), info, *obs));
  RegisterPoolGauges(**obs, db.Weak(), generateDBClientConnectionPoolName(*info));
  return db;
}

}  // namespace parvex
