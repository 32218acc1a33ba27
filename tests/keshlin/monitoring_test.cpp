// The monitoring routes over HTTP with curl: the status document under both base paths, liveness,
// readiness against a real SQLite storage with the built-in encryptor, the Vault encryptor against the
// Vault stand-in and a tenant tree client that cannot connect, the metrics exposition checked by promtool,
// and the profiling paths.
#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "curl_reply.h"
#include "keshlin/internal/access/tenants/tenants.h"
#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/http/server/server.h"
#include "keshlin/internal/logic/health/health.h"
#include "keshlin/internal/monitoring/handlers.h"
#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/storage/factory.h"
#include "peer.h"
#include "platform/file.h"
#include "sevrane/metrics/metricstest/promtool.h"
#include "vault_fake.h"

namespace keshlin::monitoring {
namespace {

namespace fs = std::filesystem;
namespace phttp = platform::http;
using nlohmann::json;
using phttp::testing::Curl;
using testing::LogRecords;

const platform::Context kCtx = platform::Context::Background();

// The build and runtime facts are passed in, so the document can be compared exactly: "windows" is
// expected whatever system runs the test.
StatusConsts Consts() {
  return {.Package = {"Quenlor", "CredentialsStore", "credentials_store", "1.0.1", "1489"},
          .Runtime = {RuntimeVersion(), "windows", "amd64"},
          .Server = {.Announce = true,
                     .DiscoveryAddress = "http://gw",
                     .Authentication = false,
                     .Decommission = false,
                     .Metrics = false},
          .API = {{"v3", "v2"}, "v3"}};
}

// A server with the monitoring routes of one checker under base.
class Monitored {
 public:
  // Puts the routes on a local server and starts serving at once. The handlers log to logs, while
  // a checker has its own logger, so the records of the two can be told apart.
  Monitored(std::shared_ptr<logic::health::HealthChecker> checker,
            std::string base = "/api/credentials_store", bool pprof = false,
            std::shared_ptr<sevrane::metrics::MetricsFactory> metrics = nullptr) {
    auto router = std::make_shared<phttp::Router>();
    NewMonitoringHandlers(std::move(checker), std::move(metrics), logs.Logger(), Consts())
        ->Register(pprof, *router, base + "/status", base + "/version", "/healthcheck/liveness",
                   "/healthcheck/readiness", "/metrics");
    server =
        std::move(*http::server::New({.ServiceName = "monitoring", .Address = "127.0.0.1"}, router, nullptr));
    // ListenAndServe occupies its thread until the server is closed, hence the forced separate
    // thread.
    serving = std::async(std::launch::async, [this] { return server->ListenAndServe(); });
  }
  // Close has to come before the wait, because serving finishes only when the server stops.
  ~Monitored() {
    server->Close();
    serving.wait();
  }
  std::string URL(const std::string& path) const { return "http://" + server->Address() + path; }
  // Picks the messages of ERROR records, in the order they were logged.
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& r : logs.Records()) {
      if (r["level"] == "ERROR") out.push_back(r["msg"]);
    }
    return out;
  }

  // Declared before server, so the log is still there while the server is being destroyed.
  LogRecords logs;
  std::unique_ptr<http::server::Server> server;
  std::future<platform::Result<void>> serving;
};

// Holds a real SQLite storage in a directory named after the process. The directory is removed
// after each test, so the next one starts with an empty database.
class MonitoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("keshlin-monitoring-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    storage::Settings settings;
    settings.Storage.DriverName = "sqlite3";
    settings.Storage.AutoMigrateUp = true;
    settings.Storage.DataSourceName = "creds.db";
    store_ = storage::New(kCtx, dir_.string(), "", "", nullptr, settings).value();
  }
  void TearDown() override {
    (void)store_->Close();
    fs::remove_all(dir_);
  }

  std::shared_ptr<encryption::Encryptor> Encryptor(const std::string& vault = "") {
    env::EncryptionConfig enc;
    enc.Type = vault.empty() ? "builtin" : "vault";
    enc.Builtin.MasterKeyFile = "master.key";
    enc.Vault = {.Address = vault,
                 .Timeout = "5s",
                 .RoleName = "transit-role",
                 .RoleID = vaultfake::VaultFake::kRoleID,
                 .SecretID = vaultfake::VaultFake::kSecretID,
                 .CryptKey = "key1"};
    auto made =
        encryption::New(kCtx, enc, "credentials_store", "node-1", nullptr, dir_.string(), *store_, nullptr);
    EXPECT_TRUE(made) << made.error().Message();
    return *made;
  }

  fs::path dir_;
  std::shared_ptr<storage::Storage> store_;
};

TEST_F(MonitoringTest, StatusDocumentUnderTheModesBasePathOnly) {
  // The true turns authorization off, which the document shows as "authorization": false. The
  // missing tree provider likewise shows as false.
  auto checker = logic::health::NewChecker(store_, Encryptor(), nullptr, true, nullptr, "credentials_store",
                                           "n", nullptr);
  // ordered_json keeps the keys as written here; plain json would sort them, and the comparison of
  // the whole body would fail.
  const nlohmann::ordered_json want = {
      {"package",
       {{"manufacturer", "Quenlor"},
        {"service_name", "CredentialsStore"},
        {"service_id", "credentials_store"},
        {"service_version", "1.0.1"},
        {"build", "1489"}}},
      {"runtime", {{"compiler_version", RuntimeVersion()}, {"os", "windows"}, {"arch", "amd64"}}},
      {"server",
       {{"announce", true},
        {"discovery_address", "http://gw"},
        {"authentication", false},
        {"decommission", false},
        {"metrics", false}}},
      {"api", {{"versions", {"v3", "v2"}}, {"latest_version", "v3"}}},
      {"logic",
       {{"authorization", false},
        {"tenants_provider", false},
        {"encryption_type", "builtin"},
        {"storage_type", "sql.sqlite3"}}},
  };
  // Each base path is served in turn, and the routes under the other one must answer 404, so a
  // server exposes the document under its own base only.
  for (const auto& [base, other] : {std::pair{"/api/credentials_store", "/api/keshlin"},
                                    std::pair{"/api/keshlin", "/api/credentials_store"}}) {
    SCOPED_TRACE(base);
    Monitored m(checker, base);
    for (const auto* path : {"/status", "/version"}) {
      const auto reply = Curl({m.URL(base + std::string(path))});
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.headers.at("content-type"), "application/json");
      EXPECT_EQ(reply.body, want.dump() + "\n");  // keys in the document's order, a line break at the end
      EXPECT_EQ(Curl({m.URL(other + std::string(path))}).status, 404);
    }
  }
}

TEST_F(MonitoringTest, LivenessAndReadinessAnswerWithoutBodyAndOnlyToGet) {
  auto checker = logic::health::NewChecker(store_, Encryptor(), nullptr, false, nullptr, "credentials_store",
                                           "n", nullptr);
  Monitored m(checker);
  for (const auto* path : {"/healthcheck/liveness", "/healthcheck/readiness"}) {
    SCOPED_TRACE(path);
    const auto reply = Curl({m.URL(path)});
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.headers.at("cache-control"), "no-cache");
    EXPECT_EQ(reply.headers.at("pragma"), "no-cache");
    EXPECT_EQ(Curl({"-X", "POST", m.URL(path)}).status, 405);
  }
  EXPECT_EQ(Curl({m.URL("/metrics")}).status, 404);  // no metrics factory
  EXPECT_EQ(Curl({m.URL("/debug/pprof/")}).status, 404);
  EXPECT_TRUE(m.Errors().empty());
}

TEST_F(MonitoringTest, ReadinessFailsWhileTheTenantTreeIsUnreachable) {
  // The port was free a moment ago, so nothing is expected to listen there. Building the provider
  // succeeds all the same; the failure appears only in the readiness check.
  auto tree = access::tenants::NewTenantsProvider(
      "ws://127.0.0.1:" + std::to_string(phttp::testing::FreePort()), "", "1s", "100ms", nullptr, nullptr,
      nullptr, "credentials_store", "n", nullptr);
  ASSERT_TRUE(tree) << tree.error().Message();
  auto checker = logic::health::NewChecker(store_, Encryptor(), *tree, false, nullptr, "credentials_store",
                                           "n", nullptr);
  Monitored m(checker);
  EXPECT_EQ(Curl({m.URL("/healthcheck/readiness")}).status, 503);
  EXPECT_EQ(m.Errors(), (std::vector<std::string>{"Readiness check failed"}));
  // The status tells that a provider is configured and not that it can be reached, so it stays
  // true while readiness answers 503.
  EXPECT_EQ(Curl({m.URL("/api/credentials_store/status")}).Doc()["logic"]["tenants_provider"], true);
}

// The one test of this program with the process registry's metrics.
TEST_F(MonitoringTest, ReadinessFollowsTheVaultHealthAndTheGaugesAreExposed) {
  vaultfake::VaultFake vault;
  // The checker sets its gauges through this factory and the /metrics route exposes the same one,
  // so both must be given the same object.
  auto metrics = sevrane::metrics::NewPrometheusFactory();
  LogRecords checks;
  auto checker = logic::health::NewChecker(store_, Encryptor(vault.Address()), nullptr, false,
                                           checks.Logger(), "credentials_store", "node-1", metrics);
  Monitored m(checker, "/api/credentials_store", false, metrics);
  // Fetches the metrics and has promtool parse them each time, so the text is checked in the
  // healthy and the failing state alike.
  const auto exposed = [&] {
    const auto reply = Curl({m.URL("/metrics")});
    EXPECT_EQ(reply.status, 200);
    const auto check = sevrane::metrics::metricstest::PromtoolCheck(reply.body);
    EXPECT_TRUE(check.parsed) << check.output;
    return reply.body;
  };

  // The readiness request comes before the metrics are read, as the gauge is expected to show the
  // outcome of a check. It is 1 here and 0 after the failed check below.
  EXPECT_EQ(Curl({m.URL("/healthcheck/readiness")}).status, 204);
  EXPECT_NE(exposed().find(R"(encryptor_up{node_id="node-1",service_name="credentials_store"} 1)"),
            std::string::npos);

  vault.Answer("/v1/sys/health", vaultfake::Canned{503, "application/json", "{}"});
  EXPECT_EQ(Curl({m.URL("/healthcheck/readiness")}).status, 503);
  const std::string text = exposed();
  EXPECT_NE(text.find(R"(encryptor_up{node_id="node-1",service_name="credentials_store"} 0)"),
            std::string::npos);
  // No tenant tree is configured in this test, yet its gauge reads 1, so a provider that isn't
  // used doesn't look like an outage.
  EXPECT_NE(text.find(R"(tenants_provider_up{node_id="node-1",service_name="credentials_store"} 1)"),
            std::string::npos);
  // The metrics route accepts POST, whereas the health routes answer it with 405.
  EXPECT_EQ(Curl({"-X", "POST", m.URL("/metrics")}).status, 200);
  // Two checks have run, but only the failed one leaves a record. The checker logs the cause here,
  // and the handler logs its general message to m.
  ASSERT_EQ(checks.Records().size(), 1u);
  EXPECT_TRUE(checks.Records()[0]["msg"].get<std::string>().starts_with("Ecryptor is not ready: 503 ("))
      << checks.Records()[0];
  EXPECT_EQ(m.Errors(), (std::vector<std::string>{"Readiness check failed"}));
}

TEST_F(MonitoringTest, ProfilingPathsTellWhatTheProcessKnowsOfItself) {
  // No checker is needed, since only the profiling paths are requested.
  Monitored m(nullptr, "/api/credentials_store", true);
  const auto index = Curl({m.URL("/debug/pprof/")});
  EXPECT_EQ(index.status, 200);
  for (const std::string name :
       {"cmdline", "profile", "symbol", "trace", "heap", "threadcreate", "block", "goroutine"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(index.body.find("/debug/pprof/" + name + ": "), std::string::npos) << index.body;
    const auto reply = Curl({m.URL("/debug/pprof/" + name)});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.at("content-type"), "text/plain; charset=utf-8");
  }
  std::string cmdline = *platform::ReadFile("/proc/self/cmdline");  // the server runs in this process
  // Linux ends each argument with a NUL. Those between the arguments stay, and the reply must
  // contain them too.
  cmdline.pop_back();                                               // the last argument's NUL
  EXPECT_EQ(Curl({m.URL("/debug/pprof/cmdline")}).body, cmdline);
  EXPECT_NE(Curl({m.URL("/debug/pprof/heap")}).body.find("VmRSS:"), std::string::npos);
  EXPECT_NE(Curl({m.URL("/debug/pprof/threadcreate")}).body.find("Threads:"), std::string::npos);
  // Names have to match in full: neither a longer name nor a path below a known one is served.
  EXPECT_EQ(Curl({m.URL("/debug/pprof/heapx")}).status, 404);
  EXPECT_EQ(Curl({m.URL("/debug/pprof/cmdline/x")}).status, 404);
}

}  // namespace
}  // namespace keshlin::monitoring
