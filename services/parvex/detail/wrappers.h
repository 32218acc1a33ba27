// The instrumented connector, connection, statement, transaction and rows that the pool of the platform's SQL
// layer drives. Each forwards to the driver object and records a span, log lines and two metrics; where the
// driver lacks a capability it falls back to the plainer operation or answers with the pool's skip signal.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parvex/detail/telemetry.h"
#include "platform/sql/driver.h"

namespace parvex {

// The connector's read-only companions, shared by every wrapper of the handle.
struct shared {
  std::shared_ptr<platform::sql::driver::Driver> driver;
  std::shared_ptr<const observability> obs;
  std::shared_ptr<const dsnInfo> dsn;
  std::shared_ptr<const attributeManager> attrManager;
  errorManager errManager;
};

class connector final : public platform::sql::driver::Connector {
 public:
  explicit connector(std::shared_ptr<const shared> s) : s_(std::move(s)) {}
  platform::Result<std::unique_ptr<platform::sql::driver::Conn>> Connect(const platform::Context& ctx) override;
  std::shared_ptr<platform::sql::driver::Driver> Driver() override { return s_->driver; }

 private:
  std::shared_ptr<const shared> s_;
};

std::shared_ptr<connector> newConnector(DatabaseType kind, std::shared_ptr<platform::sql::driver::Driver> driver,
                                        std::shared_ptr<const dsnInfo> dsn, std::shared_ptr<const observability> obs);

}  // namespace parvex
