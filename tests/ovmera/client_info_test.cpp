// The reading and registration commands of the ovmera program against a running agent core with test unit
// programs as its units: info, env, metrics (its JSON checked against npm parse-prometheus-text-format on
// the same exposition), units (its YAML read by npm yaml), and register/unregister with the fake management
// server recording the forwarded authorization, the password typed on a pseudo-terminal.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ovmera/internal/cmd/detail/client.h"
#include "ovmera/internal/reg/state.h"
#include "ovmera/tests/fake_management_server.h"
#include "peer.h"
#include "running_core.h"
#include "test_paths.h"

namespace {

namespace stdfs = std::filesystem;
namespace peers = platform::http::testing;
using nlohmann::json;
using ovmera::testing::RunningCore;
using ovmera::testing::WaitFor;
using Ran = RunningCore::Streams;
using namespace std::chrono_literals;

extern "C" char** environ;

constexpr std::string_view kRegs = "/api/agent_manager/v2/agent_registrations";

// One agent core for the whole suite: the test unit program as the units alpha (serving) and beta (disabled
// and stopped by the suite), and an external unit described by its file.
class ClientInfo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    core_ = new RunningCore();
    for (const char* name : {"alpha", "beta"})
      core_->Unit(name,
                  "cmd: testunit\nargs: [--serve, --sign-in]\nroutes: [/api/" + std::string(name) + "]\n");
    std::ofstream(core_->Home() / "var" / "ovmera" / "outside.ext.unit")
        << "name: outside\nexternal: true\nlocation: http://127.0.0.1:1\nroutes: [/api/outside]\n";
    setupFailed_ = []() -> std::string {
      if (!core_->Start()) return "the agent core did not start";
      if (!WaitFor([] { return Ovmera({"units"}).out.find("alpha   +R") != std::string::npos; }))
        return "alpha never became ready";
      for (const char* command : {"disable", "stop"}) {
        if (const Ran ran = Ovmera({command, "-unit", "beta"}); ran.status != 0)
          return command + (": " + ran.err);
      }
      return "";
    }();
  }
  static void TearDownTestSuite() {
    delete core_;
    core_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(setupFailed_, "") << core_->Log(); }

  static stdfs::path Home() { return core_->Home(); }
  static Ran Ovmera(const std::vector<std::string>& args) { return core_->Ovmera(args); }

  static RunningCore* core_;
  static std::string setupFailed_;
};

RunningCore* ClientInfo::core_ = nullptr;
std::string ClientInfo::setupFailed_;

TEST_F(ClientInfo, InfoPlainAndRaw) {
  const Ran raw = Ovmera({"info", "-raw"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  // Three documents, each indented by one space and followed by a line break.
  std::vector<json> docs;
  std::size_t from = 0;
  for (std::size_t at; (at = raw.out.find("\n}\n", from)) != std::string::npos; from = at + 3)
    docs.push_back(json::parse(raw.out.substr(from, at + 2 - from)));
  ASSERT_EQ(docs.size(), 3u) << raw.out;
  EXPECT_EQ(raw.out.substr(0, 14), "{\n \"version\": ");
  const json &status = docs[0], &id = docs[1], &registration = docs[2];
  EXPECT_EQ(status["pid"], core_->Process()->Pid());
  EXPECT_EQ(registration["server"], "");

  const Ran plain = Ovmera({"info"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "version: " + status["version"].get<std::string>() + " " +
                           status["build"].get<std::string>() + " " + status["runtime"].get<std::string>() +
                           "\n\nstatus:\n running since " + status["startTime"].get<std::string>() +
                           "\n serving at " + status["location"].get<std::string>() +
                           "\n\nid: " + id["id"].get<std::string>() +
                           "\nresource id: " + id["resourceId"].get<std::string>() + "\n\n");
}

TEST_F(ClientInfo, EnvForms) {
  const std::string home = Home().string();
  const std::string agent =
      "agent environment\nhome dir:    " + home + "\nworking dir: " + home +
      "/var/ovmera\nlog dir:     " + home + "/var/log/ovmera\ntemp dir:    " + home +
      "/var/run/ovmera\nconfig path: " + home +
      "/etc/ovmera.yaml\nipc path:    \\\\.\\pipe\\ovmera.sock\nhttp proxy:  <not set>\n"
      "https proxy: <not set>\nno proxy:    <not set>\n";
  const auto unit = [&](const std::string& name) {
    return name + " unit environment\nworking dir: " + home + "/var/" + name + "\nlib dir:     " + home +
           "/lib/" + name + "\nlog dir:     " + home + "/var/log/" + name + "\nconfig dir:  " + home +
           "/etc/" + name + "\ntemp dir:    " + home + "/var/run/" + name + "\n";
  };
  struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"env"}, 0, agent, ""},
      {{"env", "-all"}, 0, agent + unit("alpha") + unit("beta"), ""},
      {{"env", "-unit", "beta"}, 0, unit("beta"), ""},
      {{"env", "-unit", "outside"}, 1, "", "unit not found\n"},
      {{"env", "-self", "-all"}, 0, agent, ""},
  };
  for (const auto& c : cases) {
    const Ran ran = Ovmera(c.args);
    EXPECT_EQ(ran.status, c.status) << c.args.back() << ran.err;
    EXPECT_EQ(ran.out, c.out) << c.args.back();
    EXPECT_EQ(ran.err, c.err) << c.args.back();
  }
}

// The exposition both ways: formatToJSON and npm parse-prometheus-text-format on the same text, numbers
// compared as numbers (npm keeps the text's spelling), families by name (their order is not fixed).
json Normalized(json families) {
  const auto number = [](const json& text) {
    const double v = std::stod(text.get<std::string>());
    return std::isnan(v) ? json("NaN") : std::isinf(v) ? json(v > 0 ? "+Inf" : "-Inf") : json(v);
  };
  json out = json::object();
  for (auto& f : families) {
    for (auto& m : f["metrics"]) {
      for (const char* k : {"value", "count", "sum"})
        if (m.contains(k)) m[k] = number(m[k]);
      for (const char* k : {"quantiles", "buckets"}) {
        if (!m.contains(k)) continue;
        json byBound = json::object();
        for (const auto& [bound, v] : m[k].items()) byBound[number(json(bound)).dump()] = number(v);
        m[k] = byBound;
      }
    }
    out[f["name"].get<std::string>()] = f;
  }
  return out;
}

json ByNpm(const std::string& text) {
  const auto node = peers::RunProgram(
      {"node", "--no-warnings", test_paths::Source("tests/npm/prometheus_tool.mjs")}, text,
      30000);
  EXPECT_EQ(node.status, 0) << node.out;
  return Normalized(json::parse(node.out));
}

TEST_F(ClientInfo, MetricsAsJsonReadAsAnIndependentParserReadsThem) {
  const Ran plain = Ovmera({"metrics"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_TRUE(plain.out.ends_with("\n\n"));
  const std::string text = plain.out.substr(0, plain.out.size() - 1);
  EXPECT_NE(text.find("# TYPE apn_events_requests_duration histogram\n"), std::string::npos);
  auto ours = ovmera::cmd::formatToJSON(text);
  ASSERT_TRUE(ours) << ours.error().Message();
  EXPECT_EQ(Normalized(json::parse(*ours)), ByNpm(text));

  // What the agent core does not expose: summaries, timestamps, escapes, exponents, infinities. (npm drops
  // the sums, counts and labels of labelled summaries and histograms, so theirs are checked apart.)
  const std::string sample =
      "# HELP rpc_seconds RPC \\\\ latency\\nin seconds\n# TYPE rpc_seconds summary\n"
      "rpc_seconds{quantile=\"0.5\"} 1.5e-3\nrpc_seconds{quantile=\"0.99\"} 2\nrpc_seconds_sum 17.25\n"
      "rpc_seconds_count 1e3\n# TYPE req histogram\nreq_bucket{le=\"0.5\"} 3\nreq_bucket{le=\"+Inf\"} 4\n"
      "req_sum 1.75\nreq_count 4\n# TYPE up gauge\nup{path=\"C:\\\\x\",q=\"say \\\"hi\\\"\"} -Inf "
      "1700000000000\n"
      "plain_total 42\n";
  auto sampled = ovmera::cmd::formatToJSON(sample);
  ASSERT_TRUE(sampled) << sampled.error().Message();
  EXPECT_EQ(Normalized(json::parse(*sampled)), ByNpm(sample));

  // The command's own JSON: indented by two, the same families as the plain text.
  const Ran asJson = Ovmera({"metrics", "-format", "json"});
  ASSERT_EQ(asJson.status, 0) << asJson.err;
  EXPECT_EQ(asJson.out.substr(0, 8), "[\n  {\n  ");
  std::set<std::string> names, want;
  for (const auto& f : json::parse(asJson.out)) names.insert(f["name"].get<std::string>());
  const json npm = ByNpm(text);
  for (const auto& [name, f] : npm.items()) want.insert(name);
  EXPECT_EQ(names, want);
  // Any other format: the exposition as it came.
  const Ran other = Ovmera({"metrics", "-format", "yaml"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_TRUE(other.out.starts_with("# HELP ")) << other.out;
  EXPECT_TRUE(ovmera::cmd::formatToJSON(other.out));
}

TEST_F(ClientInfo, UnitsAsTableAndYaml) {
  const Ran table = Ovmera({"units"});
  ASSERT_EQ(table.status, 0) << table.err;
  const Ran listed = Ovmera({"units", "-all"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto node = peers::RunProgram(
      {"node", "--no-warnings", test_paths::Source("tests/npm/yaml_tool.mjs")}, listed.out,
      30000);
  ASSERT_EQ(node.status, 0) << node.out << listed.out;
  const json units = json::parse(node.out);
  ASSERT_EQ(units.size(), 3u) << listed.out;
  std::map<std::string, json> byName;
  for (const auto& u : units) byName[u["name"].get<std::string>()] = u;
  const json& alpha = byName["alpha"];
  for (const char* key : {"name", "external", "ondemandstart", "disabled", "state", "standby", "location",
                          "registration", "pid", "routes", "healthcheck", "uptime"})
    EXPECT_TRUE(alpha.contains(key)) << key << "\n" << listed.out;
  EXPECT_EQ(alpha["healthcheck"]["timeout"].type(), json::value_t::number_unsigned) << listed.out;
  EXPECT_EQ(alpha["routes"], json({"/api/alpha"}));
  const std::string pid = std::to_string(alpha["pid"].get<int>());
  const std::string location = alpha["location"].get<std::string>(), outside = byName["outside"]["location"];
  EXPECT_EQ(byName["beta"]["pid"], 0);

  // Columns as wide as their longest entry; managed units by name, the external one last.
  const auto row = [&](std::string name, std::string stat, std::string p, std::string loc) {
    const std::size_t locWidth = std::max({std::size_t{8}, location.size(), outside.size()});
    const std::size_t pidWidth = std::max<std::size_t>(3, pid.size());
    name.resize(7, ' ');
    stat.resize(4, ' ');
    p.resize(pidWidth, ' ');
    loc.resize(locWidth, ' ');
    return name + " " + stat + " " + p + " " + loc + "\n";
  };
  EXPECT_EQ(table.out, row("NAME", "STAT", "PID", "LOCATION") + row("alpha", "+Rr", pid, location) +
                           row("beta", "-Tr", "", "") + row("outside", "X", "", outside) + "\n");

  // One unit's status is the same YAML record.
  const Ran status = Ovmera({"status", "-unit", "alpha"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("\nondemandstart: false\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\n  maxfailures: "), std::string::npos) << status.out;
}

// The program on a pseudo-terminal: answer is typed once prompt has appeared. The terminal's output and the
// exit status (-1 when the program did not end in time).
struct OnTerminal {
  int status = -1;
  std::string screen;
};

OnTerminal RunOnTerminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& prompt, const std::string& answer) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    if (!name.starts_with("AGENT_") && !env.contains(name)) vars.push_back(var);
  }
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);

  OnTerminal out;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return out;
  if (pid == 0) {
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  bool typed = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    out.screen.append(buf, static_cast<std::size_t>(n));
    if (!typed && out.screen.find(prompt) != std::string::npos) {
      typed = ::write(master, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    }
  }
  ::close(master);
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) out.status = WEXITSTATUS(status);
  return out;
}

// The management server's side of register and unregister; each case leaves the agent core unregistered.
class RegisterCommand : public ClientInfo {
 protected:
  void SetUp() override {
    ClientInfo::SetUp();
    if (HasFatalFailure()) return;
    fake_ = std::make_unique<ovmera::reg::regtest::FakeServer>();
    fake_->Answer("POST /idp/token", 200, R"({"token_type":"Bearer","access_token":"T1"})");
    fake_->Answer("POST " + std::string(kRegs), 200,
                  R"({"oauth":{"client_id":"client-9","client_secret":"secret-9"},"registration_id":"r-1",)"
                  R"("tenant":{"id":"t-1","name":"Tenant"},"services":[]})");
    fake_->Answer("PUT " + std::string(kRegs) + "/r-1", 204, "");
    // The roles the agent core fetches once it trusts the management server's identity provider.
    fake_->Answer("GET /api/account_server/v2/roles_config", 200, "roles:\n  admin: [reader]\n");
    const Ran raw = Ovmera({"info", "-raw"});
    const std::string afterStatus = raw.out.substr(raw.out.find("\n}\n") + 3);
    id_ = json::parse(afterStatus.substr(0, afterStatus.find("\n}\n") + 2))["id"];
    fake_->Answer("DELETE /api/agent_manager/v2/agents/" + id_ + "?force=true", 200, "{}");
  }
  // The authorization of the registration request, and the form of a user's token request before it
  // (empty: none was made; the agent's own token request follows the registration).
  std::pair<std::string, std::string> Sent() {
    std::pair<std::string, std::string> out;
    for (const auto& seen : fake_->Requests()) {
      if (seen.method == "POST" && seen.target == kRegs) {
        out.first = seen.authorization;
        break;
      }
      if (seen.method == "POST" && seen.target == "/idp/token") out.second = seen.body;
    }
    return out;
  }
  std::string Deleted() {
    for (const auto& seen : fake_->Requests()) {
      if (seen.method == "DELETE") return seen.authorization;
    }
    return "<none>";
  }

  std::unique_ptr<ovmera::reg::regtest::FakeServer> fake_;
  std::string id_;
};

TEST_F(RegisterCommand, TheForwardedAuthorization) {
  struct {
    std::vector<std::string> options;
    std::string authorization, tokenForm;
  } cases[] = {
      {{"-token", "bearer abc"}, "bearer abc", ""},
      {{"-token", "abc"}, "Bearer abc", ""},
      {{"-user", "u", "-password", "p w"}, "Bearer T1", "grant_type=password&password=p+w&username=u"},
      {{}, std::string(ovmera::reg::kDefaultZmqAuthorization), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    SetUp();  // a new management server
    std::vector<std::string> args{"register", "-server", fake_->URL(), "-tenant", "t-1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Ran reg = Ovmera(args);
    ASSERT_EQ(reg.status, 0) << reg.err;
    EXPECT_EQ(reg.out, "");
    EXPECT_EQ(Sent(), std::make_pair(c.authorization, c.tokenForm));

    const Ran info = Ovmera({"info"});
    EXPECT_NE(info.out.find("\noauth2 client id: client-9\n"), std::string::npos) << info.out;
    EXPECT_TRUE(info.out.ends_with("\n\nregistration:\n server: " + fake_->URL() + "\n tenant id: t-1\n\n"))
        << info.out;

    std::vector<std::string> un{"unregister", "-force"};
    un.insert(un.end(), c.options.begin(), c.options.end());
    const Ran unreg = Ovmera(un);
    ASSERT_EQ(unreg.status, 0) << unreg.err;
    EXPECT_EQ(unreg.out, "");
    EXPECT_EQ(Ovmera({"info", "-raw"}).out.find(fake_->URL()), std::string::npos);
  }
}

TEST_F(RegisterCommand, TheOptionsReachTheRegistrationThatInfoShows) {
  fake_->Answer("POST /api/2/idp/token", 200, R"({"token_type":"Bearer","access_token":"T2"})");
  const Ran reg = Ovmera({"register", "-cloud", "-server", fake_->URL(), "-tenant", "t-1", "-cluster", "c-1",
                          "-deployment-tag", "d-7", "-origin", "suite", "-token", "abc"});
  ASSERT_EQ(reg.status, 0) << reg.err;
  const Ran info = Ovmera({"info"});
  EXPECT_TRUE(
      info.out.ends_with("\noauth2 client id: client-9\ncluster id: c-1\ndeployment tag: d-7\n\n"
                         "registration:\n cloud server: " +
                         fake_->URL() + "\n tenant id: t-1\n\n"))
      << info.out;
  ASSERT_EQ(Ovmera({"unregister", "-force", "-token", "abc"}).status, 0);
}

TEST_F(RegisterCommand, ThePasswordIsAskedOnTheTerminalWithoutEcho) {
  std::vector<std::string> argv{
      (Home() / "ovmera").string(), "register", "-server", fake_->URL(), "-user", "admin@tenant"};
  const OnTerminal typed = RunOnTerminal(argv, core_->Env(), "password for admin@tenant: ", "s3cret\n");
  EXPECT_EQ(typed.status, 0) << typed.screen;
  EXPECT_EQ(typed.screen, "password for admin@tenant: \r\n");
  EXPECT_EQ(Sent().second, "grant_type=password&password=s3cret&username=admin%40tenant");
  ASSERT_EQ(Ovmera({"unregister", "-force", "-token", "abc"}).status, 0);
  EXPECT_EQ(Deleted(), "Bearer abc");

  // Without a terminal there is nothing to ask.
  const Ran piped = Ovmera({"register", "-server", fake_->URL(), "-user", "admin"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "password for admin: \n");
  EXPECT_EQ(piped.err, "cannot read password, error: Inappropriate ioctl for device\n");
}

TEST(ClientInfoWithoutCore, OnlyTheSelfEnvironmentNeedsNoAgentCore) {
  RunningCore core;  // not started: no information file
  const std::string home = core.Home().string();
  core.Config("env: {http-proxy: \"http://proxy.test:3128\", no-proxy: \"localhost,.corp\"}\n");
  const Ran self = core.Ovmera({"env", "-self", "-all"});
  EXPECT_EQ(self.status, 0) << self.err;
  EXPECT_TRUE(self.out.starts_with("agent environment\nhome dir:    " + home + "\n")) << self.out;
  // The proxies come from the configuration file, as the running agent core takes them.
  EXPECT_TRUE(
      self.out.ends_with("\nhttp proxy:  http://proxy.test:3128\nhttps proxy: <not set>\n"
                         "no proxy:    localhost,.corp\n"))
      << self.out;

  const std::string open = "creating client: opening service info: open " + core.InfoFile().string() +
                           ": No such file or directory\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"info"}, open},
      {{"env"}, open},
      {{"units", "-all"}, open},
      {{"metrics", "-format", "json"}, "failed to create client " + open},
      {{"unregister", "-user", "admin"}, open},
  };
  for (const auto& [args, err] : cases) {
    const Ran ran = core.Ovmera(args);
    EXPECT_EQ(ran.status, 1) << args[0];
    EXPECT_EQ(ran.out, "") << args[0];  // nothing asked before the agent core is reached
    EXPECT_EQ(ran.err, err) << args[0];
  }
}

}  // namespace

// pull of a registered agent core: the management server's listing of the units' configurations, their data
// fetched when a local file differs (always with -force), written into the unit's folder and sent to the
// unit.
TEST_F(RegisterCommand, PullFetchesChangedConfigurationsAndForceFetchesAll) {
  const std::string listing =
      "GET /api/agent_manager/v2/unit_configurations?no_data=true&agent_id=" + id_ + "&unit=alpha&unit=beta";
  const std::string fetch = "GET /api/agent_manager/v2/unit_configurations?no_data=false&id=c1";
  fake_->Answer(listing, 200,
                R"({"items":[{"unit":"alpha","name":"a.yml","id":"c1","checksum":{"algorithm":"sha256",)"
                R"("value":"26da0c20250395b95b5c55d90c9ee666440a4c7dc05208a63608297a8871e6fc"}}]})");
  fake_->Answer(fetch, 200,
                R"({"items":[{"unit":"alpha","name":"a.yml","id":"c1","payload":{"data":"azogdgo="}}]})");
  const auto fetched = [&] {
    int n = 0;
    for (const auto& seen : fake_->Requests()) n += seen.method + " " + seen.target == fetch;
    return n;
  };
  const auto file = Home() / "etc" / "alpha" / "a.yml";
  stdfs::remove(file);
  ASSERT_EQ(Ovmera({"register", "-server", fake_->URL(), "-token", "abc"}).status, 0);
  const Ran status = Ovmera({"status"});
  EXPECT_TRUE(status.out.ends_with("]\nregistered on server " + fake_->URL() + "\n")) << status.out;
  // The registration's own pull comes first; while it runs another is refused ("in progress").
  ASSERT_TRUE(WaitFor([&] { return fetched() == 1 && stdfs::exists(file); }));
  EXPECT_EQ(platform::ReadFile(file).value_or(""), "k: v\n");
  Ran same;
  EXPECT_TRUE(WaitFor([&] { return (same = Ovmera({"pull"})).status == 0; })) << same.err;
  EXPECT_EQ(same.out + same.err, "");
  EXPECT_EQ(fetched(), 1);  // the file is as listed
  std::ofstream(file) << "changed locally";
  const Ran forced = Ovmera({"pull", "-force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out + forced.err, "");
  EXPECT_EQ(fetched(), 2);
  EXPECT_EQ(platform::ReadFile(file).value_or(""), "k: v\n");
  // A listing the server refuses is the command's failure.
  fake_->Answer(listing, 503, R"({"error":"down"})");
  const Ran refused = Ovmera({"pull"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("api error, code: ")) << refused.err;
  ASSERT_EQ(Ovmera({"unregister", "-force", "-token", "abc"}).status, 0);
}
