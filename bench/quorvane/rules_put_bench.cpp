// PUT /replication/rules with 10,000 rules in one request, on SQLite and on PostgreSQL, beside a bulk insert
// of the same rows in one transaction by the sqlite3 and psql command-line tools, in one run; prints each
// PUT's time as a ratio to its tool's. PostgreSQL comes from the test fixture (started here, stopped at
// exit).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/ratio_reporter.h"
#include "fixtures/databases.h"
#include "platform/http/client.h"
#include "platform/http/tests/test_server.h"
#include "platform/io.h"
#include "quorvane/internal/replication/http/handlers.h"
#include "quorvane/internal/replication/tests/fakes.h"
#include "skelmar/skelmartest/discard.h"

namespace {

namespace phttp = platform::http;
using platform::Context;

// Both sides use these two values, so the PUT and the SQL file carry the same rows. The policies
// text holds no single quote, which lets BulkSQL put it inside an SQL literal unescaped.
constexpr int kRules = 10000;
constexpr const char* kPolicies = R"({"items":[{"role_id":"r1"}]})";

// Created on the first call and the same path afterwards. mkdtemp replaces the six X's in place,
// so it needs the writable buffer of tmpl rather than a constant string.
const std::filesystem::path& Dir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "rules-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

// Ends the whole process instead of skipping the one benchmark, so a failed step never leaves a
// time behind, and callers may dereference a result right after checking it.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "rules_put_bench: %s failed\n", what);
    std::abort();
  }
}

std::string ObjectID(int i) {
  return "S-1-5-21-1000-" + std::to_string(i);
}

// Builds one JSON object: the 10,000 domain objects, each after the first preceded by a comma,
// then a single policies array for all of them. BulkSQL instead repeats the policies in every row,
// as the table holds them.
std::string PutBody() {
  std::string body = R"({"domain_objects":[)";
  for (int i = 0; i < kRules; ++i) {
    if (i > 0) body += ',';
    body += R"({"id":")" + ObjectID(i) + R"(","type":"user","domain":"corp.example"})";
  }
  return body + R"(],"policies":)" + kPolicies + "}";
}

// The same rows as one transaction of plain INSERTs, for the command-line tools.
std::string BulkSQL() {
  // Without the surrounding BEGIN and COMMIT, each INSERT would commit by itself and the tools
  // would mostly be timed on 10,000 commits.
  std::string sql = "BEGIN;\n";
  for (int i = 0; i < kRules; ++i) {
    char id[40];
    // Gives each row its own UUID-shaped key of 36 characters, which with the terminator fits the
    // 40 bytes: i = 42 ends in 000000000042.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    sql +=
        "INSERT INTO replication_rules (external_id, object_id, object_type, object_fqdn, policies, "
        "ds_registration_id) VALUES ('" +
        std::string(id) + "', '" + ObjectID(i) + "', 'user', 'corp.example', '" + kPolicies + "', 1);\n";
  }
  return sql + "COMMIT;\n";
}

// config and cli must name the same database: Open and Clear reach it through config, while the
// tool inserts through cli.
struct Database {
  std::string name;
  brivant::Config config;
  std::string cli;  // the tool's command, the SQL file following
};

// The file name is fixed within Dir(), so the CLI and PUT benchmarks work on one database file,
// one after the other.
Database SQLite() {
  const auto file = (Dir() / "rules.db").string();
  return {"SQLite", {.Type = "sqlite", .DSN = file}, "sqlite3 " + file + " < "};
}

Database Postgres() {
  // Static, so the drop and create happen once per process; otherwise the second Postgres
  // benchmark would drop the database the first one used. The drop clears a database left by an
  // earlier run, which would make CREATE DATABASE fail.
  static const std::string dsn = [] {
    const auto& s = fixtures::Databases();
    auto admin = platform::sql::Open("pgx", s.PgDSN()).value();
    (void)admin.ExecContext(Context::Background(), "DROP DATABASE IF EXISTS rules_bench");
    Check(admin.ExecContext(Context::Background(), "CREATE DATABASE rules_bench").has_value(),
          "create database");
    (void)admin.Close();
    return "postgres://postgres@127.0.0.1:" + std::to_string(s.pg_port) + "/rules_bench?sslmode=disable";
  }();
  // ON_ERROR_STOP makes psql exit with a nonzero status at the first failed statement, which
  // CLIInsert checks; by default it would carry on and return 0. The quotes keep the shell from
  // treating the ? in the DSN as a pattern.
  return {"Postgres", {.Type = "postgres", .DSN = dsn}, "psql -q -v ON_ERROR_STOP=1 '" + dsn + "' -f "};
}

// The connector's storage with one registration, as the program opens it.
std::shared_ptr<quorvane::storage::Storage> Open(const Database& db) {
  auto s = quorvane::storage::Open(Context::Background(), {.DB = db.config});
  Check(s.has_value(), "open storage");
  auto regs = quorvane::ds::storage::NewRepository(*s);
  // The second benchmark on a database finds the registration saved by the first and adds no
  // other. The rows of BulkSQL refer to registration 1.
  if (!regs->LastDS(Context::Background(), nullptr)) {
    Check(regs->SaveDS(Context::Background(), nullptr,
                       {.FQDN = "corp.example", .Controller = "dc", .CredID = "c"})
              .has_value(),
          "save registration");
  }
  return *s;
}

// Empties the table before each timed insert. BulkSQL uses the same external_id values every time,
// and the other benchmark on this database leaves its rows behind too.
void Clear(quorvane::storage::Storage& s) {
  Check(s.DB().ExecContext(Context::Background(), "DELETE FROM replication_rules").has_value(), "clear");
}

// Storage, repositories, service, handlers and the HTTP connection are real; the directory,
// account server and processor are fakes, so the time is that of the request, the service and the
// database.
void PutRules(benchmark::State& state, const Database& db) {
  auto storage = Open(db);
  auto l = skelmar::New({.Writer = skelmar::skelmartest::NewDiscard()});
  auto regs = quorvane::ds::storage::NewRepository(storage);
  auto svc = quorvane::replication::New(
                 {.Logger = l,
                  .Repository = quorvane::replication::storage::NewRepository(storage),
                  .Transacter = storage,
                  .DSService = std::make_shared<quorvane::replication::testing::FakeDirectory>(regs),
                  .AccountServer = std::make_shared<quorvane::replication::testing::NoAccountServer>(),
                  .Processor = std::make_shared<quorvane::replication::testing::FakeProcessor>()})
                 .value();
  auto root = std::make_shared<phttp::Router>();
  quorvane::replication::http::Registration(l, svc)(*root, {});
  phttp::testing::TestServer server(phttp::ServerConfig{.handler = root->AsHandler()});
  phttp::Client client{phttp::NewTransport()};
  const std::string body = PutBody();
  for (auto _ : state) {
    // Clearing the table and building the request are kept out of the time. The body text itself
    // is built once, before the loop.
    state.PauseTiming();
    Clear(*storage);
    auto req =
        phttp::NewRequest(Context::Background(), "PUT", server.URL("/replication/rules"), body).value();
    req.header.Set("Content-Type", "application/json");
    state.ResumeTiming();
    auto resp = client.Do(req);
    // Checked before the body is read, since resp is dereferenced next. Reading the response to
    // its end still counts towards the PUT's time.
    Check(resp.has_value() && resp->status_code == 200, "PUT /replication/rules");
    (void)platform::io::ReadAll(*resp->body);
  }
  (void)storage->Close();
}

// Times the tool as a whole: starting the shell and the process, parsing the file and inserting.
// Open has to come first, because the SQL file only inserts and creates no table.
void CLIInsert(benchmark::State& state, const Database& db) {
  auto storage = Open(db);
  const auto file = Dir() / "bulk.sql";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the tool reads it.
  std::ofstream(file) << BulkSQL();
  const std::string cmd = db.cli + file.string();
  for (auto _ : state) {
    state.PauseTiming();
    Clear(*storage);
    state.ResumeTiming();
    Check(std::system(cmd.c_str()) == 0, cmd.c_str());
  }
  (void)storage->Close();
}

void BM_SQLitePut(benchmark::State& state) {
  PutRules(state, SQLite());
}
void BM_SQLiteCLI(benchmark::State& state) {
  CLIInsert(state, SQLite());
}
void BM_PostgresPut(benchmark::State& state) {
  PutRules(state, Postgres());
}
void BM_PostgresCLI(benchmark::State& state) {
  CLIInsert(state, Postgres());
}

// The fixed count becomes part of the run name, as in BM_SQLitePut/iterations:5, and Finalize
// looks runs up by that name. Changing the 5 here means changing it there.
BENCHMARK(BM_SQLiteCLI)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SQLitePut)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PostgresCLI)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PostgresPut)->Unit(benchmark::kMillisecond)->Iterations(5);

class RatioReporter final : public dirlink::bench::RatioReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nPUT of %d rules against the command-line bulk insert of the same rows:\n", kRules);
    for (const char* db : {"SQLite", "Postgres"}) {
      // Compares real times, since the tool's work happens in a child process that this process's
      // CPU time would not show. A PUT of 300 ms against 150 ms for the tool prints 2.00x. If a
      // filter left out either run, Beside returns nothing and the line is dropped.
      const auto r = dirlink::bench::Beside(times, std::string("BM_") + db + "Put/iterations:5",
                                            std::string("BM_") + db + "CLI/iterations:5");
      if (r) std::printf("  %-10s %6.2fx\n", db, r->ratio());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  dirlink::bench::RunAll(&argc, argv, reporter);
  // Runs after all benchmarks have closed their storage. If none of them called Dir(), this call
  // creates the directory and removes it again.
  std::filesystem::remove_all(Dir());
  return 0;
}
