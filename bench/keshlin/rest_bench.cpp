// Requests per second of GET of one credential with its secret (bearer token checked, access checked, the
// row read from SQLite and opened by the built-in encryptor) beside GET /healthcheck/liveness on the same
// server in the same run, both measured by wrk on loopback over kept-alive connections; prints the ratio
// credential/liveness at 1 and at 32 connections (run: keshlin_rest_bench [seconds]).
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "bench/ratio_reporter.h"
#include "bench/wrk.h"
#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/http/handlers/handlers.h"
#include "keshlin/internal/http/server/middleware.h"
#include "keshlin/internal/http/server/server.h"
#include "keshlin/internal/logic/health/health.h"
#include "keshlin/internal/monitoring/handlers.h"
#include "keshlin/internal/storage/factory.h"
#include "logic_config.h"
#include "platform/http/client.h"
#include "platform/uuid.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/idp_token/parser.h"
#include "sevrane/tenants/tests/fake_tree.h"
#include "zarn/zarntest/agent_core.h"

namespace {

namespace fs = std::filesystem;
namespace http = platform::http;

const platform::Context kCtx = platform::Context::Background();

// Returns 1 so that main can write "return Fail(...)". Leaving by return, and not by exit(), lets
// the locals of main be destroyed, Cleanup among them.
int Fail(const std::string& what, const platform::Error& err) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), err.Message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string seconds = argc > 1 ? argv[1] : "5";
  // The UUID in the name keeps two runs on one machine apart; the database and the key file of
  // this run are named under this directory.
  const fs::path dir = fs::temp_directory_path() / ("keshlin-rest-bench-" + platform::NewUUID());
  fs::create_directories(dir);
  // Declared ahead of the store, the encryptor and the server, and so destroyed after them: the
  // directory goes once the objects that work in it are gone. An early return takes the same path.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};
  auto logger = skelmar::New({.Level = skelmar::LevelWarn});

  keshlin::storage::Settings settings;
  settings.Storage.DriverName = "sqlite3";
  // The directory is new, so the database has no schema until this open creates it.
  settings.Storage.AutoMigrateUp = true;
  settings.Storage.DataSourceName = "creds.db";
  auto store = keshlin::storage::New(kCtx, dir.string(), "", "", logger, settings);
  if (!store) return Fail("storage", store.error());
  keshlin::env::EncryptionConfig enc;
  enc.Type = "builtin";
  enc.Builtin.MasterKeyFile = "master.key";
  // The encryptor is handed the opened store, which is why the storage has to come up first and
  // stay alive beside it.
  auto encryptor = keshlin::encryption::New(kCtx, enc, "credentials_store", "node", nullptr, dir.string(),
                                            **store, logger);
  if (!encryptor) return Fail("encryptor", encryptor.error());
  sevrane::tenants::testing::FakeTree tree;
  auto logic = keshlin::logic::NewServiceLogic(
      keshlin::testing::TestLogicConfig(*store, *encryptor, tree.Address(), logger));
  if (!logic) return Fail("logic", logic.error());

  zarn::zarntest::AgentCore core;
  sevrane::idp_token::ParserOptions po;
  // The tokens minted below come from this same core, so its issuer has to be listed here for the
  // parser to accept them.
  po.TrustedIssuers = {{core.Issuer(), core.Location()}};
  po.SkipClaimsValidation = true;
  auto parser = sevrane::idp_token::NewParser(po);
  if (!parser) return Fail("parser", parser.error());

  auto router = std::make_shared<http::Router>();
  // The middleware goes to the credential routes alone; the monitoring routes registered below do
  // not receive it. The token check is therefore part of the cost that the ratio shows.
  const auto middleware =
      keshlin::http::server::NewMiddleware(*parser, "credentials_store", "node", nullptr, logger);
  keshlin::handlers::LogicHandlers routes(*logic, logger);
  routes.Register("/api/credentials_store", {"v3", "v2", "v1"}, *middleware, *router);
  auto checker = keshlin::logic::health::NewChecker(*store, *encryptor, nullptr, false, logger,
                                                    "credentials_store", "node", nullptr);
  keshlin::monitoring::NewMonitoringHandlers(checker, nullptr, logger, {})
      ->Register(false, *router, "/api/credentials_store/status", "/api/credentials_store/version",
                 "/healthcheck/liveness", "/healthcheck/readiness", "/metrics");
  auto server = keshlin::http::server::New({.ServiceName = "credentials_store", .Address = "127.0.0.1"},
                                           router, logger);
  if (!server) return Fail("server", server.error());
  // The settings give a host without a port, so the address is asked of the server. It is read
  // before serving starts.
  const std::string base = "http://" + (*server)->Address();
  // ListenAndServe holds its thread until the server is closed, so it runs beside the benchmark.
  // The lambda refers to the local server, so the end of main closes it first and then waits on
  // the future.
  auto serving = std::async(std::launch::async, [&] { return (*server)->ListenAndServe(); });

  sevrane::idp_token::Claims claims;
  claims.Subject = "bench";
  // Seconds since the epoch, two hours ahead. A run makes four measurements, about 20 seconds at
  // the default of 5, so the token outlives it.
  claims.ExpiresAt = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(2))
                         .count();
  // One token serves both the creation and the read with the secret, so it carries both roles, on
  // the tenant that the creation names in tenant_id.
  claims.Scope = {{.TenantID = "1", .ResourceNamespace = "credentials_store", .Role = "owner"},
                  {.TenantID = "1", .ResourceNamespace = "credentials_store", .Role = "consumer"}};
  // Kept as a whole header line because wrk's -H option takes it in that form.
  const std::string auth = "Authorization: Bearer " + core.MintToken(claims);

  // The credential the benchmark reads, created through the API.
  http::Client client(http::NewTransport());
  auto create =
      http::NewRequest(kCtx, "POST", base + "/api/credentials_store/v3/credentials?tenant_id=1",
                       R"({"scope":{"type":"ldap","subtype":"bind"},"identity":"cn=svc","secret":")" +
                           sevrane::cryptox::Base64Encode("s3cr3t-text") + "\"}");
  // Cuts off the 15 characters of "Authorization: ", leaving "Bearer " and the token as the
  // header's value.
  create->header.Set("Authorization", auth.substr(std::string("Authorization: ").size()));
  auto created = client.Do(*create);
  // The id in the reply is needed for the URL below, so any status but 201 ends the run.
  if (!created || created->status_code != 201) {
    std::fprintf(stderr, "create failed\n");
    return 1;
  }
  const std::string body = platform::io::ReadAll(*created->body).value_or("");
  const std::string id = nlohmann::json::parse(body).at("id");
  const std::string credential =
      base + "/api/credentials_store/v3/credentials/" + id + "?include_secret=true";
  const std::string liveness = base + "/healthcheck/liveness";

  bool ok = true;
  std::printf("%-12s %16s %16s %10s\n", "connections", "liveness req/s", "credential req/s", "ratio");
  for (const int connections : {1, 32}) {
    // wrk refuses to run with fewer connections than threads, so one connection gets one thread;
    // 32 connections over 4 threads make 8 a thread.
    const std::vector<std::string> common = {"-t" + std::string(connections == 1 ? "1" : "4"),
                                             "-c" + std::to_string(connections), "-d" + seconds + "s"};
    auto withAuth = common;
    withAuth.insert(withAuth.end(), {"-H", auth, credential});
    auto plain = common;
    plain.push_back(liveness);
    const double live = dirlink::bench::WrkRequestsPerSecond(plain);
    const double cred = dirlink::bench::WrkRequestsPerSecond(withAuth);
    // One rate of zero turns the exit code to 1 for good, but the loop goes on, so the remaining
    // row is still printed.
    ok = ok && live > 0 && cred > 0;
    // For example, 20000 credential reads beside 50000 liveness requests a second print 0.400.
    std::printf("%-12d %16.0f %16.0f %10.3f\n", connections, live, cred, dirlink::bench::Ratio(cred, live));
  }
  std::printf("(ratio: GET of one credential with its secret / GET /healthcheck/liveness)\n");
  (*server)->Close();
  (void)serving.get();
  return ok ? 0 : 1;
}
