// The whole sign-in road with independent peers: a relying party on an OpenID Connect library (tests/npm)
// signs a directory user in through the tambrel program, which checks the password through the real agent
// core and the quorvane program against the Samba domain controller of the test run, the four programs
// running as one system (tests/system); the ID tokens are checked again by a separate JOSE library.
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "curl_reply.h"
#include "platform/http/url.h"
#include "whole.h"

namespace tambrel {
namespace {

namespace peers = platform::http::testing;
using dirlink::fixtures::SambaDC;
using dirlink::system::json;
using dirlink::system::kAlice;
using dirlink::system::kWrongPassword;
using platform::http::testing::CurlReply;

// The system with the DC registered, its bind account in the store.
class Road : public dirlink::system::Whole {
 protected:
  void SetUp() override {
    Whole::SetUp();
    ASSERT_NO_FATAL_FAILURE(Register());
  }

  // The identifier quorvane's /login gives for a user, once quorvane has logged the request (its log line
  // may follow the answer).
  std::string UserID(const std::string& login, const std::string& password) {
    const int before = Logins();
    const auto r = Login(login, password);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(dirlink::system::System::WaitFor([&] { return Logins() > before; }, 10));
    return r.status == 200 ? r.Doc().value("id", "") : "";
  }

  // The password checks that reached quorvane (through the agent core: it has no other way in). A request
  // whose token quorvane refused (401) never reached the password, and the caller's client sends it once more
  // with a fresh token: it is not counted.
  int Logins() const {
    const std::string log = sys.UnitLog("morlent");
    int n = 0;
    for (auto at = log.find("method=POST path=/login "); at != std::string::npos;
         at = log.find("method=POST path=/login ", at + 1)) {
      const std::string line = log.substr(at, log.find('\n', at) - at);
      if (line.find(" status=401") == std::string::npos) ++n;
    }
    return n;
  }

  // A sign-in as alice, with extra fields of the relying party's request.
  json SignInAlice(json extra = json::object()) {
    return SignIn(kAlice, SambaDC::UserPassword("alice"), std::move(extra));
  }
};

TEST_F(Road, AliceAndGwenSignInAndBothLibrariesAcceptTheTokens) {
  const std::string alice = UserID(kAlice, SambaDC::UserPassword("alice"));
  ASSERT_FALSE(alice.empty());
  const std::string host = sys.TambrelURL();

  const int before = Logins();
  const json seen = SignInAlice();
  EXPECT_EQ(seen["discovered"]["issuer"], host);
  EXPECT_EQ(seen["discovered"]["token_endpoint"], host + "/oauth2/token");
  ASSERT_EQ(seen["hops"].size(), 2u) << seen.dump();
  for (const auto& hop : seen["hops"]) EXPECT_EQ(hop["status"], 303) << hop;
  EXPECT_EQ(seen["page"]["status"], 200);
  EXPECT_TRUE(seen["page"]["type"].get<std::string>().starts_with("text/html")) << seen["page"];
  EXPECT_EQ(seen["logon"]["status"], 200);
  EXPECT_TRUE(seen["back"].get<std::string>().starts_with(redirect_uri + "?")) << seen["back"];
  ASSERT_TRUE(seen["callback"]["ok"].get<bool>()) << seen["callback"];
  ASSERT_TRUE(seen["jose"]["ok"].get<bool>()) << seen["jose"];
  const json& claims = seen["callback"]["claims"];
  EXPECT_EQ(claims, seen["jose"]["payload"]);
  EXPECT_EQ(claims["iss"], host);
  EXPECT_EQ(claims["aud"], dirlink::system::System::kClientID);
  EXPECT_EQ(claims["sub"], alice);
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 600);
  EXPECT_EQ(claims["nonce"], seen["sent"]["nonce"]);
  EXPECT_EQ(seen["jose"]["header"]["alg"], "RS256");
  // The password reached quorvane through the agent core's routing, once.
  EXPECT_EQ(Logins(), before + 1);

  const std::string gwen = UserID("gwendolyn@corp.example.test", SambaDC::UserPassword("gwen"));
  const json upn = SignIn("gwendolyn@corp.example.test", SambaDC::UserPassword("gwen"));
  ASSERT_TRUE(upn["callback"]["ok"].get<bool>()) << upn["callback"];
  EXPECT_TRUE(upn["jose"]["ok"].get<bool>()) << upn["jose"];
  EXPECT_EQ(upn["callback"]["claims"]["sub"], gwen);
  EXPECT_NE(gwen, alice);

  // The password grant of an authenticated client: the subject is also the audience.
  const json grant = SignInAlice({{"grant", "password"}});
  ASSERT_TRUE(grant["grant"]["ok"].get<bool>()) << grant["grant"];
  ASSERT_TRUE(grant["jose"]["ok"].get<bool>()) << grant["jose"];
  EXPECT_EQ(grant["jose"]["payload"]["sub"], alice);
  EXPECT_EQ(grant["jose"]["payload"]["aud"], alice);
}

TEST_F(Road, RefusalsReachTheUser) {
  struct Case {
    std::string name, login, password;
  };
  const Case refused[] = {
      {"wrong password", kAlice, kWrongPassword},
      {"disabled", "dave@corp.example.test", SambaDC::UserPassword("dave")},
      {"expired", "erin@corp.example.test", SambaDC::UserPassword("erin")},
      // Names the directory does not know are refused as a wrong password is: nothing tells them apart.
      {"unknown name", "nobody@corp.example.test", kWrongPassword},
      {"another domain", "alice@elsewhere.test", SambaDC::UserPassword("alice")},
  };
  const int before = Logins();
  for (const auto& c : refused) {
    const json seen = SignIn(c.login, c.password);
    EXPECT_EQ(seen["logon"]["status"], 401) << c.name << seen.dump();
    EXPECT_NE(seen["logon"]["body"].dump().find("InvalidCredentials"), std::string::npos) << c.name;
    EXPECT_FALSE(seen.contains("callback")) << c.name;
  }
  const int logins = Logins();
  EXPECT_EQ(logins, before + 5);

  // A login that differs from the hint in letter case only never reaches the directory.
  const json other_case = SignInAlice({{"login", "Alice@corp.example.test"}});
  EXPECT_EQ(other_case["logon"]["status"], 400) << other_case.dump();
  EXPECT_EQ(Logins(), logins);

  // With quorvane stopped by the agent core, its routes answer 502 and the sign-in fails.
  ASSERT_EQ(sys.Core("PUT", "/api/agent/v1/units/morlent/stopped").status, 200);
  const json down = SignInAlice();
  EXPECT_EQ(down["logon"]["status"], 500) << down.dump();
  EXPECT_NE(sys.UnitLog("tambrel").find("logon failed"), std::string::npos) << sys.UnitLog("tambrel");
  EXPECT_NE(sys.UnitLog("tambrel").find("StatusCode: 502"), std::string::npos) << sys.UnitLog("tambrel");
}

TEST_F(Road, WhatTheRelyingPartyChecks) {
  const int before = Logins();
  const json state = SignInAlice({{"expect_state", "another-state"}});
  EXPECT_FALSE(state["callback"]["ok"].get<bool>());
  EXPECT_NE(state["callback"]["error"].get<std::string>().find("state mismatch"), std::string::npos) << state;

  const json nonce = SignInAlice({{"expect_nonce", "another-nonce"}, {"again", true}});
  EXPECT_FALSE(nonce["callback"]["ok"].get<bool>());
  EXPECT_NE(nonce["callback"]["error"].get<std::string>().find("nonce mismatch"), std::string::npos) << nonce;
  EXPECT_EQ(nonce["again"]["status"], 400) << nonce["again"];
  EXPECT_NE(nonce["again"]["body"].get<std::string>().find("auth code already used"), std::string::npos)
      << nonce["again"];

  const json secret = SignInAlice({{"client_secret", "not-the-secret"}});
  EXPECT_EQ(secret["callback"]["status"], 401) << secret["callback"];

  const std::string unregistered = redirect_uri + "/other";
  const json redirect = SignInAlice({{"redirect_uri", unregistered}});
  EXPECT_EQ(redirect["page"]["status"], 400) << redirect.dump();
  EXPECT_TRUE(redirect["hops"].empty()) << redirect.dump();
  EXPECT_FALSE(redirect.contains("logon"));
  EXPECT_EQ(Logins(), before + 3);
}

// A flood of password checks for names the directory does not know, from a few addresses at once: every
// failure counts, so each address is slowed after its share of checks, the checks at once stay below the
// connector's places, and alice keeps signing in meanwhile (told to come back a second later at worst).
TEST_F(Road, AFloodOfUnknownNamesLeavesSignInsWorking) {
  constexpr int kAddresses = 8, kPerAddress = 60;
  const std::string token = sys.TambrelURL() + "/oauth2/token";
  const std::string client =
      std::string(dirlink::system::System::kClientID) + ":" + dirlink::system::System::kClientSecret;
  auto grant = [&](const std::string& from, const std::string& user, const std::string& password) {
    return std::vector<std::string>{"--interface",
                                    from,
                                    "-u",
                                    client,
                                    "--data-urlencode",
                                    "grant_type=password",
                                    "--data-urlencode",
                                    "username=" + user,
                                    "--data-urlencode",
                                    "password=" + password,
                                    token};
  };
  const int before = Logins();
  std::vector<std::string> args{"curl",           "-s",  "--no-progress-meter", "-Z",
                                "--parallel-max", "160", "--max-time",          "60"};
  for (int i = 0; i < kAddresses * kPerAddress; ++i) {
    if (i > 0) args.push_back("--next");
    for (const char* a : {"-o", "/dev/null", "-w", "%{http_code}\n"}) args.push_back(a);
    const auto one = grant("127.0.30." + std::to_string(1 + i % kAddresses),
                           "nobody-" + std::to_string(i) + "@corp.example.test", kWrongPassword);
    args.insert(args.end(), one.begin(), one.end());
  }
  std::string flooded;
  std::thread flood([&] { flooded = peers::RunProgram(args, "", 120000).out; });
  // alice from her own address while it lasts: a 503 asks her to try again after Retry-After.
  std::vector<int> answers;
  for (int i = 0; i < 5; ++i) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::vector<std::string> mine{"curl", "-s", "-i", "--max-time", "30"};
      const auto one = grant("127.0.0.1", kAlice, SambaDC::UserPassword("alice"));
      mine.insert(mine.end(), one.begin(), one.end());
      const std::string out = peers::RunProgram(mine, "", 40000).out;
      const int status = out.size() > 12 ? std::atoi(out.c_str() + 9) : 0;
      answers.push_back(status);
      if (status != 503) break;
      const auto at = out.find("Retry-After: ");
      ASSERT_NE(at, std::string::npos) << out;
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(out.c_str() + at + 13)));
    }
  }
  flood.join();
  std::map<std::string, int> statuses;
  for (std::size_t at = 0, end; (end = flooded.find('\n', at)) != std::string::npos; at = end + 1)
    ++statuses[flooded.substr(at, end - at)];
  int signedIn = 0;
  for (int status : answers) {
    EXPECT_TRUE(status == 200 || status == 503) << status;
    signedIn += status == 200 ? 1 : 0;
  }
  EXPECT_EQ(signedIn, 5) << ::testing::PrintToString(answers);
  // Each failed name was refused as a wrong password, then each address was slowed: nothing else.
  for (const auto& [status, n] : statuses)
    EXPECT_TRUE(status == "400" || status == "429" || status == "503") << status << " x" << n;
  EXPECT_GT(statuses["400"], 0) << flooded;
  // The checks that reached the directory connector: at most the addresses' shares, and alice's.
  EXPECT_LE(Logins() - before, kAddresses * 30 + 5);
  EXPECT_EQ(sys.Core("GET", "/ds/current").status, 200);
}

// The spellings the directory takes for alice share one count: a wrong password under each of them, from
// one address, bars alice there as five under one spelling do. A login holding a control character, which
// the directory would drop or stop at, is refused before any check.
TEST_F(Road, SpellingsOfOneLoginShareOneCount) {
  const std::string base = sys.TambrelURL();
  // The password step of a sign-in for login from the loopback address from: its reply.
  const auto logon = [&](const std::string& from, const std::string& login, const std::string& password) {
    const CurlReply opened =
        peers::Curl({"--interface", from,
                     base + "/oauth2/authorize?client_id=" + std::string(dirlink::system::System::kClientID) +
                         "&redirect_uri=" + platform::http::FormEscape(redirect_uri) +
                         "&response_type=code&scope=openid&state=s&nonce=n&login_hint=" +
                         platform::http::FormEscape(login) + "&switch_user_uri=rp.test%2Fswitch"});
    EXPECT_EQ(opened.status, 303) << opened.body;
    const auto url = platform::http::ParseURL(opened.headers.at("location"));
    const auto req = url ? url->Query()["req"] : std::vector<std::string>{};
    EXPECT_EQ(req.size(), 1u) << opened.headers.at("location");
    return peers::Curl(
        {"--interface", from, "--data-binary",
         "login=" + platform::http::FormEscape(login) + "&password=" + platform::http::FormEscape(password),
         base + "/oauth2/authorize/domain?req=" + (req.empty() ? "" : req.front())});
  };
  const std::string right = SambaDC::UserPassword("alice");
  const std::string spellings[] = {"alice@corp.example.test", "CORP\\alice", "Alice@CORP.example.test",
                                   "corp\\ALICE", "ALICE@corp.example.test"};
  const int start = Logins();
  for (const auto& login : spellings) EXPECT_EQ(logon("127.0.51.1", login, right).status, 200) << login;
  for (const auto& login : spellings)
    EXPECT_EQ(logon("127.0.51.2", login, kWrongPassword).status, 401) << login;
  EXPECT_EQ(logon("127.0.51.2", kAlice, right).status, 429);
  EXPECT_EQ(logon("127.0.51.3", kAlice, right).status, 200);

  // The connector logs a check a moment after its answer: the eleven checks so far are all in its log first.
  EXPECT_TRUE(dirlink::system::System::WaitFor([&] { return Logins() >= start + 11; }, 10)) << Logins() - start;
  const int before = Logins();
  for (const std::string control :
       {std::string("\0abc", 4), std::string("\t"), std::string("\n"), std::string("\xC2\x85")}) {
    const CurlReply r = logon("127.0.51.4", kAlice + control, right);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.body.find("required form value 'login' has unexpected format"), std::string::npos) << r.body;
  }
  // A check that had reached the connector would be in its log a moment after the last answer.
  EXPECT_FALSE(dirlink::system::System::WaitFor([&] { return Logins() != before; }, 1));
}

// A spray of wrong secrets at the relying party's client from rotating addresses, each below its own bound:
// each is refused as such (401), and alice's sign-in through that relying party, its code exchange with the
// right secret among them, goes through meanwhile.
TEST_F(Road, TheRightClientSecretPassesDuringASpray) {
  const std::string token = sys.TambrelURL() + "/oauth2/token";
  std::atomic<bool> signedIn{false};
  std::map<std::string, int> statuses;
  std::thread spray([&] {
    for (int round = 0; !signedIn.load() && round < 200; ++round) {
      std::vector<std::string> args{"curl", "-s", "--no-progress-meter", "-Z", "--parallel-max", "20"};
      for (int i = 0; i < 100; ++i) {
        if (i > 0) args.push_back("--next");
        args.insert(args.end(),
                    {"-o", "/dev/null", "-w", "%{http_code}\n", "--interface",
                     "127.61." + std::to_string(round) + "." + std::to_string(1 + i), "-u",
                     std::string(dirlink::system::System::kClientID) + ":wrong-" + std::to_string(i),
                     "--data-urlencode", "grant_type=authorization_code", "--data-urlencode", "code=none",
                     "--data-urlencode", "redirect_uri=" + redirect_uri, token});
      }
      const std::string out = peers::RunProgram(args, "", 60000).out;
      for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        ++statuses[out.substr(at, end - at)];
    }
  });
  // The spray is under way before the sign-in begins.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const json seen = SignInAlice();
  signedIn = true;
  spray.join();
  EXPECT_TRUE(seen["callback"]["ok"].get<bool>()) << seen["callback"];
  EXPECT_GT(statuses["401"], 100) << ::testing::PrintToString(statuses);
  EXPECT_EQ(statuses.size(), 1u) << ::testing::PrintToString(statuses);
}

TEST_F(Road, ThroughTheRealPageInChromium) {
  const json seen = SignInAlice({{"chromium", "/usr/bin/chromium"}});
  EXPECT_EQ(seen["page"]["login"], kAlice) << seen.dump();
  EXPECT_EQ(seen["logon"]["status"], 200) << seen.dump();
  ASSERT_TRUE(seen["back"].is_string()) << seen.dump();
  EXPECT_TRUE(seen["back"].get<std::string>().starts_with(redirect_uri + "?")) << seen["back"];
  ASSERT_TRUE(seen["callback"]["ok"].get<bool>()) << seen["callback"];
  ASSERT_TRUE(seen["jose"]["ok"].get<bool>()) << seen["jose"];
  EXPECT_EQ(seen["callback"]["claims"]["sub"], UserID(kAlice, SambaDC::UserPassword("alice")));
}

// Through the agent core each caller's own address counts, told to tambrel in the X-Forwarded-For that the
// core adds on its own connection: guesses from one loopback address are refused there, not from another.
TEST_F(Road, ThroughTheAgentCoreEachCallersAddressCounts) {
  const std::string admin =
      std::string(::getpwuid(::geteuid())->pw_name) + ":" + dirlink::system::System::kNtlmPassword;
  const auto logon = [&](const std::string& from, const std::string& password) {
    const auto opened = peers::RunProgram(
        {"curl", "-sS", "--ntlm", "-u", admin, "--interface", from, "-o", "/dev/null", "-w", "%{redirect_url}",
         sys.Location() + "/oauth2/authorize?client_id=" + std::string(dirlink::system::System::kClientID) +
             "&redirect_uri=" + platform::http::FormEscape(redirect_uri) +
             "&response_type=code&scope=openid&state=s&nonce=n&login_hint=" + platform::http::FormEscape(kAlice) +
             "&switch_user_uri=rp.test%2Fswitch"},
        "", 25000);
    auto url = platform::http::ParseURL(opened.out);
    const auto req = url ? url->Query()["req"] : std::vector<std::string>{};
    EXPECT_EQ(req.size(), 1u) << opened.out;
    if (req.empty()) return 0;
    const auto posted = peers::RunProgram(
        {"curl", "-sS", "--ntlm", "-u", admin, "--interface", from, "-o", "/dev/null", "-w", "%{http_code}",
         "--form-string", std::string("login=") + kAlice, "--form-string", "password=" + password,
         sys.Location() + "/oauth2/authorize/domain?req=" + req.front()},
        "", 25000);
    return std::atoi(posted.out.c_str());
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(logon("127.0.50.1", kWrongPassword), 401) << i;
  EXPECT_EQ(logon("127.0.50.1", SambaDC::UserPassword("alice")), 429);
  EXPECT_EQ(logon("127.0.50.2", SambaDC::UserPassword("alice")), 200);
}

}  // namespace
}  // namespace tambrel
