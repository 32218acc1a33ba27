// The instrumented layer on real servers: database error codes on spans and metrics, and a long query stopped
// by its context, on PostgreSQL and MariaDB.
#include <gtest/gtest.h>

#include <unistd.h>

#include "fixtures/databases.h"
#include "parvex/parvex.h"
#include "platform/telemetry/in_memory_exporter.h"
#include "platform/telemetry/meter_provider.h"
#include "platform/telemetry/metric_reader.h"
#include "platform/telemetry/sampler.h"
#include "platform/telemetry/span_processor.h"
#include "platform/telemetry/tracer_provider.h"

namespace parvex {
namespace {

namespace tel = platform::telemetry;
using platform::Context;

struct Server {
  std::string name;
  DatabaseType kind;
  std::function<std::string()> dsn;
  std::string duplicate;   // code of a duplicate key
  std::string long_query;  // runs far longer than the test waits
  std::string host_port;
};

void PrintTo(const Server& s, std::ostream* os) { *os << s.name; }

const Server kServers[] = {
    {"postgres", PostgreSQL, [] { return fixtures::Databases().PgDSN(); }, "23505", "SELECT pg_sleep(60)", ""},
    {"mariadb", MySQL, [] { return fixtures::Databases().MySQLDSN(); }, "1062", "SELECT SLEEP(60)", ""},
};

class OnServer : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    tracer_ = std::make_shared<tel::TracerProviderImpl>(tel::TracerProviderOptions{
        .sampler = tel::AlwaysSample(), .processors = {std::make_shared<tel::SimpleSpanProcessor>(spans_)}});
    meter_ = std::make_shared<tel::MeterProviderImpl>(tel::MeterProviderOptions{.readers = {reader_}});
    auto db = Open(GetParam().kind, GetParam().dsn(), {WithTracerProvider(tracer_), WithMeterProvider(meter_)});
    ASSERT_TRUE(db) << db.error().Message();
    db_.emplace(std::move(*db));
    table_ = "parvex_" + std::to_string(getpid());
    ASSERT_TRUE(db_->ExecContext(ctx_, "CREATE TABLE " + table_ + " (id INTEGER PRIMARY KEY)"));
  }
  void TearDown() override {
    if (!db_) return;
    (void)db_->ExecContext(ctx_, "DROP TABLE " + table_);
    EXPECT_TRUE(db_->Close());
  }
  std::string P(int n) const { return GetParam().kind == PostgreSQL ? "$" + std::to_string(n) : "?"; }

  Context ctx_ = Context::Background();
  std::shared_ptr<tel::InMemorySpanExporter> spans_ = std::make_shared<tel::InMemorySpanExporter>();
  std::shared_ptr<tel::ManualReader> reader_ = std::make_shared<tel::ManualReader>();
  std::shared_ptr<tel::TracerProviderImpl> tracer_;
  std::shared_ptr<tel::MeterProviderImpl> meter_;
  std::optional<platform::sql::DB> db_;
  std::string table_;
};

TEST_P(OnServer, DuplicateKeyPutsTheDatabaseCodeOnSpanAndMetric) {
  ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO " + table_ + " (id) VALUES (" + P(1) + ")", 1));
  ASSERT_FALSE(db_->ExecContext(ctx_, "INSERT INTO " + table_ + " (id) VALUES (" + P(1) + ")", 1));
  std::shared_ptr<const tel::SpanData> failed;
  for (const auto& s : spans_->GetSpans()) {
    if (s->status.code == tel::StatusCode::kError) failed = s;
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->name, "insert parvex");
  std::string code, host, port;
  for (const auto& kv : failed->attributes.Items()) {
    if (kv.key == "db.response.status_code") code = tel::ValueString(kv.value);
    if (kv.key == "server.address") host = tel::ValueString(kv.value);
    if (kv.key == "server.port") port = tel::ValueString(kv.value);
  }
  EXPECT_EQ(code, GetParam().duplicate);
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_FALSE(port.empty());

  auto rm = reader_->Collect(ctx_);
  ASSERT_TRUE(rm);
  bool series = false;
  for (const auto& sm : rm->scope_metrics) {
    for (const auto& m : sm.metrics) {
      if (m.name != "parvex.operation.call") continue;
      for (const auto& p : std::get<tel::Sum<std::int64_t>>(m.data).data_points) {
        for (const auto& kv : p.attributes.Items()) {
          if (kv.key == "db.response.status_code" && tel::ValueString(kv.value) == GetParam().duplicate) series = true;
        }
      }
    }
  }
  EXPECT_TRUE(series);
}

TEST_P(OnServer, EndedContextStopsALongQuery) {
  auto [ctx, cancel] = platform::WithTimeout(ctx_, std::chrono::milliseconds(200));
  std::int64_t n = 0;
  auto r = db_->QueryRowContext(ctx, GetParam().long_query).Scan(n);
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), platform::ErrDeadlineExceeded)) << r.error().Message();
  ASSERT_TRUE(db_->PingContext(ctx_));
}

INSTANTIATE_TEST_SUITE_P(Servers, OnServer, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace parvex
