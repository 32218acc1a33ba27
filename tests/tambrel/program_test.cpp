// The tambrel program as a process: its start-up failures, alone (issuer forms, IPv6 loopback, API
// description on and off, graceful stop with a request in progress), and as the unit "tambrel" under the
// stand-in agent core (bound port reported, registration with the account server, a whole sign-in, a new
// key after a restart, nothing secret in the DEBUG output, the login page in headless Chromium, floods of
// sign-ins, of guesses on one account and of token bodies, wrong client secrets, of large sessions from
// rotating addresses and of small ones from many /16s, a browser that signed in before passing a spray at
// its account, X-Forwarded-For only from the agent core).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "curl.h"
#include "peer.h"
#include "platform/io.h"
#include "zarn/zarntest/agent_core.h"
#include "test_paths.h"

namespace tambrel {
namespace {

namespace peers = platform::http::testing;
namespace phttp = platform::http;
using namespace std::chrono_literals;

constexpr const char* kPassword = "pa55 w0rd;secret";
constexpr const char* kClientSecret = "rp-cl1ent-s3cret";
// The directory does not answer in time for this password.
constexpr const char* kTimeoutPassword = "too slow";

class Program : public peers::Service {
 public:
  Program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::string& log)
      : Service(test_paths::TambrelBinary(), args, env, log) {}
};

std::string Config(int port, const std::string& host, const std::string& extra = "") {
  return "tolvik:\n  service_name: tambrel\n  observability:\n    skelmar:\n      level: debug\n"
         "http:\n  port: " +
         std::to_string(port) + "\n" + extra + (host.empty() ? "" : "host: \"" + host + "\"\n");
}

TEST(StartUp, FailuresEndWithTheirStatusAndText) {
  peers::TempDir dir;
  const int port = peers::FreePort();
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "@" is the configuration file
    std::string config;
    std::map<std::string, std::string> env;
    int status;
    std::string text;
  };
  const std::string clients = "clients:\n  - client_id: rp\n    redirect_uris: [\"https://rp.test/cb\"]\n";
  const Case cases[] = {
      {"no -config", {}, "", {}, 1, "application configure failed"},
      {"no -config", {}, "", {}, 1, "load configs failed: record: read : No such file or directory"},
      {"empty host", {"-config", "@"}, Config(port, ""), {}, 1, "load configs failed: HTTP host is empty"},
      {"not a URL", {"-config", "@"}, Config(port, "https://[bad"), {}, 1, "load configs failed: "},
      {"port 0 alone",
       {"-config", "@"},
       Config(0, "https://idp.test"),
       {},
       1,
       "initialization HTTP server failed: port is 0"},
      {"empty client id",
       {"-config", "@"},
       Config(port, "https://idp.test") + "clients:\n  - client_id: \"\"\n",
       {},
       1,
       "load configs failed: clients: a client_id is empty"},
      {"repeated client id",
       {"-config", "@"},
       Config(port, "https://idp.test") + clients + clients.substr(9),
       {},
       1,
       "load configs failed: clients: client_id \\\"rp\\\" is repeated"},
      {"bad redirect URI",
       {"-config", "@"},
       Config(port, "https://idp.test") + "clients:\n  - client_id: rp\n    redirect_uris: [\"/relative\"]\n",
       {},
       1,
       "redirect URI \\\"/relative\\\" is not an absolute URL"},
      {"script redirect URI",
       {"-config", "@"},
       Config(port, "https://idp.test") +
           "clients:\n  - client_id: rp\n    redirect_uris: [\"javascript:alert(1)\"]\n",
       {},
       1,
       "redirect URI \\\"javascript:alert(1)\\\" is not an http or https address"},
      {"unreachable agent core",
       {"-config", "@"},
       Config(0, "https://idp.test"),
       {{"AGENT_UNIT_NAME", "tambrel"}, {"AGENT_LOCATION", "http://127.0.0.1:" + std::to_string(port)}},
       1,
       "initialization unit configs failed: connect to the agent core failed: "},
      {"unknown option", {"-port", "1"}, "", {}, 2, "-config string"},
      {"help", {"-h"}, "", {}, 0, "config path"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string cfg = dir.Write("c" + std::to_string(i) + ".yaml", c.config);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "@") a = cfg;
    Program p(args, c.env, dir.path() + "/out" + std::to_string(i++) + ".log");
    EXPECT_EQ(p.Wait(), c.status) << c.name << "\n" << p.Log();
    EXPECT_NE(p.Log().find(c.text), std::string::npos) << c.name << "\n" << p.Log();
  }
}

// curl's status code for a GET; extra arguments go before the URL.
int Status(const std::string& url, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  auto out = peers::RunProgram(argv, "", 15000);
  return out.out.empty() ? -1 : std::atoi(out.out.c_str());
}

TEST(Alone, TheIssuerLosesOneSlashAndTheDescriptionFollowsSwagger) {
  peers::TempDir dir;
  struct Case {
    std::string host, http_host, base;
    bool swagger;
    std::string issuer, jwks;
  };
  const Case cases[] = {
      {"https://idp.test/", "", "127.0.0.1", true, "https://idp.test", "https://idp.test/oauth2/keys"},
      {"https://idp.test/sub//", "\"::1\"", "[::1]", false, "https://idp.test/sub/",
       "https://idp.test/sub/oauth2/keys"},
  };
  for (const auto& c : cases) {
    const int port = peers::FreePort();
    const std::string extra = (c.http_host.empty() ? "" : "  host: " + c.http_host + "\n") +
                              "swagger: " + (c.swagger ? "true" : "false") + "\n";
    const auto cfg = dir.Write("alone.yaml", Config(port, c.host, extra));
    Program p({"-config", cfg}, {}, dir.path() + "/" + std::to_string(port) + ".log");
    ASSERT_TRUE(p.WaitForLog("Tambrel service is up")) << p.Log();
    const std::string base = "http://" + c.base + ":" + std::to_string(port);
    EXPECT_NE(p.Log().find("every client and redirect URI is accepted"), std::string::npos);
    for (const char* path :
         {"/.well-known/openid-configuration", "/openid-configuration", "/oauth2/openid-configuration"}) {
      const auto doc = Curl({base + path});
      ASSERT_EQ(doc.status, 200) << path;
      EXPECT_EQ(doc.Doc()["issuer"], c.issuer) << path;
      EXPECT_EQ(doc.Doc()["jwks_uri"], c.jwks) << path;
    }
    EXPECT_EQ(Status(base + "/healthz"), 200);
    EXPECT_EQ(Status(base + "/healthz", {"-X", "POST"}), 404);
    const auto doc = Curl({base + "/api/tambrel/v1/swagger/doc.json"});
    EXPECT_EQ(doc.status, c.swagger ? 200 : 404);
    EXPECT_EQ(Status(base + "/api/tambrel/v1/swagger/index.html"), c.swagger ? 200 : 404);
    if (c.swagger) {
      EXPECT_EQ(doc.Doc()["info"]["title"], "Tambrel Swagger");
      EXPECT_EQ(doc.Doc()["swagger"], "2.0");
      for (const char* path : {"/", "/healthz", "/oauth2/authorize", "/oauth2/authorize/{way}",
                               "/oauth2/callback", "/oauth2/keys", "/oauth2/token"})
        EXPECT_TRUE(doc.Doc()["paths"].contains(path)) << path;
      EXPECT_NE(p.Log().find("swagger will be available on http://localhost:" + std::to_string(port) +
                             "/api/tambrel/v1/swagger/"),
                std::string::npos);
    }
    // Alone, the registration cannot reach the account server; serving goes on.
    EXPECT_NE(p.Log().find("send new host to account server error: "), std::string::npos) << p.Log();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Log();
    EXPECT_NE(p.Log().find("shutting down Tambrel gracefully"), std::string::npos);
  }
}

TEST(Alone, SIGTERMLetsTheRequestInProgressFinish) {
  peers::TempDir dir;
  const int port = peers::FreePort();
  const auto cfg = dir.Write("t.yaml", Config(port, "https://idp.test"));
  Program p({"-config", cfg}, {}, dir.path() + "/out.log");
  ASSERT_TRUE(p.WaitForLog("Tambrel service is up")) << p.Log();

  const int fd = peers::DialLoopback(port);
  ASSERT_GE(fd, 0);
  const std::string body = "grant_type=authorization_code&code=nothing";
  const std::string head =
      "POST /oauth2/token HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::send(fd, body.data(), 5, 0), 5);
  std::this_thread::sleep_for(300ms);

  p.Signal(SIGTERM);
  ASSERT_TRUE(p.WaitForLog("shutting down Tambrel gracefully")) << p.Log();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(p.Running()) << p.Log();
  ASSERT_EQ(::send(fd, body.data() + 5, body.size() - 5, 0), static_cast<ssize_t>(body.size() - 5));
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
  EXPECT_EQ(p.Wait(), 0) << p.Log();
}

// The unit "tambrel" under a stand-in agent core whose account server records the registrations and whose
// directory connector accepts kPassword.
class AsUnit : public ::testing::Test {
 protected:
  AsUnit() {
    core.ServeCloud([this](phttp::ResponseWriter& w, phttp::Request& r) {
      {
        std::lock_guard lock(mu);
        registrations.push_back(r.method + " " + r.url.path + " " +
                                platform::io::ReadAll(*r.body).value_or(""));
      }
      w.WriteHeader(cloud_status);
      if (cloud_status != 200) (void)w.Write("no such provider");
    });
    core.ServeUnit({"/login"}, [](phttp::ResponseWriter& w, phttp::Request& r) {
      const json creds = json::parse(platform::io::ReadAll(*r.body).value_or("{}"), nullptr, false);
      w.Header().Set("Content-Type", "application/json");
      if (creds.value("password", "") == kTimeoutPassword) {
        w.WriteHeader(504);
        (void)w.Write(R"({"error":"directory timeout"})");
        return;
      }
      if (creds.value("password", "") != kPassword) {
        w.WriteHeader(422);
        return;
      }
      (void)w.Write(json{{"id", "uid-1"}, {"username", creds.value("username", "")}}.dump());
    });
    std::filesystem::create_directories(dir.path() + "/cfg");
    Configure(0, "https://idp.test/");
    env = {{"AGENT_UNIT_NAME", "tambrel"},
           {"AGENT_LOCATION", core.Location()},
           {"AGENT_UNIT_CFG_DIR", dir.path() + "/cfg"},
           {"AGENT_UNIT_LOG_DIR", dir.path() + "/log"}};
  }

  // The unit's configuration: its port and issuer, the default switch-user URL, extra settings, the client rp.
  void Configure(int port, const std::string& issuer, const std::string& extra = "") {
    dir.Write("cfg/tambrel.yaml",
              Config(port, issuer,
                     "switch_user_url: https://cloud.test/login\n" + extra +
                         "clients:\n  - client_id: rp\n    client_secret: " + std::string(kClientSecret) +
                         "\n    redirect_uris: [\"https://rp.test/cb\"]\n"));
  }

  // The unit's base URL once it serves, or empty.
  std::string Serving(Program& p) {
    const int port = WaitForPort(p);
    if (port == 0 || !p.WaitForLog("Tambrel service is up")) return {};
    return "http://127.0.0.1:" + std::to_string(port);
  }

  // The authorization request of rp for alice at base, with text as its state and nonce.
  static std::string Authorize(const std::string& base, const std::string& text) {
    return base + "/oauth2/authorize?client_id=rp&redirect_uri=" + phttp::FormEscape("https://rp.test/cb") +
           "&response_type=code&scope=openid&state=" + text + "&nonce=" + text +
           "&login_hint=alice&switch_user_uri=rp.test%2Fswitch";
  }

  // The port the unit reported once it differs from before, or 0.
  int WaitForPort(Program& p, int before = 0) {
    for (int i = 0; i < 500 && p.Running(); ++i) {
      const auto at = core.UnitLocations();
      if (at.contains("tambrel")) {
        const int port = std::stoi(at.at("tambrel").substr(at.at("tambrel").rfind(':') + 1));
        if (port != before) return port;
      }
      std::this_thread::sleep_for(20ms);
    }
    return 0;
  }

  std::vector<std::string> Registrations() {
    std::lock_guard lock(mu);
    return registrations;
  }

  // A whole sign-in: the ID token.
  std::string SignIn(const std::string& base) {
    CurlReply r = Curl(
        {base + "/oauth2/authorize?client_id=rp&redirect_uri=" + phttp::FormEscape("https://rp.test/cb") +
         "&response_type=code&scope=openid&state=s1&nonce=n1&login_hint=alice&switch_user_uri=rp.test%"
         "2Fswitch"});
    EXPECT_EQ(r.status, 303) << r.body;
    r = Curl({base + r.headers["location"]});
    EXPECT_EQ(r.status, 303) << r.body;
    const auto page = QueryOf(r.headers["location"]);
    EXPECT_EQ(page.at("switch_user_uri").front(), "rp.test/switch");
    r = Curl({"--form-string", "login=alice", "--form-string", std::string("password=") + kPassword,
              base + "/oauth2/authorize/domain?req=" + page.at("req").front()});
    EXPECT_EQ(r.status, 200) << r.body;
    const auto back = QueryOf(r.Doc()["server_url"]);
    r = Curl({"--data-urlencode", "grant_type=authorization_code", "--data-urlencode",
              "code=" + back.at("code").front(), "--data-urlencode", "redirect_uri=https://rp.test/cb", "-u",
              std::string("rp:") + kClientSecret, base + "/oauth2/token"});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Doc().value("id_token", "");
  }

  peers::TempDir dir;
  zarn::zarntest::AgentCore core{{.units = {"tambrel"}}};
  std::map<std::string, std::string> env;
  std::mutex mu;
  std::vector<std::string> registrations;
  std::atomic<int> cloud_status{200};
};

TEST_F(AsUnit, ReportsTheBoundPortRegistersAndANewStartHasANewKey) {
  std::string token, firstKid;
  int firstPort = 0;
  {
    Program p({"-config", "tambrel.yaml"}, env, dir.path() + "/first.log");
    const int port = firstPort = WaitForPort(p);
    ASSERT_GT(port, 0) << p.Log();
    ASSERT_TRUE(p.WaitForLog("Tambrel service is up")) << p.Log();
    EXPECT_NE(p.Log().find("HTTP server listens on port " + std::to_string(port)), std::string::npos);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 200 && Registrations().empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(Registrations().size(), 1u);
    EXPECT_EQ(Registrations()[0],
              "PUT /bc/api/account_server/v2/identity-providers/registrations/tambrel "
              "{\"address\":\"https://idp.test\"}");

    token = SignIn(base);
    ASSERT_FALSE(token.empty());
    firstKid = Curl({base + "/oauth2/keys"}).Doc()["keys"][0]["kid"];
    const json ok = Verify(
        base + "/oauth2/keys",
        json::array({{{"name", "t"}, {"token", token}, {"issuer", "https://idp.test"}, {"audience", "rp"}}}));
    EXPECT_TRUE(ok["t"]["ok"].get<bool>()) << ok.dump();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Log();
    const std::string log = p.Log();
    for (const char* secret : {kPassword, kClientSecret})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_NE(log.find("path=/oauth2/token"), std::string::npos) << log;
  }

  cloud_status = 404;
  Program p({"-config", "tambrel.yaml"}, env, dir.path() + "/second.log");
  const int port = WaitForPort(p, firstPort);
  ASSERT_GT(port, 0) << p.Log();
  ASSERT_TRUE(p.WaitForLog("register IDP")) << p.Log();
  EXPECT_NE(p.Log().find("404"), std::string::npos) << p.Log();
  EXPECT_NE(p.Log().find("no such provider"), std::string::npos) << p.Log();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(Status(base + "/healthz"), 200);
  EXPECT_NE(Curl({base + "/oauth2/keys"}).Doc()["keys"][0]["kid"], firstKid);
  const json refused = Verify(
      base + "/oauth2/keys",
      json::array({{{"name", "t"}, {"token", token}, {"issuer", "https://idp.test"}, {"audience", "rp"}}}));
  EXPECT_FALSE(refused["t"]["ok"].get<bool>()) << refused.dump();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Log();
}

TEST_F(AsUnit, TheLoginPageInChromium) {
  // The page posts its form from the address it was loaded from, which must be the configured host.
  const int fixed = peers::FreePort();
  Configure(fixed, "http://127.0.0.1:" + std::to_string(fixed));
  Program p({"-config", "tambrel.yaml"}, env, dir.path() + "/page.log");
  const int port = WaitForPort(p);
  ASSERT_GT(port, 0) << p.Log();
  const auto run = peers::RunProgram(
      {"node", "--no-warnings", test_paths::Source("tests/npm/login_page_tool.mjs")},
      json{{"base", "http://127.0.0.1:" + std::to_string(port)},
           {"chromium", "/usr/bin/chromium"},
           {"password", kPassword},
           {"timeout_password", kTimeoutPassword}}
          .dump(),
      90000);
  ASSERT_EQ(run.status, 0) << run.out;
  const json seen = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << run.out;
  ASSERT_FALSE(seen.contains("error")) << seen["error"];

  const auto& en = seen["english"];
  EXPECT_EQ(en["docTitle"], "LDAP");
  EXPECT_EQ(en["title"], "Sign in");
  EXPECT_EQ(en["login"], "alice");
  EXPECT_EQ(en["changeUser"], "https://rp.test/switch");
  EXPECT_FALSE(en["alertShown"].get<bool>());
  EXPECT_NE(en["fontsLoaded"].dump().find("Open Sans"), std::string::npos) << en["fontsLoaded"];

  // A notification of kind with title, per step.
  const auto notified = [&](const char* step, const std::string& kind, const std::string& title) {
    const auto& list = seen[step]["notifications"];
    ASSERT_EQ(list.size(), 1u) << step << ": " << list;
    EXPECT_EQ(list[0]["kind"], kind) << step;
    EXPECT_EQ(list[0]["title"], title) << step;
  };
  notified("emptyPassword", "info", "Enter the password");
  EXPECT_EQ(seen["emptyPassword"]["posts"], 0);
  notified("invalid", "error", "Invalid credentials");
  EXPECT_NE(seen["invalid"]["notifications"][0]["message"].get<std::string>().find("49"), std::string::npos);
  EXPECT_TRUE(seen["invalid"]["fieldError"].get<bool>());
  EXPECT_TRUE(seen["invalid"]["hintShown"].get<bool>());
  EXPECT_FALSE(seen["invalid"]["alertShown"].get<bool>());
  notified("timeout", "error", "Error");
  EXPECT_TRUE(seen["timeout"]["alertShown"].get<bool>());
  EXPECT_FALSE(seen["timeout"]["fieldError"].get<bool>());
  EXPECT_FALSE(seen["afterTimeout"]["alertShown"].get<bool>());
  EXPECT_TRUE(seen["afterTimeout"]["fieldError"].get<bool>());

  const std::string landed = seen["success"]["url"];
  ASSERT_TRUE(landed.starts_with("https://rp.test/cb?")) << landed;
  const auto back = QueryOf(landed);
  EXPECT_FALSE(back.at("code").front().empty());
  EXPECT_EQ(back.at("state").front(), "st-9");

  const auto& ru = seen["russianNoHint"];
  EXPECT_EQ(ru["title"], "Вход");
  EXPECT_EQ(ru["login"], "");
  EXPECT_EQ(ru["changeUser"], "http://other.test/x");
  EXPECT_EQ(ru["posts"], 0);
  ASSERT_EQ(ru["notifications"].size(), 1u) << ru;
  EXPECT_EQ(ru["notifications"][0]["kind"], "warning");
  EXPECT_EQ(ru["notifications"][0]["title"], "Не указано имя пользователя");

  const auto& script = seen["scriptAddress"];
  EXPECT_EQ(script["posts"], 1) << script;
  EXPECT_FALSE(script["ran"].get<bool>());
  EXPECT_TRUE(script["stayed"].get<bool>());

  const std::string log = p.Log();
  for (const char* secret : {kPassword, kTimeoutPassword})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Log();
}

// Unauthenticated authorization requests cannot fill the session store: one address's flood gives way to
// its own new sessions, a flood from many addresses to the newest, and sign-ins go on.
TEST_F(AsUnit, AuthorizationFloodsLeaveSignInsWorking) {
  Configure(0, "https://idp.test/", "sessions:\n  max_sessions: 200\n");
  Program p({"-config", "tambrel.yaml"}, env, dir.path() + "/flood.log");
  const std::string base = Serving(p);
  ASSERT_FALSE(base.empty()) << p.Log();
  const std::string authorize = base + "/oauth2/authorize?client_id=rp&redirect_uri=" +
                                phttp::FormEscape("https://rp.test/cb") +
                                "&response_type=code&scope=openid&state=s&nonce=n&login_hint=alice&switch_user_uri=rp.test%2Fswitch";
  // curl asks 300 times through the agent core, each from the loopback address from(i), which the core names
  // in X-Forwarded-For; the statuses.
  core.RouteUnit("tambrel", {"/oauth2"}, "");
  sevrane::idp_token::Claims caller;
  caller.Subject = "cloud";
  const std::string token = "Authorization: Bearer " + core.IssueToken(caller);
  const std::string throughCore = core.Location() + authorize.substr(base.size());
  auto flood = [&](const std::function<std::string(int)>& from) {
    std::vector<std::string> args{"curl"};
    for (int i = 0; i < 300; ++i) {
      if (i > 0) args.push_back("--next");
      args.insert(args.end(), {"-s", "-o", "/dev/null", "-w", "%{http_code} ", "-H", token, "--interface",
                               from(i), throughCore});
    }
    return peers::RunProgram(args, "", 60000).out;
  };
  auto only303 = [](const std::string& statuses) {
    return statuses.find_first_not_of("303 ") == std::string::npos && !statuses.empty();
  };

  // A sign-in begun before the flood.
  CurlReply begun = Curl({authorize});
  ASSERT_EQ(begun.status, 303) << begun.body;
  const std::string req = QueryOf(begun.headers["location"]).at("req").front();

  EXPECT_TRUE(only303(flood([](int) { return "127.0.0.7"; })));
  CurlReply r = Curl({"--form-string", "login=alice", "--form-string", std::string("password=") + kPassword,
                      base + "/oauth2/authorize/domain?req=" + req});
  EXPECT_EQ(r.status, 200) << r.body;

  EXPECT_TRUE(only303(flood([](int i) { return "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); })));
  EXPECT_FALSE(SignIn(base).empty());
  EXPECT_TRUE(p.Running()) << p.Log();
}

// Unfinished sessions with large texts from rotating loopback addresses fill the store's bytes: they give way
// to one another, and a sign-in begun before them stays.
TEST_F(AsUnit, LargeSessionsFromRotatingAddressesLeaveABegunSignIn) {
  Configure(0, "https://idp.test/", "sessions:\n  max_bytes: 2097152\n");
  Program p({"-config", "tambrel.yaml"}, env, dir.path() + "/large.log");
  const std::string base = Serving(p);
  ASSERT_FALSE(base.empty()) << p.Log();
  CurlReply begun = Curl({Authorize(base, "s")});
  ASSERT_EQ(begun.status, 303) << begun.body;
  const std::string req = QueryOf(begun.headers["location"]).at("req").front();

  // 300 sessions of 16 KB texts, 4 from each address: more than twice what the store's bytes hold. The
  // requests are too long for a command line: curl reads them from a file.
  const std::string big = Authorize(base, std::string(8000, 'x'));
  std::string requests;
  for (int i = 0; i < 300; ++i) {
    requests += std::string(i > 0 ? "next\n" : "") + "silent\noutput = /dev/null\nwrite-out = \"%{http_code} \"\n" +
                "interface = 127.0." + std::to_string(1 + i / 4 / 250) + "." + std::to_string(1 + i / 4 % 250) +
                "\nurl = \"" + big + "\"\n";
  }
  const std::string statuses =
      peers::RunProgram({"curl", "--config", dir.Write("flood.curlrc", requests)}, "", 60000).out;
  EXPECT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.find_first_not_of("303 "), std::string::npos) << statuses.substr(0, 200);

  CurlReply r = Curl({"--form-string", "login=alice", "--form-string", std::string("password=") + kPassword,
                      base + "/oauth2/authorize/domain?req=" + req});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(SignIn(base).empty());
  EXPECT_TRUE(p.Running()) << p.Log();
}

// Small unfinished sessions from 200 loopback /16s cannot fill the session store: each /16 holds its share,
// and a sign-in begun during the flood is finished after it.
TEST_F(AsUnit, AFloodOfSmallSessionsLeavesASignInBegunDuringIt) {
  Configure(0, "https://idp.test/", "sessions:\n  max_sessions: 1024\n");
  Program p({"-config", "tambrel.yaml"}, env, dir.path() + "/small.log");
  const std::string base = Serving(p);
  ASSERT_FALSE(base.empty()) << p.Log();
  // count authorizations, each from the next address of 127.1/16 to 127.200/16 in turn: their statuses.
  int next = 0;
  const auto flood = [&](int count) {
    std::string requests;
    for (int i = 0; i < count; ++i, ++next) {
      requests += std::string(i > 0 ? "next\n" : "") +
                  "silent\noutput = /dev/null\nwrite-out = \"%{http_code} \"\n" + "interface = 127." +
                  std::to_string(1 + next % 200) + ".0." + std::to_string(1 + next / 200) + "\nurl = \"" +
                  Authorize(base, "s") + "\"\n";
    }
    return peers::RunProgram({"curl", "--config", dir.Write("small.curlrc", requests)}, "", 120000).out;
  };
  const std::string before = flood(1200);
  CurlReply begun = Curl({Authorize(base, "s")});
  ASSERT_EQ(begun.status, 303) << begun.body;
  const std::string req = QueryOf(begun.headers["location"]).at("req").front();
  const std::string after = flood(400);
  for (const auto& statuses : {before, after}) {
    EXPECT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.find_first_not_of("303 "), std::string::npos) << statuses.substr(0, 200);
  }
  CurlReply r = Curl({"--form-string", "login=alice", "--form-string", std::string("password=") + kPassword,
                      base + "/oauth2/authorize/domain?req=" + req});
  ASSERT_EQ(r.status, 200) << r.body;
  r = Curl({"--data-urlencode", "grant_type=authorization_code", "--data-urlencode",
            "code=" + QueryOf(r.Doc()["server_url"]).at("code").front(), "--data-urlencode",
            "redirect_uri=https://rp.test/cb", "-u", std::string("rp:") + kClientSecret,
            base + "/oauth2/token"});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(p.Running()) << p.Log();
}

// Sign-ins that are finished and never redeemed cannot fill the session store: one account's oldest give way
// to its newer ones, and new sign-ins go on.
TEST_F(AsUnit, UnredeemedSignInsOfOneAccountLeaveRoom) {
  Configure(0, "https://idp.test/", "sessions:\n  max_sessions: 40\n");
  Program p({"-config", "tambrel.yaml"}, env, dir.path() + "/unredeemed.log");
  const std::string base = Serving(p);
  ASSERT_FALSE(base.empty()) << p.Log();
  const std::string authorize = Authorize(base, std::string(4096, 's'));
  std::vector<std::string> codes;
  for (int i = 0; i < 60; ++i) {
    CurlReply r = Curl({authorize});
    ASSERT_EQ(r.status, 303) << i << " " << r.body;
    const std::string req = QueryOf(r.headers["location"]).at("req").front();
    r = Curl({"--form-string", "login=alice", "--form-string", std::string("password=") + kPassword,
              base + "/oauth2/authorize/domain?req=" + req});
    ASSERT_EQ(r.status, 200) << i << " " << r.body;
    codes.push_back(QueryOf(r.Doc()["server_url"]).at("code").front());
  }
  EXPECT_FALSE(SignIn(base).empty());
  const auto redeem = [&](const std::string& code) {
    return Curl({"--data-urlencode", "grant_type=authorization_code", "--data-urlencode", "code=" + code,
                 "--data-urlencode", "redirect_uri=https://rp.test/cb", "-u",
                 std::string("rp:") + kClientSecret, base + "/oauth2/token"})
        .status;
  };
  EXPECT_EQ(redeem(codes.front()), 400);
  EXPECT_EQ(redeem(codes.back()), 200);
  EXPECT_TRUE(p.Running()) << p.Log();
}

// Wrong passwords slow down their account at their address, never the account elsewhere: the guesser waits
// (429 with Retry-After), forged X-Forwarded-For addresses change nothing (also beside a token that the agent
// core's keys verify, sent by another caller than the core), the address the core forwards for counts, and
// the owner signs in from another address even after as many failures as once barred the account. The
// password grant counts alike.
TEST_F(AsUnit, WrongPasswordsSlowTheGuesserNotTheAccount) {
  Program p({"-config", "tambrel.yaml"}, env, dir.path() + "/guess.log");
  const std::string base = Serving(p);
  ASSERT_FALSE(base.empty()) << p.Log();
  // A new sign-in for login: its request id.
  auto begin = [&](const std::string& login) {
    CurlReply r = Curl({base + "/oauth2/authorize?client_id=rp&redirect_uri=" +
                        phttp::FormEscape("https://rp.test/cb") + "&response_type=code&scope=openid&state=s&nonce=n" +
                        "&login_hint=" + login + "&switch_user_uri=rp.test%2Fswitch"});
    EXPECT_EQ(r.status, 303) << r.body;
    return QueryOf(r.headers["location"]).at("req").front();
  };
  // A sign-in's password step from the loopback address from, with extra curl arguments.
  auto logon = [&](const std::string& from, const std::string& login, const std::string& password,
                   std::vector<std::string> extra = {}) {
    extra.insert(extra.end(),
                 {"--interface", from, "--form-string", "login=" + login, "--form-string",
                  "password=" + password, base + "/oauth2/authorize/domain?req=" + begin(login)});
    return Curl(extra);
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(logon("127.0.0.1", "alice", "guess" + std::to_string(i),
                    {"-H", "X-Forwarded-For: 198.51.100." + std::to_string(i)})
                  .status,
              401);
  }
  CurlReply r = logon("127.0.0.1", "alice", kPassword, {"-H", "X-Forwarded-For: 198.51.100.99"});
  EXPECT_EQ(r.status, 429) << r.body;
  EXPECT_FALSE(r.headers["retry-after"].empty());
  EXPECT_EQ(logon("127.0.0.2", "alice", kPassword).status, 200);

  // A local caller holding a token of the core's keys, straight at the unit.
  sevrane::idp_token::Claims client;
  client.Subject = "some-local-client";
  const std::string token = "Authorization: Bearer " + core.IssueToken(client);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(logon("127.0.0.10", "carol", "guess" + std::to_string(i),
                    {"-H", token, "-H", "X-Forwarded-For: 198.51.100." + std::to_string(i)})
                  .status,
              401);
  }
  EXPECT_EQ(logon("127.0.0.10", "carol", kPassword, {"-H", token, "-H", "X-Forwarded-For: 198.51.100.98"}).status,
            429);
  // Through the core, each caller's own address counts, whatever it claimed.
  core.RouteUnit("tambrel", {"/oauth2"}, "");
  auto throughCore = [&](const std::string& from, const std::string& password) {
    const std::string req = begin("dave");
    return Curl({"--interface", from, "-H", token, "-H", "X-Forwarded-For: 198.51.100.1", "--form-string",
                 "login=dave", "--form-string", "password=" + password,
                 core.Location() + "/oauth2/authorize/domain?req=" + req});
  };
  for (int i = 0; i < 5; ++i) {
    CurlReply g = throughCore("127.0.0.11", "guess" + std::to_string(i));
    EXPECT_EQ(g.status, 401) << g.body;
  }
  EXPECT_EQ(throughCore("127.0.0.11", kPassword).status, 429);
  EXPECT_EQ(throughCore("127.0.0.12", kPassword).status, 200);
  for (int from = 3; from < 7; ++from) {
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(logon("127.0.0." + std::to_string(from), "ALICE", "guess" + std::to_string(i)).status, 401);
  }
  EXPECT_EQ(logon("127.0.0.7", "alice", kPassword).status, 200);

  auto grant = [&](const std::string& from, const std::string& password) {
    return Curl({"--interface", from, "-u", std::string("rp:") + kClientSecret, "--data-urlencode",
                 "grant_type=password", "--data-urlencode", "username=bob", "--data-urlencode",
                 "password=" + password, base + "/oauth2/token"});
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(grant("127.0.0.8", "guess" + std::to_string(i)).status, 400);
  r = grant("127.0.0.8", kPassword);
  EXPECT_EQ(r.status, 429) << r.body;
  EXPECT_FALSE(r.headers["retry-after"].empty());
  EXPECT_EQ(grant("127.0.0.9", kPassword).status, 200);
  EXPECT_TRUE(p.Running()) << p.Log();
}

// The token endpoint bounds its body to what its forms need: a longer one is refused (413) before any
// handler runs, so bursts of them leave /healthz answering within a second during the flood and after it;
// and it knows its client from the header before it reads the form, wrong secrets counted against their
// address: the guesser waits (429 with Retry-After); a right secret passes, from that address too (which
// may stand for many callers).
TEST_F(AsUnit, TheTokenEndpointBoundsItsBodyAndCountsWrongSecrets) {
  Program p({"-config", "tambrel.yaml"}, env, dir.path() + "/token.log");
  const int port = WaitForPort(p);
  ASSERT_GT(port, 0) << p.Log();
  ASSERT_TRUE(p.WaitForLog("Tambrel service is up")) << p.Log();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const auto healthz = [&] {
    return peers::RunProgram({"curl", "-s", "-o", "/dev/null", "--max-time", "1", "-w", "%{http_code}",
                              base + "/healthz"})
        .out;
  };
  const std::string burst =
      "POST /oauth2/token HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 200000\r\n\r\n" + std::string(100000, 'a');
  std::vector<int> fds;
  for (int i = 0; i < 300; ++i) {
    const int fd = peers::DialLoopback(port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    (void)::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  EXPECT_EQ(healthz(), "200") << p.Log();
  std::string answer(64, '\0');
  timeval wait{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fds.back(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  const ssize_t n = ::recv(fds.back(), answer.data(), answer.size(), 0);
  answer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
  for (const int fd : fds) ::close(fd);
  EXPECT_EQ(healthz(), "200");

  auto grant = [&](const std::string& from, const std::string& secret) {
    return Curl({"--interface", from, "-u", "rp:" + secret, "--data-urlencode", "grant_type=password",
                 "--data-urlencode", "username=bob", "--data-urlencode", std::string("password=") + kPassword,
                 base + "/oauth2/token"});
  };
  for (int i = 0; i < 30; ++i) EXPECT_EQ(grant("127.0.0.12", "guess" + std::to_string(i)).status, 401) << i;
  CurlReply r = grant("127.0.0.12", "guess");
  EXPECT_EQ(r.status, 429) << r.body;
  EXPECT_FALSE(r.headers["retry-after"].empty());
  for (const char* from : {"127.0.0.12", "127.0.0.13"}) {
    r = Curl({"--interface", from, "-u", std::string("rp:") + kClientSecret, "--data-urlencode",
              "grant_type=authorization_code", "--data-urlencode", "code=none", "--data-urlencode",
              "redirect_uri=https://rp.test/cb", base + "/oauth2/token"});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.body.find("auth code record not exists"), std::string::npos) << r.body;
  }
  // A password grant's check counts against its address as a sign-in's does.
  EXPECT_EQ(grant("127.0.0.12", kClientSecret).status, 429);
  EXPECT_EQ(grant("127.0.0.13", kClientSecret).status, 200);
  EXPECT_TRUE(p.Running()) << p.Log();
}

// A spray of guesses at one account from rotating loopback addresses takes the account's one check per
// spacing; a browser that signed in as the account before passes it with a count of its own, which a wrong
// password from that browser fills like any other.
TEST_F(AsUnit, ABrowserThatSignedInBeforePassesASprayAtItsAccount) {
  // An http issuer: curl keeps a Secure cookie from plain http.
  Configure(0, "http://idp.test/", "logons:\n  failures_per_account: 10\n  account_spacing: 60s\n");
  Program p({"-config", "tambrel.yaml"}, env, dir.path() + "/spray.log");
  const std::string base = Serving(p);
  ASSERT_FALSE(base.empty()) << p.Log();
  const std::string jar = dir.path() + "/owner.cookies";
  // A sign-in's password step for alice from the loopback address from, with extra curl arguments.
  auto logon = [&](const std::string& from, const std::string& password, std::vector<std::string> extra = {}) {
    CurlReply r = Curl({"--interface", from, base + "/oauth2/authorize?client_id=rp&redirect_uri=" +
                        phttp::FormEscape("https://rp.test/cb") +
                        "&response_type=code&scope=openid&state=s&nonce=n&login_hint=alice"
                        "&switch_user_uri=rp.test%2Fswitch"});
    EXPECT_EQ(r.status, 303) << r.body;
    extra.insert(extra.end(), {"--interface", from, "--form-string", "login=alice", "--form-string",
                               "password=" + password,
                               base + "/oauth2/authorize/domain?req=" +
                                   QueryOf(r.headers["location"]).at("req").front()});
    return Curl(extra);
  };
  const std::vector<std::string> withCookie{"-b", jar, "-c", jar};

  CurlReply first = logon("127.0.0.2", kPassword, withCookie);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(first.headers["set-cookie"].find("HttpOnly"), std::string::npos) << first.headers["set-cookie"];
  // Ten failures from three addresses slow the account; the next guess takes its check for a minute.
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(logon("127.0.1." + std::to_string(1 + i / 4), "guess" + std::to_string(i)).status, 401) << i;
  }
  CurlReply spaced = logon("127.0.1.4", kPassword);
  EXPECT_EQ(spaced.status, 429) << spaced.body;
  EXPECT_EQ(logon("127.0.0.3", kPassword).status, 429);  // the owner on a browser without the cookie

  for (int i = 0; i < 3; ++i) EXPECT_EQ(logon("127.0.0.2", kPassword, withCookie).status, 200) << i;
  // A cookie of another account, or one altered, is no pass.
  EXPECT_EQ(logon("127.0.0.2", kPassword, {"-b", "tambrel_device=0123456789abcdef0123456789abcdef.9999999999.x"})
                .status,
            429);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(logon("127.0.0.2", "wrong" + std::to_string(i), withCookie).status, 401);
  CurlReply full = logon("127.0.0.2", kPassword, withCookie);
  EXPECT_EQ(full.status, 429) << full.body;
  EXPECT_FALSE(full.headers["retry-after"].empty());
  EXPECT_TRUE(p.Running()) << p.Log();
}

}  // namespace
}  // namespace tambrel
