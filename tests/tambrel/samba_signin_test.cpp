// The whole sign-in road with independent peers: a relying party on an OpenID Connect library (tests/npm)
// signs a directory user in through the tambrel program, which checks the password through the real agent
// core and the quorvane program against the Samba domain controller of the test run, the four programs
// running as one system (tests/system); the ID tokens are checked again by a separate JOSE library.
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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

  // The path and query of the relying party's authorization request for login.
  std::string Authorize(const std::string& login) const {
    return "/oauth2/authorize?client_id=" + std::string(dirlink::system::System::kClientID) +
           "&redirect_uri=" + platform::http::FormEscape(redirect_uri) +
           "&response_type=code&scope=openid&state=s&nonce=n&login_hint=" +
           platform::http::FormEscape(login) + "&switch_user_uri=rp.test%2Fswitch";
  }
  // The session of a sign-in for login opened at tambrel's own listener from the loopback address from.
  std::string Open(const std::string& from, const std::string& login) {
    const CurlReply opened = peers::Curl({"--interface", from, sys.TambrelURL() + Authorize(login)});
    EXPECT_EQ(opened.status, 303) << opened.body;
    const auto location = opened.headers.find("location");
    return Req(location == opened.headers.end() ? "" : location->second);
  }
  // The password step of session req there, with extra curl arguments.
  CurlReply Post(const std::string& from, const std::string& req, const std::string& login,
                 const std::string& password, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--interface", from, "--data-binary",
                               "login=" + platform::http::FormEscape(login) +
                                   "&password=" + platform::http::FormEscape(password),
                               sys.TambrelURL() + "/oauth2/authorize/domain?req=" + req});
    return peers::Curl(extra);
  }
  // The code exchange of the relying party with secret from 127.0.0.1.
  CurlReply Exchange(const std::string& secret, const std::string& code) {
    return peers::Curl(
        {"--interface", "127.0.0.1", "-u", std::string(dirlink::system::System::kClientID) + ":" + secret,
         "--data-urlencode", "grant_type=authorization_code", "--data-urlencode", "code=" + code,
         "--data-urlencode", "redirect_uri=" + redirect_uri, sys.TambrelURL() + "/oauth2/token"});
  }
  // The code a successful password step sends the browser back with.
  static std::string CodeOf(const CurlReply& logon) {
    const auto url = platform::http::ParseURL(logon.Doc().value("server_url", ""));
    const auto code = url ? url->Query()["code"] : std::vector<std::string>{};
    return code.empty() ? "" : code.front();
  }
  static std::string Req(const std::string& location) {
    const auto url = platform::http::ParseURL(location);
    const auto req = url ? url->Query()["req"] : std::vector<std::string>{};
    EXPECT_EQ(req.size(), 1u) << location;
    return req.empty() ? "" : req.front();
  }

  // The password step of a sign-in for login through the agent core as the administrator, curl reaching the
  // core at base with where (an address to call from, or the pipe), run as the local account of as (a
  // setpriv command line; empty: this test's own): its status.
  int CoreLogon(const std::vector<std::string>& where, const std::string& base, const std::string& password,
                const std::string& login = kAlice, const std::vector<std::string>& as = {}) {
    const std::string admin =
        std::string(::getpwuid(::geteuid())->pw_name) + ":" + dirlink::system::System::kNtlmPassword;
    std::vector<std::string> args = as;
    args.insert(args.end(), {"curl", "-sS", "--ntlm", "-u", admin, "-o", "/dev/null"});
    args.insert(args.end(), where.begin(), where.end());
    auto opening = args;
    opening.insert(opening.end(), {"-w", "%{redirect_url}", base + Authorize(login)});
    const std::string req = Req(peers::RunProgram(opening, "", 25000).out);
    if (req.empty()) return 0;
    args.insert(args.end(), {"-w", "%{http_code}", "--form-string", "login=" + login, "--form-string",
                             "password=" + password, base + "/oauth2/authorize/domain?req=" + req});
    return std::atoi(peers::RunProgram(args, "", 25000).out.c_str());
  }
  // The command line that runs a program as another local account than this test's, which it can take only
  // as root.
  static std::vector<std::string> AsAnotherAccount() {
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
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
// one address, bars alice there as five under one spelling do. A login holding a control character or a
// format character (a byte order mark, a zero-width space), which the directory would drop or stop at, is
// refused before any check, at the sign-in and at the password grant.
TEST_F(Road, SpellingsOfOneLoginShareOneCount) {
  // The password step of a sign-in for login from the loopback address from: its reply.
  const auto logon = [&](const std::string& from, const std::string& login, const std::string& password) {
    return Post(from, Open(from, login), login, password);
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
  const std::string alice = kAlice, bom = "\xEF\xBB\xBF";
  for (const std::string& login :
       {alice + std::string("\0abc", 4), alice + "\t", alice + "\n", alice + "\xC2\x85", bom + alice,
        alice + bom + bom, bom + bom + bom + alice, alice + "\xE2\x80\x8B"}) {
    const CurlReply r = logon("127.0.51.4", login, right);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.body.find("required form value 'login' has unexpected format"), std::string::npos) << r.body;
    const CurlReply grant = peers::Curl(
        {"--interface", "127.0.51.4", "-u",
         std::string(dirlink::system::System::kClientID) + ":" + dirlink::system::System::kClientSecret,
         "--data-binary",
         "grant_type=password&username=" + platform::http::FormEscape(login) +
             "&password=" + platform::http::FormEscape(right),
         sys.TambrelURL() + "/oauth2/token"});
    EXPECT_EQ(grant.status, 400) << grant.body;
    EXPECT_NE(grant.body.find("required form value 'username' has unexpected format"), std::string::npos)
        << grant.body;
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
  const auto logon = [&](const std::string& from, const std::string& password) {
    return CoreLogon({"--interface", from}, sys.Location(), password);
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(logon("127.0.50.1", kWrongPassword), 401) << i;
  EXPECT_EQ(logon("127.0.50.1", SambaDC::UserPassword("alice")), 429);
  EXPECT_EQ(logon("127.0.50.2", SambaDC::UserPassword("alice")), 200);
}

// Through the agent core's pipe the core names the caller by its account: the address a caller claims in
// X-Forwarded-For, another at each guess, is not what tambrel counts.
TEST_F(Road, ThroughThePipeTheCallersOwnForwardedForIsNotCounted) {
  std::string pipe;
  for (const auto& e : std::filesystem::directory_iterator(sys.Home() / "pipes"))
    if (e.is_socket()) pipe = e.path().string();
  ASSERT_FALSE(pipe.empty());
  const auto logon = [&](const std::string& claimed, const std::string& password) {
    return CoreLogon({"--unix-socket", pipe, "-H", "X-Forwarded-For: " + claimed}, "http://localhost",
                     password);
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(logon("10.9.9." + std::to_string(i), kWrongPassword), 401) << i;
  EXPECT_EQ(logon("10.9.9.200", SambaDC::UserPassword("alice")), 429);
  // A caller on the core's TCP listener is another.
  EXPECT_EQ(CoreLogon({"--interface", "127.0.52.1"}, sys.Location(), SambaDC::UserPassword("alice")), 200);
}

// 30 wrong client secrets from 127.0.0.1, the address every local caller shares, bar the failed attempts of
// the local account that sent them there, and neither the relying party's right secret, nor a browser that
// signed in as alice before, nor a caller of another account.
TEST_F(Road, WrongSecretsFromLoopbackLeaveTheRightSecretAndADevicePassing) {
  const std::string right = SambaDC::UserPassword("alice");
  const std::string jar = dir.path() + "/alice.cookies";
  const std::vector<std::string> withCookie{"-b", jar, "-c", jar};
  ASSERT_EQ(Post("127.0.0.1", Open("127.0.0.1", kAlice), kAlice, right, withCookie).status, 200);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(Exchange("wrong-" + std::to_string(i), "none").status, 401) << i;
  EXPECT_EQ(Exchange("wrong", "none").status, 429);
  // The address stands for the relying party's account alone: a browser of that account without the cookie
  // is told to wait there, one of another account is not.
  EXPECT_EQ(Post("127.0.0.1", Open("127.0.0.1", kAlice), kAlice, right).status, 429);
  const CurlReply signedIn = Post("127.0.0.1", Open("127.0.0.1", kAlice), kAlice, right, withCookie);
  if (::geteuid() == 0) {
    std::vector<std::string> other = AsAnotherAccount();
    other.insert(
        other.end(),
        {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--interface", "127.0.0.1", "--data-binary",
         "login=" + std::string(kAlice) + "&password=" + platform::http::FormEscape(right),
         sys.TambrelURL() + "/oauth2/authorize/domain?req=" + Open("127.0.0.1", kAlice)});
    EXPECT_EQ(peers::RunProgram(other, "", 25000).out, "200");
  }
  ASSERT_EQ(signedIn.status, 200) << signedIn.body;
  const CurlReply issued = Exchange(dirlink::system::System::kClientSecret, CodeOf(signedIn));
  EXPECT_EQ(issued.status, 200) << issued.body;
  EXPECT_FALSE(issued.Doc().value("id_token", "").empty()) << issued.body;
}

// A flood of sign-ins begun in alice's own /16, one from each address, more than the /16's share of the
// store: a sign-in begun during it finishes.
TEST_F(Road, AFloodInTheSignInsOwnNetLeavesOneBegunDuringIt) {
  int next = 0;
  const auto flood = [&](int count) {
    std::string requests;
    for (int i = 0; i < count; ++i, ++next) {
      requests += std::string(i > 0 ? "next\n" : "") +
                  "silent\noutput = /dev/null\nwrite-out = \"%{http_code} \"\n" + "interface = 127.0." +
                  std::to_string(1 + next / 250) + "." + std::to_string(1 + next % 250) + "\nurl = \"" +
                  sys.TambrelURL() + Authorize(kAlice) + "\"\n";
    }
    return peers::RunProgram({"curl", "--config", dir.Write("flood.curlrc", requests)}, "", 120000).out;
  };
  const std::string before = flood(400);
  // An address of that /16 of its own (127.0.0.1 would name the caller by its account).
  const std::string req = Open("127.0.0.2", kAlice);
  const std::string during = flood(20);
  for (const auto& statuses : {before, during}) {
    EXPECT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.find_first_not_of("303 "), std::string::npos) << statuses.substr(0, 200);
  }
  const CurlReply signedIn = Post("127.0.0.2", req, kAlice, SambaDC::UserPassword("alice"));
  ASSERT_EQ(signedIn.status, 200) << signedIn.body;
  EXPECT_EQ(Exchange(dirlink::system::System::kClientSecret, CodeOf(signedIn)).status, 200);
}

}  // namespace
// Through the agent core's TCP listener from 127.0.0.1, the address every local caller shares, the core names
// each caller by its local account: 30 wrong logons of one account bar that account there, and a caller of
// another account signs in at once.
TEST_F(Road, OverLoopbackEachLocalAccountIsACallerOfItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "a caller of another local account needs root";
  const std::vector<std::string> loopback{"--interface", "127.0.0.1"};
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(CoreLogon(loopback, sys.Location(), kWrongPassword, "nobody" + std::to_string(i)), 401) << i;
  EXPECT_EQ(CoreLogon(loopback, sys.Location(), SambaDC::UserPassword("alice")), 429);
  EXPECT_EQ(CoreLogon(loopback, sys.Location(), SambaDC::UserPassword("alice"), kAlice, AsAnotherAccount()),
            200);
}

}  // namespace tambrel
