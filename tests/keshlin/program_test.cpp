// The keshlin program as a process: its exit table, the upgrade mode, the argument file beside the binary,
// the announcement to a fake discovery service, the switches from the environment, serving with curl as the
// client and a restart that keeps every secret, on SQLite and on the run's PostgreSQL and MariaDB.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "keshlin/internal/http/transport/tests/fake_discovery.h"
#include "keshlin/program_peers.h"
#include "peer.h"
#include "sql/servers.h"
#include "zarn/tests/helpers.h"
#include "zarn/zarntest/agent_core.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
namespace peers = platform::http::testing;
using namespace keshlin::testing;
using nlohmann::json;
using ::testing::HasSubstr;

// Each test has its own folder and port. The folder is also the program's working folder, so
// relative paths such as varDirectory: data lead into it and runs of different tests share no
// files.
class KeshlinProgram : public ::testing::Test {
 protected:
  // This has to be there before any start: the last run of ExitTable shows that a working folder
  // without it ends the program with status 1.
  void SetUp() override { dir.Write("destinations.yml", kDestinations); }

  peers::Streams RunToEnd(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {}) {
    return peers::RunProgramApart(InFolder(dir.path(), test_paths::KeshlinBinary(), args), env, "QUENLOR_", 30000);
  }

  peers::TempDir dir;
  int port = peers::FreePort();
  // Built from port, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::string base = "http://127.0.0.1:" + std::to_string(port);
};

TEST_F(KeshlinProgram, ExitTable) {
  const auto good = dir.Write("keshlin.yml", Config(port, kSQLite));
  const auto badSalt = dir.Write("salt.yml", Config(port, kSQLite, "", "{salt: \"not base64!\"}"));
  // Unlike the salt above, this one passes as base64 and is refused for what it decodes to, so the
  // two cases reach different errors behind the same message prefix.
  const auto binarySalt = dir.Write("binsalt.yml", Config(port, kSQLite, "", "{salt: \"AAEC/w==\"}"));
  const auto badDriver = dir.Write("driver.yml", Config(port, "{driverName: oracle, dataSourceName: x}"));
  // The password is there to be looked for: the loop below requires that no case prints it, and
  // the connection string case expects asterisks in its place.
  const auto noDatabase = dir.Write(
      "mssql.yml",
      Config(port, "{driverName: mssql, dataSourceName: \"server=db;user id=sa;password=Hunter2;\"}"));
  // Written out by hand because Config always sets the builtin encryption. The timeout of 100 ms
  // keeps the failing attempt at port 1 short.
  const auto badEncryption =
      dir.Write("enc.yml",
                "varDirectory: data\ntolvik: {observability: {skelmar: {use_json_format: true}}}\nlogic:\n  "
                "encryption: {type: vault, vault: {address: \"http://127.0.0.1:1\", "
                "timeout: 100ms}}\n  storage: " +
                    kSQLite + "\n");
  // A folder with no destinations.yml in it, for the run after the table.
  fs::create_directories(dir.path() + "/elsewhere");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string text;  // in standard error, or standard output for status 0
  } cases[] = {
      {"mode", {"--mode", "backup"}, {}, 1, "\"msg\":\"Invalid run mode: backup\""},
      {"empty mode from the environment",
       {"-c", good},
       {{"QUENLOR_CREDENTIALS_STORE_MODE", ""}},
       1,
       "\"msg\":\"Invalid run mode: \""},
      {"no configuration", {}, {}, 1, "\"msg\":\"Server configuration is empty\""},
      {"version without one",
       {"--version"},
       {},
       0,
       "Name:         CredentialsStore\nManufacturer: Quenlor\n"},
      {"unknown option", {"--bogus"}, {}, 1, "Command line flags parsing failed: "},
      {"unreadable configuration",
       {"-c", dir.path() + "/none.yml"},
       {},
       1,
       "Reading of configuration failed: "},
      {"storage",
       {"-c", badDriver},
       {},
       1,
       "\"msg\":\"Storage initialization failed: Unsupported driver: oracle\""},
      {"connection string",
       {"-c", noDatabase},
       {},
       1,
       "\"msg\":\"Storage initialization failed: Can't reparse connection-string: korvish: can't read "
       "configuration given in connection-string: server=db;user id=sa;password=*****;, error: "},
      {"encryptor", {"-c", badEncryption}, {}, 1, "\"msg\":\"Encryptor initialization failed: "},
      {"salt", {"-c", badSalt}, {}, 1, "\"msg\":\"Failed to decode salt for credentials secret derivation: "},
      {"binary salt",
       {"-c", binarySalt},
       {},
       1,
       "\"msg\":\"Failed to decode salt for credentials secret derivation: the decoded salt is not "
       "printable"},
  };
  // Both streams are searched as one text, so a case passes whichever of them the program wrote
  // to. The cases share the folder and the port, which works because each run has ended before the
  // next one starts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RunToEnd(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err + r.out, HasSubstr(c.text)) << r.err;
    EXPECT_THAT(r.err + r.out, ::testing::Not(HasSubstr("Hunter2")));
    // The case is picked by its name, so renaming it in the table would silently drop this check.
    if (c.name == "salt") {
      // The listener was open before the salt was read.
      EXPECT_THAT(r.err + r.out, HasSubstr("HTTP server initialized at 127.0.0.1:" + std::to_string(port)));
    }
  }
  // A missing destinations.yml in the working folder.
  const auto r = peers::RunProgramApart(InFolder(dir.path() + "/elsewhere", test_paths::KeshlinBinary(), {"-c", good}), {},
                                        "QUENLOR_", 30000);
  // The configuration is the good one of the table, so it is the working folder alone that makes
  // this start fail.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err + r.out, HasSubstr("\"msg\":\"Description of validation model is not ready: "));
}

TEST_F(KeshlinProgram, UpgradeModeMigratesAndServesNothing) {
  // This configuration leaves out autoMigrateUp, unlike kSQLite, so the five migrations counted
  // below are the work of the upgrade mode itself.
  const auto cfg =
      dir.Write("keshlin.yml", Config(port, "{driverName: sqlite3, dataSourceName: keshlin.db}"));
  const auto r = RunToEnd({"--mode", "upgrade", "-c", cfg});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err + r.out, HasSubstr("All migrations successfully applied: 5"));
  EXPECT_THAT(r.err + r.out, HasSubstr("\"msg\":\"Exiting...\""));
  EXPECT_THAT(r.err + r.out, ::testing::Not(HasSubstr("HTTP server")));
  // The relative dataSourceName lands under varDirectory. The database is there but no master key,
  // so an upgrade neither needs nor creates one.
  EXPECT_TRUE(fs::exists(dir.path() + "/data/keshlin.db"));
  EXPECT_FALSE(fs::exists(dir.path() + "/data/master.key"));
}

TEST_F(KeshlinProgram, AsAUnitAStopEndsTheReadinessRetries) {
  // The one entry is for the account that runs the test, which must be known to the password
  // database. The same file is given to this process through ScopedEnv and to the program through
  // its environment, so both work with the same credentials.
  const std::string users =
      dir.Write("ntlm-users", std::string("WORKGROUP:") + getpwuid(geteuid())->pw_name + ":pw\n");
  zarn::testing::ScopedEnv ntlm("NTLM_USER_FILE", users);
  // Declared before the service, so it is destroyed after it and still answers while the program
  // is running.
  zarn::zarntest::AgentCore core({.units = {"keshlin"}});
  core.units_status = 500;  // every readiness report is refused
  // No -c is passed below; the program gets this folder as AGENT_UNIT_CFG_DIR and
  // AGENT_UNIT_DATA_DIR instead.
  dir.Write("keshlin.yml", Config(port, kSQLite));
  peers::Service p("/bin/sh", {"-c", "cd '" + dir.path() + "' && exec '" + test_paths::KeshlinBinary() + "' --ovmera-control"},
                   {{"AGENT_UNIT_NAME", "keshlin"},
                    {"AGENT_LOCATION", core.Location()},
                    {"AGENT_UNIT_CFG_DIR", dir.path()},
                    {"AGENT_UNIT_DATA_DIR", dir.path()},
                    {"NTLM_USER_FILE", users}},
                   dir.path() + "/unit.log");
  // The signal must come after the first refused report. Sent earlier, it would only show an
  // ordinary stop and not one that interrupts the retries.
  ASSERT_TRUE(p.WaitForLog("Failed to notify ovmera", 20000)) << p.Log();
  p.Signal(SIGTERM);
  // Well within the pause before the next report.
  EXPECT_EQ(p.Wait(3000), 0) << p.Log();
  // The stop has to look like a normal end. The message ruled out below would mean that the
  // readiness reporting had ended in failure instead of being cut short.
  EXPECT_THAT(p.Log(), HasSubstr("\"msg\":\"Exiting...\""));
  EXPECT_THAT(p.Log(), ::testing::Not(HasSubstr("Sending readiness of ovmera was failed")));
}

TEST_F(KeshlinProgram, DumpedConfigurationShowsNoSecret) {
  std::string cfg = Config(port, "{driverName: sqlite3, dataSourceName: keshlin.db}",
                           "serviceAccount: {clientId: svc, clientSecret: Cl1entS3cret}\n");
  const std::string observability = "tolvik:\n  service_name: keshlin\n  observability:\n";
  // The text must match the end of what Config writes. Without a match, find gives npos and
  // replace would throw out_of_range. The replacement runs from here to the end of the text, so
  // the tolvik key does not appear twice.
  ASSERT_NE(cfg.find(observability), std::string::npos);
  // The logging section, which the first lines print before any dump, has an exporter with a token too.
  cfg.replace(cfg.find(observability), std::string::npos,
              "tolvik:\n  service_name: keshlin\n  sentry: {dsn: \"http://DsnKey0@127.0.0.1:1/7\"}\n"
              "  observability:\n    tracing: {http: {authorization: {kind: bearer, bearer: {token: "
              "Bearer7oken}}}}\n"
              "    skelmar: {level: info, use_json_format: true, otel: {grpc: {authorization: {kind: bearer, "
              "bearer: {token: L0gExp0rter}}}}}\n");
  // The upgrade mode lets the run end by itself after the dump, with no server to stop.
  const auto r = RunToEnd({"--mode", "upgrade", "--dump-config", "-c", dir.Write("keshlin.yml", cfg)});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = r.err + r.out;
  // These two lines must be present, or the search for secrets would also pass on a log that had
  // printed no configuration at all.
  EXPECT_THAT(log, HasSubstr("\"msg\":\"Initializing logger: "));
  EXPECT_THAT(log, HasSubstr("\"msg\":\"Configuration: "));
  for (const char* secret : {"Cl1entS3cret", "DsnKey0", "Bearer7oken", "L0gExp0rter"})
    EXPECT_THAT(log, ::testing::Not(HasSubstr(secret))) << secret;
  // The configuration is JSON inside the JSON string of msg, hence the backslashes before the
  // quotes. The masked value and the readable clientId show that secrets are replaced one by one
  // and the rest of the dump is kept.
  EXPECT_THAT(log, HasSubstr(R"(dataSourceName\":\"*****)"));
  EXPECT_THAT(log, HasSubstr(R"(clientId\":\"svc)"));
}

// The announcement to the discovery service: what it posts, the configured client identifier kept over the
// reply's while the missing secret is taken, and a refused announcement ending the start without a retry.
TEST_F(KeshlinProgram, AnnouncesItselfToTheDiscoveryService) {
  keshlin::transport::testing::FakeDiscovery discovery;
  discovery.SetReply(200, R"({"services":{"gateway":{"url":"http://127.0.0.1:1"}}})");  // the gateway's address
  // The reply carries an identifier and a secret, while the configuration below sets only
  // clientId. So svc must survive and only the secret may be taken over.
  discovery.SetPostReplies({{200, R"({"client_id":"gw-client","client_secret":"Gw5ecret"})"}});
  // With retries at 0 each start makes at most one post, which the counts of 1 and 2 below rely
  // on.
  const auto cfg = dir.Write(
      "keshlin.yml",
      Config(port, kSQLite,
             "discovery: {provider: apigw, address: \"" + discovery.Address() + "\", retries: 0}\n"
             "serviceAccount: {clientId: svc, clientCredentialsGrantURL: \"http://127.0.0.1:1/token\"}\n"));
  {
    // The block ends this process before the second start, which uses the same configuration and
    // therefore the same port and database.
    peers::Service p(
        "/bin/sh", {"-c", "cd '" + dir.path() + "' && exec '" + test_paths::KeshlinBinary() + "' -c '" + cfg + "'"},
        {{"QUENLOR_CREDENTIALS_STORE_NO_AUTHORIZATION", "1"}}, dir.path() + "/out.log");
    // The announcement comes before this message in a start, as the refused one below shows by
    // never reaching it. One copy of the log taken now thus holds all the lines checked next.
    ASSERT_TRUE(p.WaitForLog("HTTP server listening on", 20000)) << p.Log();
    const std::string log = p.Log();
    EXPECT_THAT(log, HasSubstr("\"msg\":\"Discovery client is initialized: " + discovery.Address() + "\""));
    // The log names the reply's identifier here, yet the token provider below is set up for 'svc':
    // the registration reports what it was given, not what is used.
    EXPECT_THAT(log, HasSubstr("\"msg\":\"Service registration succeeded with clientID: 'gw-client'\""));
    EXPECT_THAT(log, HasSubstr("\"msg\":\"Overriding clientSecret in service account config...\""));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Overriding clientID")));
    EXPECT_THAT(log, HasSubstr("Token provider initialized for 'svc' and 'http://127.0.0.1:1/token'"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Gw5ecret")));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0) << p.Log();
  }
  // A fatal check, because the next line reads the first element.
  ASSERT_EQ(discovery.Posts().size(), 1u);
  // Each inner list is a pair that starts with a string, so nlohmann builds an object from the
  // outer list, while the three frontend paths become an array. The backend must be the address
  // from this test's own configuration. A post that is not JSON parses to a discarded value and
  // fails the comparison.
  EXPECT_EQ(json::parse(discovery.Posts()[0], nullptr, false),
            json({{"service", "credentials_store"},
                  {"frontend", {"/api/credentials_store/v3", "/api/credentials_store/v2", "/api/v1/credentials"}},
                  {"backend", base},
                  {"pass_through", nullptr},
                  {"disable_cache_control", nullptr},
                  {"trim_prefix", ""},
                  {"hmac_supported", false},
                  {"register_oauth2_client", true}}));

  discovery.SetPostReplies({{500, "boom"}});
  const auto r = RunToEnd({"-c", cfg}, {{"QUENLOR_CREDENTIALS_STORE_NO_AUTHORIZATION", "1"}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err + r.out, HasSubstr("\"msg\":\"Service registration failed: Failed to register service: "
                                       "failed status code: 500\""));
  EXPECT_THAT(r.err + r.out, ::testing::Not(HasSubstr("HTTP server listening on")));
  // The count goes on from the first start: one post then and one now.
  EXPECT_EQ(discovery.Posts().size(), 2u);  // one attempt with no retries
}

// The program looks for the argument file next to its own executable, so the test needs the binary
// inside its folder and not at the place where it was built.
TEST_F(KeshlinProgram, ArgumentFileBesideTheBinary) {
  fs::create_directories(dir.path() + "/bin");
  fs::create_directories(dir.path() + "/etc");
  const auto cfg =
      dir.Write("etc/keshlin.yml", Config(port, "{driverName: sqlite3, dataSourceName: keshlin.db}"));
  const std::string binary = dir.path() + "/bin/keshlin";
  std::error_code linked;
  // A hard link avoids copying the binary but cannot cross file systems. The overload with an
  // error code reports that without throwing, and a copy is made instead.
  fs::create_hard_link(test_paths::KeshlinBinary(), binary, linked);
  if (linked) fs::copy_file(test_paths::KeshlinBinary(), binary);
  // The run below passes no arguments, so the upgrade mode and the path of the configuration can
  // only come from these two lines.
  dir.Write("bin/keshlin.pth", "#!--mode upgrade\n" + cfg + "\n");
  const auto r = peers::RunProgramApart(InFolder(dir.path(), binary, {}), {}, "QUENLOR_", 30000);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err + r.out, HasSubstr("Reading configuration from file: '" + cfg + "'"));
  EXPECT_THAT(r.err + r.out, HasSubstr("All migrations successfully applied: 5"));
  // This removes only the name in the test's folder; with a hard link the built binary keeps its
  // other name.
  fs::remove(binary);
}

// Serves with the switches from the environment, keeps a secret across a restart and stops on SIGTERM.
void ServeCreateRestart(KeshlinProgram& t, peers::TempDir& dir, const std::string& base,
                        const std::string& cfg, const std::map<std::string, std::string>& env,
                        const std::function<void()>& whileServing = nullptr) {
  // Filled in the first run and read in the second, which creates nothing: it can find the two
  // objects only if the database and the keys outlived the first process.
  std::string id, derivedID;
  const std::string secret = "czNjcjN0";         // "s3cr3t"
  const std::string derivedSecret = "Y2hpbGQ=";  // "child"
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Each run writes a log of its own. With a shared one, the wait below could match the first
    // run's line before the second run is listening. The umask of 022 would leave new files at
    // 0644, so tighter rights must come from the program.
    peers::Service p(
        "/bin/sh",
        {"-c", "umask 022 && cd '" + dir.path() + "' && exec '" + test_paths::KeshlinBinary() + "' -c '" + cfg + "'"}, env,
        dir.path() + "/out" + std::to_string(run) + ".log");
    ASSERT_TRUE(p.WaitForLog("HTTP server listening on", 20000)) << p.Log();
    const std::string log = p.Log();
    EXPECT_THAT(
        log,
        HasSubstr("\"level\":\"WARN\",\"msg\":\"Authentication and authorization are forced disabled...\""));
    // This holds for every caller, including the SQLite test, which sets
    // QUENLOR_CREDENTIALS_STORE_NO_ANNOUNCE to yes. None of their configurations has a discovery
    // block.
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Discovery is forced disabled...")));
    if (run == 0) {
      const auto created = Curl("POST", base + "/api/credentials_store/v3/credentials?tenant_id=1",
                                json{{"scope", {{"type", "generic"}, {"subtype", "password"}}},
                                     {"identity", "user"},
                                     {"secret", secret}}
                                    .dump());
      // A fatal check, since every later request needs the id. It leaves only this function; the
      // calling test goes on with its next line.
      ASSERT_EQ(created.status, 201) << created.doc.dump();
      id = created.doc["id"].get<std::string>();
      // A derived object stores the run's random salt in a text column of the database.
      const auto derived = Curl("POST", base + "/api/credentials_store/v3/credentials?tenant_id=1",
                                json{{"scope", {{"type", "generic"}, {"subtype", "script"}}},
                                     {"identity", "child"},
                                     {"secret", derivedSecret},
                                     {"origin", id}}
                                    .dump());
      ASSERT_EQ(derived.status, 201) << derived.doc.dump() << p.Log();
      derivedID = derived.doc["id"].get<std::string>();
    }
    const auto got =
        Curl("GET", base + "/api/credentials_store/v3/credentials/" + id + "?include_secret=true");
    EXPECT_EQ(got.status, 200) << got.doc.dump();
    EXPECT_EQ(got.doc["secret"], secret);
    // The derived object is read with its origin named in the query, as it was created from it.
    const auto child = Curl("GET", base + "/api/credentials_store/v3/credentials/" + derivedID +
                                       "?include_secret=true&origin=" + id);
    EXPECT_EQ(child.status, 200) << child.doc.dump();
    EXPECT_EQ(child.doc["secret"], derivedSecret);
    // A 204 has no body, so only the status is compared.
    EXPECT_EQ(Curl("GET", base + "/healthcheck/liveness").status, 204);
    if (run == 0) {
      // The router's own 404 and 405 are logged as the handlers' answers are.
      EXPECT_EQ(Curl("GET", base + "/nowhere").status, 404);
      EXPECT_EQ(Curl("PATCH", base + "/healthcheck/liveness").status, 405);
      // The answer can reach curl before its log line is written, so these checks wait up to 5 s
      // and do not search a copy of the log.
      EXPECT_TRUE(p.WaitForLog(R"("method":"GET","path":"/nowhere")", 5000)) << p.Log();
      EXPECT_TRUE(p.WaitForLog(R"("method":"PATCH","path":"/healthcheck/liveness")", 5000)) << p.Log();
    }
    // Called in both runs and before the stop, so a check can look at files that exist only while
    // the program has its database open.
    if (whileServing) whileServing();
    // The exit is awaited before the loop goes on, because the next run needs the same port and
    // the same database.
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0) << p.Log();
    EXPECT_THAT(p.Log(), HasSubstr("\"msg\":\"Exiting...\""));
  }
  (void)t;
}

TEST_F(KeshlinProgram, ServesAndKeepsSecretsAcrossARestartOnSQLite) {
  const auto cfg = dir.Write("keshlin.yml", Config(port, kSQLite));
  // Laid out by an installer with the usual rights.
  fs::create_directories(dir.path() + "/data");
  // The folder starts at 0755 and is expected at 0700 below, so the program must tighten a folder
  // it finds and not only one it creates.
  fs::permissions(dir.path() + "/data", fs::perms(0755));
  // Under umask 022 the store's files are still its own.
  const auto ownerOnly = [&] {
    // Masking with perms::all leaves the permission bits alone, which can then be compared with
    // octal numbers.
    const auto mode = [](const std::string& path) {
      return static_cast<int>(fs::status(path).permissions() & fs::perms::all);
    };
    EXPECT_EQ(mode(dir.path() + "/data"), 0700);
    // SQLite keeps the -wal and -shm files beside an open database and normally removes them when
    // the last connection closes. That is why this runs while the program is serving.
    for (const char* file : {"keshlin.db", "keshlin.db-wal", "keshlin.db-shm", "master.key"}) {
      const std::string path = dir.path() + "/data/" + file;
      // A fatal check returns from the lambda only, which must therefore return void.
      ASSERT_TRUE(fs::exists(path)) << file;
      EXPECT_EQ(mode(path), 0600) << file;
    }
  };
  ServeCreateRestart(*this, dir, base, cfg,
                     {{"QUENLOR_CREDENTIALS_STORE_NO_AUTHORIZATION", "TRUE"},
                      {"QUENLOR_CREDENTIALS_STORE_NO_ANNOUNCE", "yes"}},
                     ownerOnly);
  // The key file is still there after both stops; the second run needed it to read what the first
  // had stored.
  EXPECT_TRUE(fs::exists(dir.path() + "/data/master.key"));
}

// Hostile requests are answered as bad input and the program lives on: deep nesting in a body (at the
// bound a document is read), a salt size past any hash's.
TEST_F(KeshlinProgram, HostileRequestsAreAnsweredAndTheProgramLives) {
  const auto cfg = dir.Write("keshlin.yml", Config(port, kSQLite));
  peers::Service p(
      "/bin/sh", {"-c", "cd '" + dir.path() + "' && exec '" + test_paths::KeshlinBinary() + "' -c '" + cfg + "'"},
      {{"QUENLOR_CREDENTIALS_STORE_NO_AUTHORIZATION", "1"}, {"QUENLOR_CREDENTIALS_STORE_NO_ANNOUNCE", "1"}},
      dir.path() + "/out.log");
  ASSERT_TRUE(p.WaitForLog("HTTP server listening on", 20000)) << p.Log();
  // A creation body whose extra member nests the whole document depth levels deep.
  const auto creation = [](int depth) {
    // The surrounding object counts as the first level, so depth - 1 arrays go inside it: 128
    // gives 127 arrays and is accepted, 129 gives 128 and is refused.
    return R"({"scope":{"type":"generic","subtype":"password"},"identity":"u","secret":"czNjcjN0","x":)" +
           std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  std::string objects;
  // None of these objects is closed. At five characters each the body is 500,000 bytes, and the
  // program has to refuse it without running out of stack.
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  const std::string credentials = base + "/api/credentials_store/v3/credentials?tenant_id=1";
  const std::string generate = base + "/api/credentials_store/v3/secrets:generate";
  // The cases sit on both sides of a bound where there is one: nesting of 128 and 129, a salt size
  // of 16 and 17. The accepted ones show that the refusals are not general. 4294967295 is the
  // largest unsigned 32-bit number.
  struct Case {
    std::string name, url, body;
    int status;
  } cases[] = {
      {"nesting at the bound", credentials, creation(128), 201},
      {"nesting past the bound", credentials, creation(129), 400},
      {"80,000 nested arrays", credentials, std::string(80000, '['), 400},
      {"100,000 nested objects", credentials, objects, 400},
      {"salt size of 4 GiB", generate, R"({"hash":{"type":"bcrypt","salt_size":4294967295}})", 400},
      {"salt size past the hashes'", generate, R"({"hash":{"type":"argon2id","salt_size":17}})", 400},
      {"salt size of the hashes", generate, R"({"hash":{"type":"argon2id","salt_size":16}})", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body goes through a file, which curl reads because of the leading @. Curl passes its
    // body as one argument, and Linux limits a single argument to 128 KiB, less than the largest
    // body here.
    const std::string file = dir.Write("body.json", c.body);
    EXPECT_EQ(Curl("POST", c.url, "@" + file).status, c.status);
    // Asked after each case, so that a crash is reported under the request that caused it and not
    // at the end.
    EXPECT_EQ(Curl("GET", base + "/healthcheck/liveness").status, 204);
  }
  // Checked before the signal, so that an earlier exit is not taken for the stop.
  EXPECT_TRUE(p.Running()) << p.Log();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(15000), 0) << p.Log();
}

TEST_F(KeshlinProgram, MariaDBWithTheDatabaseUserFromTheEnvironment) {
  // The DSN has the form user:password@tcp(host)/name. The search finds "@tcp(" and the + 1 skips
  // the @, so the part from "tcp(" on is kept and a wrong account is put in front:
  // nobody:wrong@tcp(host)/name.
  const std::string dsn = sqltest::FreshMySQL(sqltest::Unique("keshprog"));
  // The account of the setting gives way to the one of the environment.
  const std::string withoutAccount = "nobody:wrong@" + dsn.substr(dsn.find("@tcp(") + 1);
  const auto cfg = dir.Write("keshlin.yml", Config(port, "{driverName: mysql, dataSourceName: \"" +
                                                             withoutAccount + "\", autoMigrateUp: true}"));
  // The password contains @, : and /, the characters that separate the parts of such a DSN, so it
  // must not be split when it is put in place. The account in the setting is wrong, and the start
  // can only succeed with this one.
  ServeCreateRestart(*this, dir, base, cfg,
                     {{"QUENLOR_CREDENTIALS_STORE_NO_AUTHORIZATION", "1"},
                      {"QUENLOR_CREDENTIALS_STORE_DB_USER", "test"},
                      {"QUENLOR_CREDENTIALS_STORE_DB_PWD", "p@ss:w/rd"}});
}

TEST_F(KeshlinProgram, ServesOnPostgreSQL) {
  const std::string dsn = sqltest::FreshPg(sqltest::Unique("keshprog"));
  // The DSN is placed in a double-quoted YAML string, so it must not contain a double quote or a
  // backslash.
  const auto cfg = dir.Write("keshlin.yml", Config(port, "{driverName: postgres, dataSourceName: \"" + dsn +
                                                             "\", autoMigrateUp: true}"));
  // No function is passed for the time of serving: the file rights checked with SQLite concern a
  // database kept in the data folder.
  ServeCreateRestart(*this, dir, base, cfg, {{"QUENLOR_CREDENTIALS_STORE_NO_AUTHORIZATION", "1"}});
}

TEST_F(KeshlinProgram, UpgradeModeOnPostgreSQL) {
  const std::string dsn = sqltest::FreshPg(sqltest::Unique("keshprog"));
  // Without autoMigrateUp again, so that the count below can be credited to the mode.
  const auto cfg =
      dir.Write("keshlin.yml", Config(port, "{driverName: postgres, dataSourceName: \"" + dsn + "\"}"));
  const auto r = RunToEnd({"--mode", "upgrade", "-c", cfg});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err + r.out, HasSubstr("All migrations successfully applied: 5"));
}

}  // namespace
